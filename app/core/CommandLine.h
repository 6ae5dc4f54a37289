#pragma once
// The command line of an embedded start: six integers after the program name.
//
//   1 window top, 2 window left, 3 compact-view height, 4 compact-view width (height first),
//   5 port number, 6 Modbus network address (port and address: low 8 bits).
//
// An empty or absent first parameter means a normal start. Otherwise the six are taken one
// after the other as integer text, and taking stops at the first one that is not (a missing
// one is empty text); the caller applies the ones before it and then goes on as a normal start.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spectr {

struct CommandLine {
    std::vector<std::string> args; // the parameters after the program name, as given

    static CommandLine FromArgv(int argc, const char* const* argv);

    // Parameter i, counted from 1; empty beyond the last.
    std::string param(std::size_t i) const;

    // Parameter 1 is present and not empty: the six numbers are to be read.
    bool embeddedRequested() const;

    // A single non-empty parameter that is not integer text (for instance a log file's name).
    std::optional<std::string> fileArgument() const;
    // Every parameter, when there are several, none empty and the first not integer text:
    // the names of log files read as one. Empty otherwise.
    std::vector<std::string> fileArguments() const;

    // "--help" (or "-h") or "--version" as the only parameter. Beside other parameters they
    // mean nothing special, so another program's six-number start line is never taken for one.
    enum class Info { None, Help, Version };
    Info infoRequested() const;
};

struct EmbeddedParams {
    static constexpr int kCount = 6;

    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t compactHeight = 0;
    std::int32_t compactWidth = 0;
    std::int32_t port = 0;
    std::int32_t netAddr = 0;

    // How many leading parameters were integer text (0 to 6); only those fields are set.
    int applied = 0;
    // The first parameter that is not integer text: its position (1 to 6, 0 when all six
    // are) and text. StrToInt(failedText) raises the conversion error it stands for.
    int failedPosition = 0;
    std::string failedText;

    bool complete() const { return applied == kCount; }
};

// Nothing for a normal start (parameter 1 empty or absent).
std::optional<EmbeddedParams> ParseEmbedded(const CommandLine& commandLine);

// The low 8 bits, as a port number or a network address takes them: 300 gives 44, -1 gives 255.
std::uint8_t LowByte(std::int32_t value);

} // namespace spectr
