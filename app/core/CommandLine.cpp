/*
 * Holds the program's arguments and tells which start they ask for: an embedded start with up to
 * six integers, log file names, or a help or version request.
 */
#include "app/core/CommandLine.h"

#include "app/core/IntText.h"

namespace spectr {

CommandLine CommandLine::FromArgv(int argc, const char* const* argv)
{
    CommandLine cl;
    // argv[0] is skipped, and a null entry becomes empty text.
    for (int i = 1; i < argc; ++i) cl.args.emplace_back(argv[i] ? argv[i] : "");
    return cl;
}

std::string CommandLine::param(std::size_t i) const
{
    return i >= 1 && i <= args.size() ? args[i - 1] : std::string();
}

bool CommandLine::embeddedRequested() const
{
    return !param(1).empty();
}

std::optional<std::string> CommandLine::fileArgument() const
{
    if (args.size() != 1 || args.front().empty() || TryStrToInt(args.front())) return std::nullopt;
    return args.front();
}

std::vector<std::string> CommandLine::fileArguments() const
{
    // A leading integer marks an embedded start line, so no file names come from it. Any empty
    // parameter rejects the whole list.
    if (args.size() < 2 || TryStrToInt(args.front())) return {};
    for (const std::string& a : args)
        if (a.empty()) return {};
    return args;
}

CommandLine::Info CommandLine::infoRequested() const
{
    if (args.size() != 1) return Info::None;
    if (args.front() == "--help" || args.front() == "-h") return Info::Help;
    if (args.front() == "--version") return Info::Version;
    return Info::None;
}

std::optional<EmbeddedParams> ParseEmbedded(const CommandLine& commandLine)
{
    if (!commandLine.embeddedRequested()) return std::nullopt;
    EmbeddedParams p;
    // Pointers in parameter order, so position i + 1 fills the matching field.
    std::int32_t* const fields[EmbeddedParams::kCount] = {
        &p.top, &p.left, &p.compactHeight, &p.compactWidth, &p.port, &p.netAddr};
    for (int i = 0; i < EmbeddedParams::kCount; ++i) {
        const std::string text = commandLine.param(static_cast<std::size_t>(i) + 1);
        const auto value = TryStrToInt(text);
        if (!value) {
            p.failedPosition = i + 1;
            p.failedText = text;
            // For example, arguments 10 20 x give applied 2, with top and left set, failedPosition
            // 3 and failedText x.
            break;
        }
        *fields[i] = *value;
        p.applied = i + 1;
    }
    return p;
}

std::uint8_t LowByte(std::int32_t value)
{
    // Going through unsigned keeps the two's-complement bits, so 256 gives 0.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

} // namespace spectr
