#pragma once
// What vy2's commands share: the parsed command line, the errors that end a command, opening a
// log and the range of records a command works on; and the commands themselves, one file each.

#include "logfiles/LogStream.h"
#include "tools/vy2/Vy2Plot.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCoreApplication;

namespace spectr::vy2 {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;
};

// Options take a value ("--format csv" or "--format=csv"); "--" ends the options.
// Flags ("--analysis") take none.
Command Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
              const std::set<std::string>& flags = {});

std::string OneFile(const Command& c);

// The logs a command reads: every name from positional argument `from` on, read as one log
// (LogStream::OpenSet: one name stands for its rotation set). None is a usage error.
std::vector<std::string> LogFiles(const Command& c, std::size_t from = 0);

template <typename T>
bool ParseInt(std::string_view s, T& v) {
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && !s.empty();
}

std::string Quote(std::string_view s);

// Opens FILE for reading record by record; a missing file, a FIFO or a device is a failure.
void OpenLog(LogStream& log, const std::string& path);
// Opens the files as one log: a failure when none opens; the members left out or cut are
// warned of on `err`. Returns the name the log goes by in messages: the one file, or
// "FIRST .. LAST (N files)".
std::string OpenLog(LogStream& log, const std::vector<std::string>& files, std::ostream& err);

// Opens FILE for reading records by their index: the number of whole records, with a warning
// when the file ends in a partial one.
std::uint64_t OpenWholeRecords(LogStream& log, const std::string& path, std::ostream& err);
// The same for several files as one log; `path` gets the name the log goes by in messages.
std::uint64_t OpenWholeRecords(LogStream& log, const std::vector<std::string>& files, std::string& path,
                               std::ostream& err);

// After a pass over the whole file: a failed read is a failure, a partial last record a
// warning (true), and so is a set of files with a member left out or cut (warned at the open).
bool FinishPass(const LogStream& log, const std::string& path, std::ostream& err);

// An output that is the input itself would destroy the log being read.
void RefuseToOverwrite(const std::string& input, const std::string& output);
// ... nor any file of the logs read as one (a rotation set's other files included).
void RefuseToOverwrite(const std::vector<std::string>& inputs, const std::string& output);

// The file format of a picture from its name's extension (any case): "png", "jpeg" (.jpg,
// .jpeg) or, where the command draws one, "svg". A name the command cannot write is a usage
// error, a JPEG this build's Qt cannot write a failure: the data never disagrees with the name.
std::string PictureFormat(const std::string& output, bool svgToo);

// A record's time in a picture's caption: 14.12.2026 03:12:45 in Russian, 2026-12-14 03:12:45 in
// English; a time that is no date as the number it is.
std::string CaptionTime(double ole, bool english);

// A device ID as text for a terminal or a CSV file. Its bytes come from the file, so control
// characters (C0, DEL, and 0x98, which decodes to a C1 control) are written as \xNN with the
// byte's value, and a backslash as \\: a crafted log can send no escape sequence to a
// terminal, and the text still tells the bytes apart. `quote` escapes '"' as well.
std::string EscapedId(std::string_view cp1251, bool quote = false);

// --size WxH into width and height, each from its minimum to 16384.
void ParseSize(const Command& c, int minWidth, int minHeight, int& width, int& height);

// A time given on the command line: a local date and time, or seconds from the first record.
struct TimeArg {
    std::optional<double> ole;     // an OLE date
    std::optional<double> seconds; // from the first record's time
};

// "2026-12-14T03:12:45.250": 'T' or ' ' between date and time; seconds and milliseconds optional.
std::optional<double> ParseIsoTime(std::string_view s);

std::optional<TimeArg> ParseTimeArg(const std::string& s);

// The MaxFreq a parameter record before `first` left, as the window would have it: the nearest
// one that sets it, looked for a bounded way back.
double MaxFreqBefore(LogStream& log, const std::string& path, std::uint64_t first);

// The records [first, end) that --from and --to of `c` select from the `count` records of `log`.
std::pair<std::uint64_t, std::uint64_t> RecordRange(const Command& c, LogStream& log, const std::string& path,
                                                    std::uint64_t count);

// The commands.
// The application the agent's bus and timers need, made when the process has none yet (a test
// may have made one); empty otherwise. Kept while the command runs.
std::unique_ptr<QCoreApplication> MakeCoreApplication();

int Info(const Command& c, std::ostream& out, std::ostream& err);
int Export(const Command& c, std::ostream& out, std::ostream& err);
int Plot(const Command& c, std::ostream& err);
int OverviewPicture(const Command& c, OverviewKind kind, std::ostream& err);
int Verify(const Command& c, std::ostream& out, std::ostream& err);
int IndicatorTrendCommand(const Command& c, std::ostream& out, std::ostream& err);
int BaselineCommand(const Command& c, std::ostream& out, std::ostream& err);

} // namespace spectr::vy2
