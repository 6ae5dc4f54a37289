#pragma once
// The vy2 command-line tool for .vy2 log files: info, export, plot.

#include "logfiles/LogStream.h"
#include "record/DecodeParams.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace spectr::vy2 {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // the file cannot be read, is empty, or output failed
inline constexpr int kExitUsage = 2;    // bad command line
inline constexpr int kExitPartial = 3;  // done, but the file ends in a partial record

// What follows the one line of a usage error: where the help is ("vy2 COMMAND --help", or
// "vy2 --help" for an empty `command`).
std::string HelpPointer(std::string_view command);

// `args` without the program name. Normal output goes to `out`, messages to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The parameters as the window shows them with its slider at record `index` of `log`: the texts
// of the last parameter record up to it, and the MaxFreq of the last of those that sets one (R3
// of 0..2; a record with R3 of 3 or more keeps the one before it), 0 when none does; each
// decoded with the clock of its device. Found by reading backwards from `index`, so the cost
// follows the distance to those records, not the position in the file. Throws
// std::runtime_error naming `path` when a record on the way cannot be read.
DecodedParams ParamsAtRecord(LogStream& log, const std::string& path, std::uint64_t index,
                             std::string_view decimalSeparator = ",");

} // namespace spectr::vy2
