/*
 * Converts between bytes and hexadecimal text. HexValue and HexToBytes throw InvalidInteger on a
 * bad digit, while ParseHexBytes reports one as an empty optional. BytesToHex writes each byte
 * through AppendHex, which indexes the upper-case digit table.
 */
#include "wire/HexText.h"

#include "platform/ConvertError.h"

namespace wire {

namespace {

// Gives the value 0–15 of one hex digit in either case and -1 for any other character, so callers
// test for a negative result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789ABCDEF";

} // namespace

std::uint32_t HexValue(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) throw spectr::InvalidInteger(std::string(digits));
    std::uint32_t v = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) throw spectr::InvalidInteger(std::string(digits));
        // Each digit shifts in four bits, and at most eight digits fit in 32 bits: "1A" gives 0x1A
        // = 26.
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::vector<std::uint8_t> HexToBytes(std::string_view text) {
    const std::size_t n = HalfToEven(text.size());
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(HexValue(text.substr(2 * i, 2)));
    return bytes;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return bytes;
}

std::string BytesToHex(std::span<const std::uint8_t> bytes, std::string_view separator, std::size_t maxBytes) {
    std::string s;
    const std::size_t shown = bytes.size() < maxBytes ? bytes.size() : maxBytes;
    s.reserve(shown * (2 + separator.size()) + 4);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) s += separator;
        AppendHex(s, bytes[i], 2);
    }
    // The marker is added only when bytes were cut off; with maxBytes 0 and input that is not
    // empty, the text is just " ...".
    if (shown < bytes.size()) s += " ...";
    return s;
}

void AppendHex(std::string& out, std::uint32_t v, int digits) {
    // Works from the highest requested nibble down, so bits above it are dropped: digits 2 and v
    // 0x1AB give "AB".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(kDigits[(v >> shift) & 0xF]);
}

} // namespace wire
