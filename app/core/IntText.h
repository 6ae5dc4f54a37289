#pragma once
// Integer text, as read from spectr.ini and from the command line:
//
//   optional leading blanks (spaces), then either
//   - an optional '+' or '-' and decimal digits whose value fits a signed 32-bit integer, or
//   - a prefix '$', 'x', 'X', "0x" or "0X" and 1 to 8 hexadecimal digits, taken as the
//     32 bits of a signed integer ("$FFFFFFFF" is -1, "$80000000" is -2147483648).
//
// Nothing may follow the digits (no trailing blanks), a sign never goes with a hex prefix,
// and an empty text is not integer text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace spectr {

// The value, or nothing when the text is not integer text.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// The value; throws EConvertError "'<text>' is not a valid integer value." otherwise.
std::int32_t StrToInt(std::string_view text);

} // namespace spectr
