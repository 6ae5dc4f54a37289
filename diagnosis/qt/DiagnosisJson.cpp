/*
 * Serializes baselines, verification reports and health messages to JSON with Qt's JSON classes,
 * reads baselines back with strict checks, and keeps baseline files in a per-user folder. A
 * baseline goes from BaselineOfWindow through BaselineToJson into WriteNewBaselineFile, and comes
 * back through ReadBaselineFile and BaselineFromJson. VerdictToJson and HealthToJson both call
 * addWindowAndVerdict, so a report and a health message carry the same window and verdict fields.
 * Device ids are held as CP1251 and converted to UTF-8 on output and back on input. Every document
 * is stamped with kFormatVersion.
 */
#include "diagnosis/qt/DiagnosisJson.h"
#include "diagnosis/qt/ReportText.h"

#include "app/core/Cp1251.h"
#include "record/OleDate.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace spectr::report {

namespace {

// Shared by all three document formats. BaselineFromJson accepts only a baseline whose "version"
// equals this value, so raising it makes existing baseline files unreadable.
constexpr int kFormatVersion = 1;

QString q(const std::string& s) { return QString::fromStdString(s); }
// Uses the explicit size because a string_view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The block fields are written only when blockSize > 0, and BaselineFromJson reads them only when
// "block_size" is present, so this condition and that check must stay paired. Counts are stored as
// doubles because a QJsonValue holds numbers as doubles.
QJsonObject statJson(const diag::Stat& s)
{
    QJsonObject o{{"n", static_cast<double>(s.n)}, {"mean", s.mean}, {"spread", s.spread}, {"min", s.min},
                  {"max", s.max}};
    if (s.blockSize > 0) {
        o.insert("block_spread", s.blockSpread);
        o.insert("block_size", static_cast<double>(s.blockSize));
    }
    return o;
}

// Writes JSON null when OleDateToCivil rejects the date. These ISO strings are only for human
// readers: BaselineFromJson takes the times from the "_ole" fields alone.
QJsonValue timeJson(double ole) { return OleDateToCivil(ole) ? QJsonValue(q(FormatIso8601(ole))) : QJsonValue(); }

QJsonArray pointsJson(const std::vector<std::uint16_t>& v)
{
    QJsonArray a;
    for (std::uint16_t p : v)
        a.append(static_cast<int>(p));
    return a;
}

// Only indicators with at least one value are written, keyed by name. The reader maps the names
// back with indicatorByName, so key order does not matter.
QJsonObject indicatorsJson(const std::array<diag::Stat, diag::kIndicatorCount>& stats)
{
    QJsonObject o;
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i)
        if (stats[i].n > 0)
            o.insert(q(diag::indicatorInfo(static_cast<diag::Indicator>(i)).name), statJson(stats[i]));
    return o;
}

// An empty optional becomes JSON null rather than a missing key, so readers always find the key.
QJsonValue optional(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

} // namespace

// The creation stamp, taken from the local clock in Qt's ISO format.
std::string NowIso()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
}

// Each time is written twice: as an ISO string for readers and as the raw OLE value, which is what
// BaselineFromJson restores.
std::string BaselineToJson(const diag::Baseline& b)
{
    QJsonObject o{{"format", "spectr-baseline"},
                  {"version", kFormatVersion},
                  {"device_id", q(Cp1251ToUtf8(b.deviceId))},
                  {"serial", b.serial ? QJsonValue(static_cast<int>(*b.serial)) : QJsonValue()},
                  {"created", q(b.created)},
                  {"source_log", q(b.sourceLog)},
                  {"source_sha256", q(b.sourceSha256)},
                  {"records", static_cast<double>(b.records)},
                  {"first_time", timeJson(b.firstTime)},
                  {"last_time", timeJson(b.lastTime)},
                  {"first_time_ole", b.firstTime},
                  {"last_time_ole", b.lastTime},
                  {"indicators", indicatorsJson(b.stats)}};
    // The envelope is omitted when the baseline has none. When it is present, the reader demands
    // exactly diag::kPoints values on each side.
    if (!b.envelopeLow.empty())
        o.insert("envelope", QJsonObject{{"low", pointsJson(b.envelopeLow)}, {"high", pointsJson(b.envelopeHigh)}});
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

// Stops at the first problem with an error message and no baseline. Missing scalar fields fall
// back to defaults: an empty string, 0, or records clamped to 0. An indicator absent from the file
// keeps a Stat with n 0, which limitsOf in Verify treats as having no baseline for that indicator.
std::optional<diag::Baseline> BaselineFromJson(const std::string& json, std::string& error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &pe);
    if (doc.isNull()) {
        error = "not JSON: " + pe.errorString().toStdString() + " at byte " + std::to_string(pe.offset);
        return std::nullopt;
    }
    // A document whose top level is an array yields an empty object here, so it fails the format
    // check below.
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != "spectr-baseline") {
        error = "not a Spectr baseline (no \"format\": \"spectr-baseline\")";
        return std::nullopt;
    }
    if (o.value("version").toInt() != kFormatVersion) {
        error = "baseline version " + std::to_string(o.value("version").toInt()) + " is not known to this vy2";
        return std::nullopt;
    }
    diag::Baseline b;
    b.deviceId = Utf8ToCp1251(o.value("device_id").toString().toStdString());
    // A serial that is not a number is ignored. toInt(-1) returns -1 for a non-integral value such
    // as 3.5, so that value is rejected by the range check.
    if (o.value("serial").isDouble()) {
        const int s = o.value("serial").toInt(-1);
        if (s < 0 || s > 65535) {
            error = "serial must be 0..65535";
            return std::nullopt;
        }
        b.serial = static_cast<std::uint16_t>(s);
    }
    b.created = o.value("created").toString().toStdString();
    b.sourceLog = o.value("source_log").toString().toStdString();
    b.sourceSha256 = o.value("source_sha256").toString().toStdString();
    b.records = static_cast<std::size_t>(std::max(0.0, o.value("records").toDouble()));
    b.firstTime = o.value("first_time_ole").toDouble();
    b.lastTime = o.value("last_time_ole").toDouble();
    const QJsonObject ind = o.value("indicators").toObject();
    for (auto it = ind.begin(); it != ind.end(); ++it) {
        const auto i = diag::indicatorByName(it.key().toStdString());
        if (!i)
            continue; // a later version's indicator
        const QJsonObject s = it.value().toObject();
        diag::Stat st;
        // A missing "n" reads as 0, and a missing mean or spread reads as NaN. Both fail the check
        // below: for example {"n": 0, "mean": 1, "spread": 0} is refused.
        const double n = s.value("n").toDouble();
        st.mean = s.value("mean").toDouble(NAN);
        st.spread = s.value("spread").toDouble(NAN);
        st.min = s.value("min").toDouble();
        st.max = s.value("max").toDouble();
        if (!(n >= 1) || !std::isfinite(st.mean) || !std::isfinite(st.spread) || st.spread < 0) {
            error = "indicator " + it.key().toStdString() + " needs n >= 1, a mean and a spread >= 0";
            return std::nullopt;
        }
        // The cap keeps the conversion to size_t defined for absurdly large counts.
        st.n = static_cast<std::size_t>(std::min(n, 1e15));
        // Block statistics are optional. When present, size must lie in 1..1e6, and a fractional
        // size is truncated by the cast (2.7 becomes 2).
        if (s.contains("block_size")) {
            const double size = s.value("block_size").toDouble();
            st.blockSpread = s.value("block_spread").toDouble(NAN);
            if (!(size >= 1 && size <= 1e6) || !std::isfinite(st.blockSpread) || st.blockSpread < 0) {
                error = "indicator " + it.key().toStdString() + " needs a block_size >= 1 and a block_spread >= 0";
                return std::nullopt;
            }
            st.blockSize = static_cast<std::size_t>(size);
        }
        b.stats[static_cast<std::size_t>(*i)] = st;
    }
    if (o.contains("envelope")) {
        const QJsonObject env = o.value("envelope").toObject();
        const QJsonArray low = env.value("low").toArray(), high = env.value("high").toArray();
        // Both sides must have the full point count. envelopeOf in Verify ignores an envelope
        // whose low and high sizes differ.
        if (low.size() != diag::kPoints || high.size() != diag::kPoints) {
            error = "the envelope needs 255 low and 255 high points";
            return std::nullopt;
        }
        for (int k = 0; k < diag::kPoints; ++k) {
            // Like the serial check, toInt(-1) turns a non-integral or non-numeric point into -1,
            // so it fails the range test.
            const int lo = low[k].toInt(-1), hi = high[k].toInt(-1);
            if (lo < 0 || lo > 65535 || hi < 0 || hi > 65535) {
                error = "envelope points must be 0..65535";
                return std::nullopt;
            }
            b.envelopeLow.push_back(static_cast<std::uint16_t>(lo));
            b.envelopeHigh.push_back(static_cast<std::uint16_t>(hi));
        }
    }
    return b;
}

// The id is the first 16 hex digits of the log's hash, or "live" when there is no log hash, joined
// to the creation stamp by a hyphen. For example: "live-" followed by the created string.
std::string ReportId(const ReportIdentity& id)
{
    return (id.logSha256.empty() ? std::string("live") : id.logSha256.substr(0, 16)) + "-" + id.created;
}

namespace {

// One object per check, in the verdict's order. Open limits are written as null, and the failure
// category as its NE 107 letter.
QJsonArray checksJson(const diag::Verdict& v)
{
    QJsonArray checks;
    for (const diag::Check& c : v.checks) {
        const auto& info = diag::indicatorInfo(c.indicator);
        checks.append(QJsonObject{{"indicator", q(info.name)},
                                  {"unit", q(info.unit)},
                                  {"value", c.value},
                                  {"low", optional(c.low)},
                                  {"high", optional(c.high)},
                                  {"from_baseline", c.fromBaseline},
                                  {"pass", c.pass},
                                  {"category_if_failed", q(diag::ne107Letter(c.categoryIfFailed))}});
    }
    return checks;
}

// What the window's records and their verdict give, the same in a report and a health message.
void addWindowAndVerdict(QJsonObject& o, const diag::WindowResult& w, const diag::Verdict& v)
{
    // QJsonObject::insert replaces an existing key, so neither caller's own keys may reuse these
    // names.
    o.insert("device_id", q(Cp1251ToUtf8(w.deviceId)));
    o.insert("serial", w.serial ? QJsonValue(static_cast<int>(*w.serial)) : QJsonValue());
    o.insert("records", static_cast<double>(w.records));
    o.insert("spectra", static_cast<double>(w.spectra));
    o.insert("params", static_cast<double>(w.params));
    o.insert("first_time", timeJson(w.firstTime));
    o.insert("last_time", timeJson(w.lastTime));
    o.insert("pass", v.pass);
    o.insert("category", q(diag::ne107Letter(v.category)));
    o.insert("category_name", q(diag::ne107Name(v.category)));
    o.insert("reason", q(v.reason));
    o.insert("envelope_share", optional(v.envelopeShare));
    o.insert("checks", checksJson(v));
    o.insert("indicators", indicatorsJson(w.stats));
}

} // namespace

// The verdict collapses the five categories into three: Good becomes "ok", Failure becomes
// "fault", and the other three become "warning". The output is compact, so each message fits on a
// single line.
std::string HealthToJson(const diag::WindowResult& w, const diag::Verdict& v, const HealthIdentity& id)
{
    QJsonObject o{{"format", "spectr-health"},
                  {"version", kFormatVersion},
                  {"time", q(id.time)},
                  {"interval_s", id.intervalSeconds},
                  {"log", q(id.log)},
                  {"baseline", id.baselineFile.empty() ? QJsonValue() : QJsonValue(q(id.baselineFile))},
                  {"verdict", v.category == diag::Ne107::Good      ? "ok"
                              : v.category == diag::Ne107::Failure ? "fault"
                                                                   : "warning"}};
    addWindowAndVerdict(o, w, v);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// "baseline" is null whenever no baseline pointer is given, even if id.baselineFile is set.
std::string VerdictToJson(const diag::WindowResult& w, const diag::Verdict& v, const diag::Baseline* baseline,
                          const ReportIdentity& id)
{
    QJsonObject o{{"format", "spectr-verification"},
                  {"version", kFormatVersion},
                  {"report_id", q(ReportId(id))},
                  {"created", q(id.created)},
                  {"tool_version", q(id.toolVersion)},
                  {"log", q(id.log)},
                  {"log_sha256", q(id.logSha256)},
                  {"baseline", baseline ? QJsonValue(q(id.baselineFile)) : QJsonValue()}};
    addWindowAndVerdict(o, w, v);
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

std::optional<std::string> Sha256OfFile(const std::string& path, std::string& error)
{
    return Sha256OfFiles({path}, error);
}

// Produces one SHA-256 over the files' contents in the given order, as lower-case hex, so the
// result differs from the separate hashes of the files. An empty list gives the hash of empty
// input. The path prefixes the error only when several files are hashed.
std::optional<std::string> Sha256OfFiles(const std::vector<std::string>& paths, std::string& error)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const std::string& path : paths) {
        QFile f(q(path));
        if (!f.open(QIODevice::ReadOnly)) {
            error = (paths.size() > 1 ? path + ": " : std::string()) + f.errorString().toStdString();
            return std::nullopt;
        }
        if (!h.addData(&f)) {
            error = (paths.size() > 1 ? path + ": " : std::string()) + "read failed: " + f.errorString().toStdString();
            return std::nullopt;
        }
    }
    return h.result().toHex().toStdString();
}

// The folder is not created here; WriteNewBaselineFile creates missing parent directories.
std::string BaselineFolder()
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/spectr/baselines").toStdString();
}

// Every byte that is not an ASCII letter, digit, '-' or '_' becomes '_'. In the default C locale
// this includes each byte of a non-ASCII UTF-8 character. Example: device "FT-3 A/1" with serial
// 42 gives "FT-3_A_1-42.json", and with no serial "FT-3_A_1-noserial.json". Distinct ids can map
// to the same name.
std::string BaselineFileName(const diag::Baseline& b)
{
    std::string id = Cp1251ToUtf8(b.deviceId);
    std::string name;
    for (char c : id)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (name.empty())
        name = "unknown";
    return name + "-" + (b.serial ? std::to_string(*b.serial) : std::string("noserial")) + ".json";
}

// Builds a throwaway Baseline holding only the identity, so the naming rule lives only in
// BaselineFileName.
std::string BaselinePathFor(const std::string& deviceId, std::optional<std::uint16_t> serial)
{
    diag::Baseline identity;
    identity.deviceId = deviceId;
    identity.serial = serial;
    return BaselineFolder() + "/" + BaselineFileName(identity);
}

// Reads in 64 KiB chunks and gives up once the text passes 16 MiB (16 << 20 bytes). Every error is
// prefixed with the path.
std::optional<diag::Baseline> ReadBaselineFile(const std::string& path, std::string& error)
{
    // A baseline is a few tens of kilobytes; anything much larger is not one.
    constexpr std::size_t kLimit = 16u << 20;
    std::error_code ec;
    // With an error_code, a missing path and a failed status both count as not a regular file, so
    // one message covers both cases.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path + " is not a regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    // read() fails on the final partial chunk, but gcount() still reports its bytes, so the last
    // piece is appended before the loop ends.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kLimit) {
            error = path + " is too large for a baseline";
            return std::nullopt;
        }
    }
    std::string why;
    auto b = BaselineFromJson(text, why);
    if (!b)
        error = path + ": " + why;
    return b;
}

std::optional<diag::Baseline> BaselineOfWindow(const diag::WindowResult& w, std::string& error)
{
    // The minimum of 10 spectra and 10 parameter blocks is fixed here and not taken from
    // VerifyOptions.
    if (w.spectra < 10 || w.params < 10) {
        error = "too few records for a baseline: " + std::to_string(w.spectra) + " spectra and " +
                std::to_string(w.params) + " parameter blocks (at least 10 of each)";
        return std::nullopt;
    }
    diag::Baseline b = diag::baselineFrom(w);
    b.created = NowIso();
    return b;
}

// Refuses an existing path rather than replacing it. Parent directories are created first, then
// the JSON text is handed to WriteBytes.
bool WriteNewBaselineFile(const std::string& path, const diag::Baseline& baseline, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        error = "refusing to overwrite " + path + ": it exists";
        return false;
    }
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            error = "cannot create " + parent.string() + ": " + ec.message();
            return false;
        }
    }
    const std::string text = BaselineToJson(baseline);
    std::string why;
    // fromRawData does not copy the bytes, so text must outlive the call, which it does as a
    // local.
    if (!WriteBytes(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), path, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

// An unreadable folder yields an empty list, because the directory_iterator's error code is not
// reported. Every .json file is listed in name order, including those that fail to parse, whose
// error is kept.
std::vector<StoredBaseline> ListBaselines(const std::string& folder)
{
    std::error_code ec;
    std::vector<StoredBaseline> out;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file(ec) && e.path().extension() == ".json")
            out.push_back({e.path().filename().string(), std::nullopt, {}});
    std::sort(out.begin(), out.end(), [](const StoredBaseline& a, const StoredBaseline& b) { return a.file < b.file; });
    for (StoredBaseline& s : out) {
        s.baseline = ReadBaselineFile(folder + "/" + s.file, s.error);
        // The folder is known; the message names the file alone.
        if (!s.baseline && s.error.rfind(folder + "/" + s.file + ": ", 0) == 0)
            s.error = s.error.substr(folder.size() + s.file.size() + 3);
    }
    return out;
}

// Rejects empty, ".", "..", and any name containing a path separator or a null character, so the
// name can only refer to an entry directly inside the folder.
bool IsBaselineName(const std::string& name, std::string& error)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
        error = "a baseline's name is a file name in the baseline folder, not a path: \"" + name + "\"";
        return false;
    }
    return true;
}

bool RemoveBaseline(const std::string& folder, const std::string& name, std::string& error)
{
    if (!IsBaselineName(name, error))
        return false;
    std::error_code ec;
    // remove() returns false without setting ec when there was nothing to remove, which is the "no
    // such baseline" case.
    if (!std::filesystem::remove(folder + "/" + name, ec)) {
        error = "cannot remove " + folder + "/" + name + ": " + (ec ? ec.message() : "no such baseline");
        return false;
    }
    return true;
}

std::optional<std::string> RenameBaseline(const std::string& folder, const std::string& from, std::string to,
                                          std::string& error)
{
    // Appends ".json" when the new name lacks it, so "pump" becomes "pump.json" and "a.json" is
    // kept. Validation runs on the completed name.
    if (to.size() < 5 || to.compare(to.size() - 5, 5, ".json") != 0)
        to += ".json";
    if (!IsBaselineName(from, error) || !IsBaselineName(to, error))
        return std::nullopt;
    // Renaming to the same name succeeds without touching the disk.
    if (from == to)
        return to;
    const std::string a = folder + "/" + from, b = folder + "/" + to;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(a, ec)) {
        error = "no baseline " + a;
        return std::nullopt;
    }
    // An existing target is refused rather than overwritten. On success the function returns the
    // final name with its extension.
    if (std::filesystem::exists(b, ec)) {
        error = "a baseline " + to + " exists already";
        return std::nullopt;
    }
    std::filesystem::rename(a, b, ec);
    if (ec) {
        error = "cannot rename " + a + " to " + to + ": " + ec.message();
        return std::nullopt;
    }
    return to;
}

} // namespace spectr::report
