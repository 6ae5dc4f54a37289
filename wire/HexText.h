#pragma once
// Frames as hexadecimal text: two upper-case digits per byte, as they travel between the poll
// controller, the agent link, the agent and the logs. The one codec of the project.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

// One to eight hex digits (either case) as a number; anything else throws EConvertError.
std::uint32_t HexValue(std::string_view digits);

// Byte i is digits 2i+1 and 2i+2; an odd last digit alone makes a byte when the count rounds
// up (7 digits: 3.5 → 4 bytes, the last one 0..15) and is left out when it rounds down
// (half to even). A pair that is not hexadecimal throws EConvertError.
std::vector<std::uint8_t> HexToBytes(std::string_view text);

// Exactly two hex digits (either case) per byte; nothing when the length is odd or a digit is
// not hexadecimal (text from outside, taken as it came rather than rejected).
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Two upper-case digits per byte, `separator` between bytes; past `maxBytes` bytes the text
// ends in " ..." (for logs of long frames).
std::string BytesToHex(std::span<const std::uint8_t> bytes, std::string_view separator = {},
                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Appends the low `digits` hex digits of v, upper-case, leading zeros kept ("%4.4X" for 4).
void AppendHex(std::string& out, std::uint32_t v, int digits);

// n / 2 rounded half to even: 7/2 = 3.5 → 4, 5/2 = 2.5 → 2, 3/2 = 1.5 → 2, 1/2 = 0.5 → 0.
constexpr std::size_t HalfToEven(std::size_t n) {
    std::size_t k = n / 2;
    if (n % 2 != 0 && k % 2 != 0) ++k;
    return k;
}

} // namespace wire
