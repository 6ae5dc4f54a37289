#include "tools/vy2/Recorder.h"

#include "logfiles/LogIoError.h"
#include "record/MeasureRecord.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace spectr::vy2 {

std::optional<std::int64_t> ParseDurationMs(std::string_view text) {
    std::int64_t unitMs = 1000;
    if (!text.empty()) {
        switch (text.back()) {
        case 's': unitMs = 1000; text.remove_suffix(1); break;
        case 'm': unitMs = 60'000; text.remove_suffix(1); break;
        case 'h': unitMs = 3'600'000; text.remove_suffix(1); break;
        default: break;
        }
    }
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    if (value > kMaxDurationMs / unitMs)
        return std::nullopt;
    return value * unitMs;
}

std::optional<std::uint64_t> ParseSizeMB(std::string_view text) {
    // Digits, at most one dot, at most six decimals (a byte is 0.000001 MB): no exponents,
    // signs, spaces or locale-dependent separators.
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (whole.size() > 7 || fraction.size() > 6 || (dot != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::uint64_t bytes = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    std::uint64_t scale = 1'000'000;
    bytes *= scale;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        scale /= 10;
        bytes += static_cast<std::uint64_t>(c - '0') * scale;
    }
    if (bytes < kRecordSize || bytes > 1'000'000ull * 1'000'000ull)
        return std::nullopt;
    return bytes;
}

std::filesystem::path RotatedName(const std::filesystem::path& base, unsigned number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%03u", number);
    std::filesystem::path name = base;
    const std::filesystem::path ext = base.has_extension() ? base.extension() : std::filesystem::path(".vy2");
    name.replace_filename(base.stem().string() + digits + ext.string());
    return name;
}

Recorder::Recorder(platform::MessageBus& bus, platform::TimerService& timers, RecordOptions options,
                   LogWriter::NowMs now, std::function<double()> oleNow)
    : options_(std::move(options)), timers_(timers), now_(std::move(now)),
      session_(bus, timers, state_, [&] {
          SessionHooks h;
          h.oleNow = std::move(oleNow);
          h.steadyMs = now_;
          h.writerMs = now_;
          // An exception must not unwind into the bus's dispatch: it ends the recording instead.
          h.guard = [this](const std::function<void()>& f) {
              try {
                  f();
              } catch (const std::exception& e) {
                  fail(e.what());
              }
          };
          h.storedLink = [this] {
              return StoredLink{options_.Port, static_cast<std::int32_t>(options_.BaudRate), options_.NetAddr, true};
          };
          // After the end a registration starts nothing.
          h.viewing = [this] { return phase_ == Phase::Finished; };
          return h;
      }()) {
    // Unattended, perhaps with other recorders on one line: a request that had to wait for
    // its turn is followed by the next as soon as it is answered, not a second later.
    session_.link().SetCatchUp(true);
    QObject::connect(&session_, &Session::agentRegistered, &context_, [this] {
        if (phase_ == Phase::WaitingForAgent)
            phase_ = Phase::Identifying;
    });
    QObject::connect(&session_, &Session::deviceIdentified, &context_, [this](const QByteArray& id) {
        linkAnswered();
        deviceId_.assign(id.constData(), static_cast<std::size_t>(id.size()));
        if (phase_ != Phase::Finished)
            phase_ = Phase::Recording;
    });
    QObject::connect(&session_, &Session::exchangeFinished, &context_,
                     [this](const Exchange& e) { exchangeFinished(e); });
    QObject::connect(&session_, &Session::recordWritten, &context_, [this] {
        ++records_;
        // The record just appended is the session's snapshot.
        if (OnRecordWritten && state_.LogFile && state_.LogFile->RecordsWritten() > 0)
            OnRecordWritten(state_.LogFile->RecordsWritten() - 1, state_.Poll.Snapshot);
    });
    QObject::connect(&session_, &Session::agentErrorReported, &context_, [this](std::uint8_t type) {
        // The registration broadcast went unanswered. Before the first answer: still waiting
        // for the agent. After it: the agent has gone away, and an unattended recording must
        // not sit there for good.
        if (type == 5 && (phase_ == Phase::Identifying || phase_ == Phase::Recording))
            agentLost();
    });
    // Inside the writer's own tick: only noted here, the writer stays.
    QObject::connect(&session_, &Session::recordingFailed, &context_,
                     [this](const QString& problem) { fail(problem.toStdString()); });
    session_.BeforeAppend = [this](LogWriter& file) { beforeAppend(file); };
    // A request the agent left unanswered: the link registers again by itself.
    QObject::connect(&session_, &Session::requestLost, &context_, [this] { requestLost(); });
    session_.link().SetAgentTimeout(options_.AgentTimeoutMs);
    // The command line has checked the rate against what the agent accepts.
    session_.link().SetMaxBaudRate(kMaxBaudRate);
}

Recorder::~Recorder() { session_.BeforeAppend = nullptr; }

std::unique_ptr<platform::Timer> Recorder::timer(int ms, std::function<void()> tick) {
    auto t = timers_.createTimer();
    t->setInterval(ms);
    t->setOnTimer(std::move(tick));
    t->setEnabled(true);
    return t;
}

void Recorder::Start() {
    openNext();
    first_ = current_;
    searchTimer_ = timer(kAgentSearchMs, [this] {
        searchTimer_->setEnabled(false);
        if (phase_ == Phase::WaitingForAgent && OnAgentSearch)
            OnAgentSearch();
    });
    if (options_.DurationMs > 0)
        durationTimer_ = timer(static_cast<int>(options_.DurationMs), [this] {
            durationTimer_->setEnabled(false);
            Stop();
        });
    if (options_.RotateMs > 0)
        rotateTimer_ = timer(static_cast<int>(options_.RotateMs), [this] { rotateDue_ = true; });
}

void Recorder::AgentStarted() {
    graceTimer_ = timer(kAgentStartMs, [this] {
        graceTimer_->setEnabled(false);
        if (phase_ == Phase::WaitingForAgent)
            fail("the agent was started but did not answer within " + std::to_string(kAgentStartMs / 1000) + " s");
    });
}

void Recorder::Stop() {
    if (phase_ == Phase::Finished || stopping_)
        return;
    // The reply to a request in flight is on its way: the agent has read it from the meter,
    // so it belongs in the file. Anything else ends at once.
    if (phase_ != Phase::Recording || !session_.link().RequestOutstanding()) {
        finish();
        return;
    }
    stopping_ = true;
    graceTimer_ = timer(kStopGraceMs, [this] {
        graceTimer_->setEnabled(false);
        finish();
    });
}

void Recorder::agentLost() {
    phase_ = Phase::WaitingForAgent;
    ++agentLosses_;
    // A stop that waited for a reply waits no more: that reply is gone with the agent.
    if (stopping_) {
        finish();
        return;
    }
    if (OnAgentLost)
        OnAgentLost();
    // As at the start: the program starts an agent, which then has kAgentStartMs to answer.
    // The link re-registers by itself and the controller identifies the meter again; the
    // records go on into the same file.
    if (phase_ == Phase::WaitingForAgent && OnAgentSearch)
        OnAgentSearch();
}

void Recorder::exchangeFinished(const Exchange& e) {
    linkAnswered(); // a reply or an error: the agent serves this recording
    if (e.outcome != agentlink::ExchangeOutcome::Good)
        countError();
    requestEnded();
}

// Just before a record is appended: a file that is full or due to rotate gives way to the next.
void Recorder::beforeAppend(LogWriter& file) {
    const bool full = options_.RotateBytes != 0 && (file.RecordsWritten() + 1) * kRecordSize > options_.RotateBytes;
    if ((full || rotateDue_) && file.RecordsWritten() > 0)
        rotate();
    rotateDue_ = false;
}

// Only while recording: of the two identification probes, sent in both CRC orders, the meter
// answers one, so a missing answer there is no fault.
void Recorder::countError() {
    if (phase_ == Phase::Recording)
        ++errors_;
}

void Recorder::requestLost() {
    if (phase_ == Phase::Finished)
        return;
    ++lostRequests_;
    countError();
    // A stop that waited for this request's reply waits no more.
    if (stopping_) {
        finish();
        return;
    }
    if (OnRequestLost)
        OnRequestLost();
    if (!restoreTimer_ || !restoreTimer_->enabled())
        restoreTimer_ = timer(kLinkRestoreMs, [this] {
            restoreTimer_->setEnabled(false);
            fail("the agent has answered no request for " + std::to_string(kLinkRestoreMs / 1000) +
                 " s since one went unanswered (" + std::to_string(lostRequests_) +
                 " lost); registering again did not restore the link");
        });
}

void Recorder::linkAnswered() {
    if (restoreTimer_)
        restoreTimer_->setEnabled(false);
}

void Recorder::requestEnded() {
    if (stopping_)
        finish();
}

void Recorder::rotate() {
    state_.LogFile->Close();
    openNext();
}

// The first file starts the session's recording; a rotation reuses its writer.
void Recorder::openNext() {
    auto create = [this](const std::filesystem::path& name) {
        if (state_.LogFile)
            state_.LogFile->Create(name, LogWriter::CreateMode::New);
        else
            session_.startRecording(name, LogWriter::CreateMode::New);
    };
    if (!options_.Rotates()) {
        create(options_.Output);
        current_ = options_.Output;
        ++files_;
        if (OnFileCreated)
            OnFileCreated(current_);
        return;
    }
    // A name that exists is passed over, never emptied: a second run with the same name
    // goes on after the files of the first.
    for (int tries = 0;; ++tries) {
        const std::filesystem::path name = RotatedName(options_.Output, nextNumber_++);
        try {
            create(name);
            current_ = name;
            ++files_;
            if (OnFileCreated)
                OnFileCreated(current_);
            return;
        } catch (const LogIoError& e) {
            if (e.code() != std::errc::file_exists || tries >= 100'000)
                throw;
        }
    }
}

bool Recorder::end() {
    if (phase_ == Phase::Finished)
        return false;
    phase_ = Phase::Finished;
    stopping_ = false;
    // Nothing more is appended: a late reply is no part of this recording.
    session_.setRecordingPaused(true);
    session_.haltLink();
    for (auto* t : {&rotateTimer_, &durationTimer_, &graceTimer_, &searchTimer_, &restoreTimer_})
        if (*t)
            (*t)->setEnabled(false);
    return true;
}

void Recorder::finish() {
    if (!end())
        return;
    try {
        session_.stopRecording();
    } catch (const std::exception& e) {
        if (OnFailure)
            OnFailure(e.what());
        return;
    }
    if (OnFinished)
        OnFinished();
}

void Recorder::fail(const std::string& problem) {
    if (!end())
        return;
    // The writer is left open: this may run inside its own tick. Its records are written;
    // the destructor closes it.
    if (OnFailure)
        OnFailure(problem);
}

} // namespace spectr::vy2
