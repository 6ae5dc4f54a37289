/*
 * Parses integer text. TryStrToInt skips leading spaces, picks hex or decimal from the first one
 * or two characters, and gives nothing on any bad input. StrToInt turns that nothing into a thrown
 * InvalidInteger made from the text.
 */
#include "app/core/IntText.h"

#include "platform/ConvertError.h"

#include <string>

namespace spectr {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> parseHex(std::string_view digits)
{
    // More than eight digits would not fit 32 bits, so they fail rather than wrap; "$" alone has
    // no digits and fails.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t bits = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        bits = (bits << 4) | static_cast<std::uint32_t>(d);
    }
    // Eight digits are the 32 bits of the value: $FFFFFFFF is -1.
    return static_cast<std::int32_t>(bits);
}

std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude in 64 bits; -2147483648 needs one more than the positive limit.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so magnitude never exceeds limit*10+9 and the 64-bit sum
        // cannot overflow; leading zeros are harmless: "-0002147483648" parses.
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // A sign before a hex prefix reaches parseDecimal and fails there, as "-$1" does.
    if (text.front() == '$' || text.front() == 'x' || text.front() == 'X')
        return parseHex(text.substr(1));
    // "0" alone, or "012", has no x and parses as decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parseHex(text.substr(2));
    return parseDecimal(text);
}

std::int32_t StrToInt(std::string_view text)
{
    if (auto value = TryStrToInt(text)) return *value;
    throw InvalidInteger(std::string(text));
}

} // namespace spectr
