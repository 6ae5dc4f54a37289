#pragma once
// Windows-1251 -> UTF-8 for identification texts: a fixed 128-entry table, no locale needed.

#include <string>
#include <string_view>

namespace spectr {

// Bytes below 0x80 are ASCII; 0x98, unassigned in Windows-1251, becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

} // namespace spectr
