// Integer text against an independent model built on strtoll/strtoul, and the command line
// on NUL-separated parameters.

#include "app/core/CommandLine.h"
#include "platform/ConvertError.h"
#include "app/core/IntText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// Each char goes through unsigned char because the ctype functions are undefined for negative
// values other than EOF.
bool allOf(std::string_view s, int (*pred)(int))
{
    for (char c : s)
        if (!pred(static_cast<unsigned char>(c))) return false;
    return true;
}

// The reference parse. Only leading spaces are skipped. A prefix of '$', 'x', 'X' or "0x" means 1
// to 8 hex digits, whose bits are taken as int32, so "$FFFFFFFF" gives -1. Otherwise an optional
// sign and decimal digits are needed, so any trailing space fails.
std::optional<std::int32_t> model(std::string text)
{
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    std::string_view s(text);
    s.remove_prefix(i);
    std::string_view digits;
    if (s.front() == '$' || s.front() == 'x' || s.front() == 'X') digits = s.substr(1);
    else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) digits = s.substr(2);
    else {
        std::string_view d = s;
        if (d.front() == '+' || d.front() == '-') d.remove_prefix(1);
        if (d.empty() || !allOf(d, ::isdigit)) return std::nullopt;
        errno = 0;
        const long long v = std::strtoll(std::string(s).c_str(), nullptr, 10);
        // ERANGE catches values beyond long long, and the bounds catch the rest: "-2147483648"
        // passes, "2147483648" fails.
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (digits.empty() || digits.size() > 8 || !allOf(digits, ::isxdigit)) return std::nullopt;
    const unsigned long bits = std::strtoul(std::string(digits).c_str(), nullptr, 16);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The model works on C strings, so it sees only texts without a NUL.
    const bool hasNul = text.find('\0') != std::string::npos;
    const auto value = spectr::TryStrToInt(text);
    // A text holding a NUL must be rejected; any other text must match the model exactly.
    check(hasNul ? !value : value == model(text));
    try {
        // StrToInt must return the same value, and throw exactly when TryStrToInt gives nothing.
        const std::int32_t converted = spectr::StrToInt(text);
        check(value && converted == *value);
    } catch (const spectr::EConvertError& e) {
        // what() is a C string, so only a text without NUL shows whole in the message.
        check(!value && (hasNul || std::string(e.what()) == "'" + text + "' is not a valid integer value."));
    }

    spectr::CommandLine cl;
    std::size_t start = 0;
    // Reaching i == size closes the last part. "a\0\0b" gives "a", "", "b", and an empty text
    // gives one empty argument.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            cl.args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (const auto p = spectr::ParseEmbedded(cl)) {
        check(!cl.args.front().empty());
        // The parameters before the failure all parse. A failure is the first parameter after the
        // applied ones and is itself not an integer.
        for (int k = 1; k <= p->applied; ++k) check(spectr::TryStrToInt(cl.param(k)).has_value());
        check(p->complete() == (p->failedPosition == 0));
        if (!p->complete()) {
            check(p->failedPosition == p->applied + 1);
            check(p->failedText == cl.param(p->failedPosition) && !spectr::TryStrToInt(p->failedText));
        }
    } else {
        check(cl.param(1).empty());
    }
    (void)cl.fileArgument();
    return 0;
}
