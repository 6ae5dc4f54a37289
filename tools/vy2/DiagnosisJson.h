#pragma once
// The baseline and verification report as JSON files (Qt's JSON classes), the SHA-256 of a log
// and the folder where baselines are kept by default.

#include "diagnosis/Verify.h"

#include <optional>
#include <string>
#include <vector>

namespace spectr::vy2 {

std::string BaselineToJson(const diag::Baseline& baseline);
// Nothing, with `error` set, when the text is not a baseline.
std::optional<diag::Baseline> BaselineFromJson(const std::string& json, std::string& error);

struct ReportIdentity {
    std::string log, logSha256, baselineFile, toolVersion, created;
};
// The report's ID, the same in its JSON and its PDF: the log's SHA-256 (16 digits) and the time.
std::string ReportId(const ReportIdentity& identity);
std::string VerdictToJson(const diag::WindowResult& window, const diag::Verdict& verdict,
                          const diag::Baseline* baseline, const ReportIdentity& identity);

// The health of a meter over the last interval of a recording, as published on
// PREFIX/<serial>/health: the verdict and indicators of VerdictToJson without the report's
// identity, on one line. `time` is when it was made (ISO 8601 UTC).
struct HealthIdentity {
    std::string time, log, baselineFile;
    double intervalSeconds = 60;
};
std::string HealthToJson(const diag::WindowResult& window, const diag::Verdict& verdict, const HealthIdentity& identity);

// Lower-case hex; nothing, with `error` set, when the file cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path, std::string& error);
// The checksum of several files read one after another (a set of logs, in its order).
std::optional<std::string> Sha256OfFiles(const std::vector<std::string>& paths, std::string& error);

// $XDG_DATA_HOME/spectr/baselines (~/.local/share/spectr/baselines), and the file name a
// baseline of this identity gets there: "<device id>-<serial>.json", unsafe characters as '_'.
std::string BaselineFolder();
std::string BaselineFileName(const diag::Baseline& baseline);

// Now, local time, ISO 8601 to the second.
std::string NowIso();

} // namespace spectr::vy2
