#pragma once
// The baseline and verification report as JSON files (Qt's JSON classes), the SHA-256 of a log,
// and the folder where baselines are kept: what vy2 and the window read and write alike.

#include "diagnosis/Verify.h"

#include <optional>
#include <string>
#include <vector>

namespace spectr::report {

std::string BaselineToJson(const diag::Baseline& baseline);
// Nothing, with `error` set, when the text is not a baseline.
std::optional<diag::Baseline> BaselineFromJson(const std::string& json, std::string& error);

struct ReportIdentity {
    std::string log, logSha256, baselineFile, toolVersion, created;
};
// The report's ID, the same in its JSON and its PDF: the log's SHA-256 (16 digits) and the time;
// "live" and the time for a check of live records, which have no log.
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

// ---- The baselines kept in BaselineFolder() (or another folder) ----

// The file a baseline of this meter is kept in, where vy2 verify and the window look for it:
// BaselineFolder()/BaselineFileName.
std::string BaselinePathFor(const std::string& deviceId, std::optional<std::uint16_t> serial);

// A baseline file; nothing, with `error` set, when it cannot be read or is no baseline.
std::optional<diag::Baseline> ReadBaselineFile(const std::string& path, std::string& error);

// The baseline of a window of records (at least 10 spectra and 10 parameter blocks), made now;
// nothing, with `error` set, when there are too few. The caller adds the source log and its hash.
std::optional<diag::Baseline> BaselineOfWindow(const diag::WindowResult& window, std::string& error);

// Writes a new baseline file; an existing one is left alone (false, `error` set).
bool WriteNewBaselineFile(const std::string& path, const diag::Baseline& baseline, std::string& error);

struct StoredBaseline {
    std::string file;                      // its name in the folder
    std::optional<diag::Baseline> baseline; // nothing when unreadable
    std::string error;                     // why it is unreadable
};
// The .json files of `folder`, by name; empty when there is no such folder.
std::vector<StoredBaseline> ListBaselines(const std::string& folder);

// `name` is a plain file name of the folder (no path, not "." or ".."); false, `error` set, when not.
bool IsBaselineName(const std::string& name, std::string& error);
// Removes baseline `name` of `folder`; false with `error` set when it cannot.
bool RemoveBaseline(const std::string& folder, const std::string& name, std::string& error);
// Renames baseline `from` of `folder` to `to` (".json" added when it has no such ending); an
// existing file of that name is left alone (false, `error` set). The new name on success.
std::optional<std::string> RenameBaseline(const std::string& folder, const std::string& from, std::string to,
                                          std::string& error);

} // namespace spectr::report
