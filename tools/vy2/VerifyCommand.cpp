// vy2 verify, vy2 trend --indicator and vy2 baseline: the meter judged from its log.

#include "tools/vy2/Vy2Common.h"

#include "tools/vy2/Vy2.h"
#include "publish/PublishFormat.h"
#include "display/Analysis.h"
#include "display/SpectrumPlot.h"
#include "logfiles/LogStream.h"
#include "logfiles/PathText.h"
#include "logfiles/LogText.h"
#include "logfiles/NearestSpectrum.h"
#include "app/core/Language.h"
#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "platform/File.h"
#include "record/OleDate.h"
#include "app/core/Cp1251.h"
#include "tools/vy2/RecordCommand.h"
#include "tools/vy2/PublishCommand.h"
#include "tools/vy2/ScanCommand.h"
#include "app/overview/OverviewScan.h"
#include "tools/vy2/Vy2Plot.h"
#include "tools/vy2/DiagnosisJson.h"
#include "diagnosis/Verify.h"
#include "diagnosis/qt/IndicatorChart.h"
#include "diagnosis/qt/ReportPdf.h"
#include "app/core/Language.h"
#include "diagnosis/qt/ReportText.h"
#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string_view>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string_view>

#ifndef SPECTR_VERSION
// When the build defines no version, this text is the tool version written into report identities
// and PDF reports.
#define SPECTR_VERSION "0"
#endif

namespace spectr::vy2 {
namespace {

// Feeds records [first, end) of the log to `w`, as the window's check does.
void FeedLog(diag::WindowAnalysis& w, LogStream& log, const std::string& path, std::uint64_t first, std::uint64_t end) {
    // A false result means a record could not be read; the log's own message says why, and the
    // exception carries it.
    if (!report::FeedLogRange(w, log, first, end)) throw Failure("cannot read " + path + ": " + log.message());
}

// Opens the log set and feeds `w` the records --from/--to choose; their range [first, end).
// `log` stays open on the set. Fails when the set holds no records.
std::pair<std::uint64_t, std::uint64_t> FeedChosenRecords(const Command& c, const std::vector<std::string>& files,
                                                          std::string& path, LogStream& log,
                                                          diag::WindowAnalysis& w, std::ostream& err) {
    // The caller's path is passed on so that failures name the log.
    const std::uint64_t count = OpenWholeRecords(log, files, path, err);
    if (count == 0) throw Failure(path + " holds no records");
    // RecordRange turns --from and --to into a half-open range of record indices within count.
    const auto range = RecordRange(c, log, path, count);
    // Sized to the number of records so that the analysis does not reallocate while being fed.
    w.reserve(static_cast<std::size_t>(range.second - range.first));
    FeedLog(w, log, path, range.first, range.second);
    return range;
}

// The indicators of records [first, end) of the log.
diag::WindowResult AnalyseLog(LogStream& log, const std::string& path, std::uint64_t first, std::uint64_t end,
                              bool keepSpectra) {
    // With keepSpectra false, as the baseline command passes, the result holds indicators but no
    // spectra.
    diag::WindowAnalysis w;
    w.keepSpectra(keepSpectra);
    w.reserve(static_cast<std::size_t>(end - first));
    FeedLog(w, log, path, first, end);
    return w.finishTakingSpectra();
}

// Turns the reader's optional result and its reason into a Failure that carries the reason.
diag::Baseline ReadBaseline(const std::string& path) {
    std::string why;
    auto baseline = ReadBaselineFile(path, why);
    if (!baseline) throw Failure(why);
    return *baseline;
}

// In one step, as every file vy2 writes: a FIFO or a device is refused, a failed write leaves
// nothing behind.
void WriteFile(const std::string& path, const std::string& text) {
    std::string why;
    // fromRawData wraps the string's bytes without copying them; text outlives the call because it
    // is the caller's reference.
    if (!report::WriteBytes(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), path, why))
        throw Failure("cannot write " + path + ": " + why);
}

// Four significant digits: 0.000123456 gives "0.0001235", 123456 gives "1.235e+05".
std::string Figure(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

diag::VerifyOptions VerifyOptionsFrom(const Command& c) {
    diag::VerifyOptions options;
    // The whole value must parse as a number in (0, 100]. "2.5" is accepted; "2.5x", "0" and "101"
    // are refused. from_chars accepts "nan" and "inf", but NaN fails the k > 0 test and infinity
    // fails k <= 100.
    if (auto it = c.options.find("-k"); it != c.options.end()) {
        double k = 0;
        const auto res = std::from_chars(it->second.data(), it->second.data() + it->second.size(), k);
        if (res.ec != std::errc() || res.ptr != it->second.data() + it->second.size() || !(k > 0 && k <= 100))
            throw UsageError("-k must be a number above 0 and at most 100, not " + Quote(it->second));
        options.k = k;
    }
    return options;
}

// The report's language: the one --lang chose for every command (Russian by default).
Language LanguageFrom(const Command&) { return PictureLanguage(); }

// The baseline given with --baseline, read before the log so that a bad one stops at once.
std::optional<diag::Baseline> GivenBaseline(const Command& c, std::string& baselinePath) {
    // baselinePath is set only when --baseline is given; otherwise it stays empty for FindBaseline
    // to fill.
    const auto it = c.options.find("--baseline");
    if (it == c.options.end()) return std::nullopt;
    baselinePath = it->second;
    return ReadBaseline(baselinePath);
}

// The meter a window of records [first, end) names, as WindowAnalysis takes it: the device ID
// of its last spectrum or parameter block and the serial number of its last parameter block.
// Read from the end, before the records, so that its baseline is known first.
void IdentityOfRange(LogStream& log, const std::string& path, std::uint64_t first, std::uint64_t end,
                     diag::WindowResult& w) {
    bool haveDevice = false;
    // Walks backwards from the last record and stops once a serial is known or the range start is
    // reached. Without any parameter block, the whole range is read.
    for (std::uint64_t i = end; i > first && !w.serial; --i) {
        const auto v = log.ReadAt(i - 1);
        if (!v) throw Failure("cannot read " + path + ": " + log.message());
        const bool params = v->Kind() == kKindParams;
        // Records of any other kind carry no identity and are skipped.
        if (!params && v->Kind() != kKindSpectrum) continue;
        // The first match from the end supplies the device ID, whether it is a spectrum or a
        // parameter block.
        if (!haveDevice) {
            w.deviceId.assign(v->DeviceIdBytes());
            haveDevice = true;
        }
        // Only the serial of the decoded parameter block is kept.
        if (params) w.serial = diag::analyseParams(v->ValidData(), kDefaultClockFreq, 0).serial;
    }
}

// Without --baseline: the baseline kept for the window's meter, if any, with a note when there
// is none and a warning when the given one is of another meter.
void FindBaseline(const diag::WindowResult& w, std::optional<diag::Baseline>& baseline, std::string& baselinePath,
                  std::ostream& err) {
    // A baseline given with --baseline skips the search. Otherwise the file is looked up by the
    // window's device ID and serial.
    if (!baseline) {
        const std::string candidate = BaselinePathFor(w.deviceId, w.serial);
        std::error_code ec;
        // The error code overload means a path that cannot be examined counts as absent instead of
        // throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            baseline = ReadBaseline(candidate);
            baselinePath = candidate;
        } else {
            err << "vy2: no baseline for this meter (" << candidate << "): absolute limits only\n";
        }
    }
    // Checks a given baseline and a found one alike: any difference in device ID or serial is a
    // warning only, and the baseline is still used.
    if (baseline && (baseline->deviceId != w.deviceId || baseline->serial != w.serial))
        err << "vy2: warning: the baseline was made for device " << Quote(Cp1251ToUtf8(baseline->deviceId))
            << " serial " << (baseline->serial ? std::to_string(*baseline->serial) : "?") << ", the log is of "
            << Quote(Cp1251ToUtf8(w.deviceId)) << " serial " << (w.serial ? std::to_string(*w.serial) : "?") << "\n";
}

} // namespace

int Verify(const Command& c, std::ostream& out, std::ostream& err) {
    // Every usage and output check below runs before the log is opened, so a bad command line
    // stops without reading the log.
    const std::vector<std::string> files = LogFiles(c);
    std::string path = files.front();
    const diag::VerifyOptions options = VerifyOptionsFrom(c);
    const Language language = LanguageFrom(c);
    std::string baselinePath;
    std::optional<diag::Baseline> baseline = GivenBaseline(c, baselinePath);
    std::string jsonPath, pdfPath;
    if (auto it = c.options.find("--json"); it != c.options.end()) {
        if (it->second.empty()) throw UsageError("--json needs a file name");
        jsonPath = it->second;
        RefuseToOverwrite(files, jsonPath);
    }
    if (auto it = c.options.find("-o"); it != c.options.end()) {
        if (it->second.empty()) throw UsageError("-o needs a file name");
        pdfPath = it->second;
        RefuseToOverwrite(files, pdfPath);
        // Checked only when both are given; an empty jsonPath cannot equal a non-empty pdfPath.
        if (pdfPath == jsonPath) throw UsageError("-o and --json must name different files");
    }

    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, files, path, err);
    if (count == 0) throw Failure(path + " holds no records");
    const auto range = RecordRange(c, log, path, count);
    const std::uint64_t first = range.first, end = range.second;
    // The baseline first, so that each spectrum is checked against its envelope as it is read
    // and none has to be kept.
    diag::WindowResult identity;
    // The identity comes from the chosen range only, so --from/--to pick which meter's baseline is
    // looked up.
    IdentityOfRange(log, path, first, end, identity);
    FindBaseline(identity, baseline, baselinePath, err);
    diag::WindowAnalysis analysis;
    analysis.reserve(static_cast<std::size_t>(end - first));
    if (baseline) diag::checkEnvelopeOf(analysis, *baseline, options);
    FeedLog(analysis, log, path, first, end);
    // The analysis object stays alive after finish, because the PDF trends below are built from
    // it.
    const diag::WindowResult w = analysis.finish();

    const diag::Verdict v = diag::verify(w, baseline ? &*baseline : nullptr, options);

    // end is one past the last record, hence end - 1 as the last index printed.
    out << "Log:       " << path << " (records " << first << " to " << end - 1 << ": " << w.spectra << " spectra, "
        << w.params << " parameter blocks)\n";
    // The time line appears only when both OLE dates convert to civil dates.
    if (OleDateToCivil(w.firstTime) && OleDateToCivil(w.lastTime))
        out << "Time:      " << FormatIso8601(w.firstTime) << " - " << FormatIso8601(w.lastTime) << "\n";
    out << "Device:    " << EscapedId(w.deviceId) << ", serial " << (w.serial ? std::to_string(*w.serial) : "?")
        << "\n";
    out << "Baseline:  " << (baseline ? baselinePath : "none (absolute limits only)") << "\n\n";
    out << "indicator            value       low         high        verdict\n";
    for (const diag::Check& ch : v.checks) {
        char line[160];
        std::snprintf(line, sizeof line, "%-20s %-11s %-11s %-11s %s\n",
                      std::string(diag::indicatorInfo(ch.indicator).name).c_str(), Figure(ch.value).c_str(),
                      ch.low ? Figure(*ch.low).c_str() : "-", ch.high ? Figure(*ch.high).c_str() : "-",
                      ch.pass ? "pass" : "FAIL");
        out << line;
    }
    // Indicators that have values but that the verdict did not judge are listed with their mean
    // and no limits, so every measured indicator appears once.
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const auto ind = static_cast<diag::Indicator>(i);
        const bool judged = std::any_of(v.checks.begin(), v.checks.end(),
                                        [&](const diag::Check& ch) { return ch.indicator == ind; });
        if (!judged && w[ind].n > 0) {
            char line[160];
            std::snprintf(line, sizeof line, "%-20s %-11s %-11s %-11s %s\n",
                          std::string(diag::indicatorInfo(ind).name).c_str(), Figure(w[ind].mean).c_str(), "-", "-",
                          "(reported)");
            out << line;
        }
    }
    // Present only when the verdict computed an envelope share. The share is a fraction: 0.987
    // prints as 98.7 %.
    if (v.envelopeShare)
        out << "\nInside the baseline's envelope: " << Figure(*v.envelopeShare * 100) << " % of the spectra ("
            << (v.envelopePass ? "pass" : "FAIL") << ")\n";
    // The category is shown as its NAMUR NE 107 letter and name.
    out << "\nVerdict:   " << (v.pass ? "PASS" : "FAIL") << " - " << diag::ne107Letter(v.category) << " ("
        << diag::ne107Name(v.category) << "): " << v.reason << "\n";

    // The log is hashed only when a JSON or PDF file is to be written.
    if (!jsonPath.empty() || !pdfPath.empty()) {
        std::string why;
        // A set's checksum is that of its files one after another, in the order they were read.
        std::vector<std::string> members;
        for (const LogMember& m : log.members()) members.push_back(PathText(m.Path));
        const auto sha = Sha256OfFiles(members, why);
        if (!sha) throw Failure("cannot read " + path + ": " + why);
        // The JSON verdict and the PDF share one identity, so both name the same checksum,
        // baseline and creation time.
        const ReportIdentity id{path, *sha, baselinePath, SPECTR_VERSION, NowIso()};
        if (!jsonPath.empty()) WriteFile(jsonPath, VerdictToJson(w, v, baseline ? &*baseline : nullptr, id));
        if (!pdfPath.empty()) {
            report::ReportContent content;
            content.window = &w;
            content.verdict = &v;
            content.baseline = baseline ? &*baseline : nullptr;
            content.toolVersion = id.toolVersion;
            content.logPath = path;
            content.logSha256 = id.logSha256;
            content.baselinePath = baselinePath;
            content.reportId = ReportId(id);
            content.created = id.created;
            // One trend per indicator the report draws, each computed from the kept analysis with
            // the same limits options as the verdict.
            for (const diag::Indicator ind : report::ReportTrendIndicators())
                content.trends.push_back(report::MakeTrend(analysis, w, content.baseline, options, ind));
            if (!report::WriteReportPdf(content, language, pdfPath, why))
                throw Failure("cannot write " + pdfPath + ": " + why);
        }
    }
    // FinishPass's result does not change the exit code here; only the verdict does, with
    // kExitFailed on FAIL.
    FinishPass(log, path, err);
    return v.pass ? kExitOk : kExitFailed;
}

// vy2 trend --indicator NAME: one indicator of every record with its limits for one record.
int IndicatorTrendCommand(const Command& c, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> files = LogFiles(c);
    std::string path = files.front();
    // The option is expected present when this command runs; at() throws std::out_of_range
    // otherwise.
    const std::string& name = c.options.at("--indicator");
    const auto indicator = diag::indicatorByName(name);
    // Only indicators with a value per record can be drawn as a trend; the error lists those,
    // comma-separated.
    if (!indicator || !diag::indicatorInfo(*indicator).perRecord) {
        std::string names;
        for (std::size_t i = 0; i < diag::kIndicatorCount; ++i)
            if (diag::indicatorInfo(static_cast<diag::Indicator>(i)).perRecord)
                names += (names.empty() ? "" : ", ") + std::string(diag::indicatorInfo(static_cast<diag::Indicator>(i)).name);
        throw UsageError("--indicator must be one of " + names + ", not " + Quote(name));
    }
    auto outPath = c.options.find("-o");
    if (outPath == c.options.end() || outPath->second.empty())
        throw UsageError("-o OUT.png or -o OUT.svg is required");
    // The extension is lowercased, so "OUT.PNG" is accepted; a name with no extension gives "" and
    // is refused.
    std::string ext = std::filesystem::path(outPath->second).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (ext != ".png" && ext != ".svg")
        throw UsageError("-o must name a .png or .svg file, not " + Quote(outPath->second));
    const bool svg = ext == ".svg";
    if (svg && !CanWriteSvg()) throw Failure("this build of vy2 cannot write SVG (Qt SVG is missing)");
    int width = 1024, height = 400;
    // ParseSize may replace the default 1024 x 400 picture size from the command line.
    ParseSize(c, 200, 120, width, height);
    const diag::VerifyOptions options = VerifyOptionsFrom(c);
    const Language language = LanguageFrom(c);
    std::string baselinePath;
    std::optional<diag::Baseline> baseline = GivenBaseline(c, baselinePath);
    // Checked after every usage check and before the log is opened.
    RefuseToOverwrite(files, outPath->second);

    LogStream log;
    diag::WindowAnalysis analysis;
    FeedChosenRecords(c, files, path, log, analysis, err);
    const diag::WindowResult w = analysis.finish();
    // Unlike Verify, the baseline is looked up after feeding, because no envelope check runs while
    // the records are read.
    FindBaseline(w, baseline, baselinePath, err);
    const report::IndicatorTrend trend =
        report::MakeTrend(analysis, w, baseline ? &*baseline : nullptr, options, *indicator);
    // The picture is still written when no record gives the indicator; only a note goes to the
    // error stream.
    if (trend.points.empty()) err << "vy2: no record of " << path << " gives " << name << "\n";
    std::string why;
    if (!report::WriteIndicatorTrendPicture(trend, language, width, height, outPath->second, svg, why))
        throw Failure("cannot write " + outPath->second + ": " + why);
    out << name << ": " << trend.points.size() << " values";
    if (trend.low || trend.high)
        out << ", limits " << (trend.low ? Figure(*trend.low) : "-") << " to " << (trend.high ? Figure(*trend.high) : "-")
            << ", " << report::OutsideCount(trend) << " outside";
    else
        out << ", no limits";
    out << "\n";
    // FinishPass returning true turns the result into kExitPartial.
    return FinishPass(log, path, err) ? kExitPartial : kExitOk;
}

int BaselineCommand(const Command& c, std::ostream& out, std::ostream& err) {
    // The first word picks the subcommand: create, list or remove.
    if (c.positional.empty()) throw UsageError("baseline needs create, list or remove");
    const std::string& what = c.positional[0];
    const std::string folder = BaselineFolder();
    if (what == "list") {
        if (c.positional.size() > 1) throw UsageError("unexpected argument " + c.positional[1]);
        const auto stored = ListBaselines(folder);
        for (const report::StoredBaseline& s : stored) {
            const std::string& n = s.file;
            const auto& b = s.baseline;
            // An unreadable stored file is listed with its error and does not stop the listing.
            if (!b) {
                out << n << "  (unreadable: " << s.error << ")\n";
                continue;
            }
            out << n << "  device " << EscapedId(b->deviceId) << ", serial "
                << (b->serial ? std::to_string(*b->serial) : "?") << ", " << b->records << " records, made "
                << b->created << " from " << b->sourceLog << "\n";
        }
        // An empty folder is only a note on the error stream, and the exit code stays kExitOk.
        if (stored.empty()) err << "vy2: no baselines in " << folder << "\n";
        return kExitOk;
    }
    if (what == "remove") {
        if (c.positional.size() != 2) throw UsageError("baseline remove needs one NAME");
        const std::string& name = c.positional[1];
        std::string why;
        // NAME must be a bare file name inside the baseline folder, so remove cannot reach a file
        // elsewhere.
        if (!report::IsBaselineName(name, why))
            throw UsageError("NAME is a file name in the baseline folder, not a path: " + Quote(name));
        if (!RemoveBaseline(folder, name, why)) throw Failure(why);
        return kExitOk;
    }
    if (what != "create") throw UsageError("unknown baseline command " + Quote(what));
    // create takes exactly FILE; a missing file and an extra word get different messages.
    if (c.positional.size() != 2) throw UsageError(c.positional.size() < 2 ? "no FILE given" : "unexpected argument " + c.positional[2]);
    const std::string path = c.positional[1];
    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, path, err);
    if (count == 0) throw Failure(path + " holds no records");
    // Plain variables: a lambda below takes them, which clang 14 does not allow for bindings.
    const auto range = RecordRange(c, log, path, count);
    const std::uint64_t first = range.first, end = range.second;
    // Spectra are not kept, since a baseline is built from the window's indicators.
    const diag::WindowResult w = AnalyseLog(log, path, first, end, false);
    std::string why;
    auto made = BaselineOfWindow(w, why);
    if (!made) throw Failure(why);
    diag::Baseline& b = *made;
    // The source log's checksum is stored in the baseline together with its path.
    const auto sha = Sha256OfFile(path, why);
    if (!sha) throw Failure("cannot read " + path + ": " + why);
    b.sourceSha256 = *sha;
    std::error_code ec;
    // Stored as an absolute path when one can be formed, otherwise as given: "log.vy" run in /data
    // becomes "/data/log.vy".
    const auto absolute = std::filesystem::absolute(path, ec);
    b.sourceLog = ec ? path : absolute.string();
    std::string outPath;
    if (auto it = c.options.find("-o"); it != c.options.end()) {
        if (it->second.empty()) throw UsageError("-o needs a file name");
        outPath = it->second;
        RefuseToOverwrite(path, outPath);
    } else {
        // Without -o, the file goes into the baseline folder under a name derived from the
        // baseline itself.
        outPath = folder + "/" + BaselineFileName(b);
    }
    if (!WriteNewBaselineFile(outPath, b, why)) throw Failure(why);
    out << "Baseline of device " << EscapedId(b.deviceId) << ", serial " << (b.serial ? std::to_string(*b.serial) : "?")
        << " from " << w.records << " records written to " << outPath << "\n";
    // Written baselines still return kExitPartial when FinishPass reports true.
    return FinishPass(log, path, err) ? kExitPartial : kExitOk;
}

} // namespace spectr::vy2
