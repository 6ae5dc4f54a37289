#pragma once
// The vy2 command-line tool for .vy2 log files: info, export, plot.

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

} // namespace spectr::vy2
