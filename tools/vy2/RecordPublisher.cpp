/*
 * Feeds one meter's recording to an MQTT Publisher and publishes a health verdict at intervals.
 * Attach hooks the meter's file and record callbacks and starts a health timer. The first file
 * creates the Publisher, queuing first any rotated files an earlier run left partly published;
 * later files are added to it. Each written record advances the publisher and feeds a
 * WindowAnalysis. On each tick that window is swapped for a fresh one, analysed against a baseline
 * found by the meter's identity, and sent as a side message.
 */
#include "tools/vy2/RecordPublisher.h"

#include "logfiles/LogStream.h"
#include "app/core/Cp1251.h"
#include "tools/vy2/DiagnosisJson.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace spectr::vy2 {
namespace {

// Shortest round-trip text of the double; 32 bytes hold any double's shortest form.
std::string Number(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace

// Only Good and Failure have their own words; every other category reads "warning".
std::string_view HealthLevel(diag::Ne107 category) {
    switch (category) {
    case diag::Ne107::Good: return "ok";
    case diag::Ne107::Failure: return "fault";
    default: return "warning";
    }
}

// Builds an Influx line: measurement and tags, then fields, then a nanosecond timestamp. Integer
// fields carry an "i" suffix. Indicators with no samples or a non-finite mean are left out.
// Appending six zeros turns milliseconds into nanoseconds: utcMs 5 gives 5000000.
std::string HealthToInflux(const diag::WindowResult& w, const diag::Verdict& v, const std::string& serial,
                           std::optional<int> port, std::int64_t utcMs) {
    std::string p = "spectr_health,serial=" + publish::InfluxTag(serial.empty() ? "unknown" : serial);
    const std::string id = Cp1251ToUtf8(w.deviceId);
    if (!id.empty()) p += ",device_id=" + publish::InfluxTag(id);
    if (port) p += ",port=" + std::to_string(*port);
    p += " verdict=" + publish::InfluxString(HealthLevel(v.category));
    p += ",category=" + publish::InfluxString(diag::ne107Letter(v.category));
    p += std::string(",pass=") + (v.pass ? "true" : "false");
    p += ",reason=" + publish::InfluxString(v.reason);
    p += ",records=" + std::to_string(w.records) + "i,spectra=" + std::to_string(w.spectra) +
         "i,params=" + std::to_string(w.params) + "i";
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const diag::Stat& st = w.stats[i];
        if (st.n == 0 || !std::isfinite(st.mean)) continue;
        p += "," + std::string(diag::indicatorInfo(static_cast<diag::Indicator>(i)).name) + "=" + Number(st.mean);
    }
    p += " " + std::to_string(utcMs) + "000000\n";
    return p;
}

// A health interval of zero or less falls back to kHealthIntervalMs. cursorAtOnce is forced, and
// allHistorical is turned off.
RecordPublisher::RecordPublisher(platform::TimerService& timers, RecordOptions record,
                                 publish::PublishOptions options, std::function<std::int64_t()> utcNow,
                                 int healthIntervalMs)
    : timers_(timers), record_(std::move(record)), options_(std::move(options)), utcNow_(std::move(utcNow)),
      healthIntervalMs_(healthIntervalMs > 0 ? healthIntervalMs : kHealthIntervalMs),
      window_(std::make_unique<diag::WindowAnalysis>()) {
    // A killed recorder must find the files it was publishing, even those the broker never
    // acknowledged a record of.
    options_.cursorAtOnce = true;
    options_.allHistorical = false;
    window_->keepSpectra(true);
}

// The meter's callbacks are cleared first, so the meter no longer calls into this object. A zero
// grace stops without waiting.
RecordPublisher::~RecordPublisher() {
    if (meter_) {
        meter_->OnFileCreated = nullptr;
        meter_->OnRecordWritten = nullptr;
    }
    Stop(std::chrono::milliseconds(0));
}

void RecordPublisher::event(const std::string& line) {
    if (OnEvent) OnEvent(line);
}

// Walks the rotated numbers 1, 2, … up to the first missing file. A file is unfinished when its
// cursor names the same target and acknowledges fewer records than the file held at open. Files
// with no readable cursor, another target or no opening are skipped.
std::vector<std::filesystem::path> RecordPublisher::Unfinished(const RecordOptions& record,
                                                               const std::string& target) {
    std::vector<std::filesystem::path> out;
    if (!record.Rotates()) return out;
    // The numbers the recorder passes over before its first free one: the earlier files.
    for (unsigned n = 1; n < 100'000; ++n) {
        const std::filesystem::path file = RotatedName(record.Output, n);
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) break;
        std::ifstream in(publish::CursorPathFor(file), std::ios::binary);
        if (!in) continue; // never published from here (or by hand)
        std::stringstream text;
        text << in.rdbuf();
        const auto cursor = publish::DecodeCursor(text.str());
        if (!cursor || cursor->target != target) continue;
        LogStream probe;
        if (!probe.Open(file)) continue;
        if (cursor->acked < probe.RecordsAtOpen()) out.push_back(file);
    }
    return out;
}

void RecordPublisher::Attach(Recorder::Meter& meter) {
    // Found at Attach, which RunRecord calls before recorder.Start.
    unfinished_ = Unfinished(record_, options_.url.Display());
    meter_ = &meter;
    meter.OnFileCreated = [this](const std::filesystem::path& file) { fileCreated(file); };
    meter.OnRecordWritten = [this](std::uint64_t index, const TMeasureRecord& r) { recordWritten(index, r); };
    healthTimer_ = timers_.createTimer();
    healthTimer_->setInterval(healthIntervalMs_);
    healthTimer_->setOnTimer([this] { health(); });
    healthTimer_->setEnabled(true);
}

void RecordPublisher::fileCreated(const std::filesystem::path& file) {
    currentFile_ = file.string();
    std::string error;
    // Once the publisher exists, each new file is only added to it.
    if (publisher_) {
        if (!publisher_->AddLog(file, error)) event(error + "; its records are not published");
        return;
    }
    std::vector<std::filesystem::path> logs = unfinished_;
    logs.push_back(file);
    for (const auto& u : unfinished_)
        event("publishing the rest of " + u.string() + " (an earlier run left it unfinished) first");
    // The publisher opens on the oldest unfinished file, or on the new file when there is none.
    // The other files are added only after Start succeeds.
    publisher_ = std::make_unique<publish::Publisher>(logs.front(), options_);
    publisher_->OnEvent = [this](const std::string& line) { event(line); };
    if (!publisher_->Start(error)) {
        event(error + "; nothing is published (the recording goes on)");
        // With no publisher left, the next created file tries the whole setup again, unfinished
        // files included.
        publisher_.reset();
        return;
    }
    for (std::size_t i = 1; i < logs.size(); ++i)
        if (!publisher_->AddLog(logs[i], error)) event(error + "; its records are not published");
}

void RecordPublisher::recordWritten(std::uint64_t index, const TMeasureRecord& r) {
    // The publisher hears of every record. Only spectrum and parameter frames go into the health
    // window.
    if (publisher_) publisher_->OnRecordWritten(index);
    const auto frame = r.ValidData();
    if (r.Kind == kKindSpectrum)
        window_->addSpectrumFrame(r.Time, frame, r.DeviceIdBytes());
    else if (r.Kind == kKindParams)
        window_->addParamFrame(r.Time, frame, r.DeviceIdBytes());
}

const diag::Baseline* RecordPublisher::baselineFor(const diag::WindowResult& w) {
    diag::Baseline identity;
    identity.deviceId = w.deviceId;
    identity.serial = w.serial;
    const std::string key = BaselineFileName(identity);
    // The baseline is read again only when the identity's file name changes. A missing file leaves
    // it empty without a message; unreadable JSON is reported once for that key.
    if (key != baselineKey_) {
        // Looked for once per meter, as `vy2 verify` finds it.
        baselineKey_ = key;
        baseline_.reset();
        baselinePath_.clear();
        const std::string path = BaselineFolder() + "/" + key;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            std::string why;
            baseline_ = BaselineFromJson(text.str(), why);
            if (baseline_)
                baselinePath_ = path;
            else
                event("the baseline " + path + " cannot be used (" + why + "); health by the absolute limits only");
        }
    }
    return baseline_ ? &*baseline_ : nullptr;
}

void RecordPublisher::health() {
    auto window = std::make_unique<diag::WindowAnalysis>();
    window->keepSpectra(true);
    // Swapped before the publisher check, so new records always go into a fresh window. Without a
    // publisher, the old window is simply dropped.
    std::swap(window, window_);
    if (!publisher_) return;
    diag::WindowResult w = window->finishTakingSpectra();
    // The last serial seen is kept and fills in windows that report none.
    if (w.serial) serial_ = w.serial;
    if (!w.serial) w.serial = serial_;
    // A baseline is looked up only for a window that holds records.
    const diag::Baseline* baseline = w.records > 0 ? baselineFor(w) : nullptr;
    const diag::Verdict v = diag::verify(w, baseline, {});
    const std::int64_t now = utcNow_();
    HealthIdentity id;
    id.time = publish::FormatUtcIso8601(now);
    id.log = currentFile_;
    id.baselineFile = baseline ? baselinePath_ : std::string();
    // A 60000 ms interval is reported as 60.0 s.
    id.intervalSeconds = healthIntervalMs_ / 1000.0;
    const std::string serial = w.serial ? std::to_string(*w.serial) : std::string();
    // Never queued: with the broker away it is dropped; the records it came from are not.
    const std::string payload = options_.format == publish::PayloadFormat::Influx
                                    ? HealthToInflux(w, v, serial, options_.port, now)
                                    : HealthToJson(w, v, id);
    // PublishSide reports whether the message went out; it is counted as sent or dropped.
    if (publisher_->PublishSide("health", payload, serial))
        ++healthSent_;
    else
        ++healthDropped_;
}

void RecordPublisher::Stop(std::chrono::milliseconds grace) {
    // Calling Stop again only disables the timer, because the publisher is already gone.
    if (healthTimer_) healthTimer_->setEnabled(false);
    if (!publisher_) return;
    publisher_->SetLogComplete();
    // The grace is waited only while connected, so a broker that is away costs no time.
    if (grace.count() > 0 && publisher_->GetStats().connected) publisher_->WaitDone(grace);
    publisher_->Stop();
    publisher_.reset();
}

std::optional<publish::Publisher::Stats> RecordPublisher::Stats() const {
    // Empty before the first file, after a failed Start and after Stop.
    if (!publisher_) return std::nullopt;
    return publisher_->GetStats();
}

} // namespace spectr::vy2
