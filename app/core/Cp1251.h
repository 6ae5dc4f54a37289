#pragma once
// Windows-1251 <-> UTF-8, from a table in the code (no locale, iconv or ICU).
//
// Bytes 0x00-0x7F are ASCII. Byte 0x98 has no character in Windows-1251; it decodes to the
// C1 control U+0098 and U+0098 encodes back to 0x98, as Windows itself does, so every byte
// string survives a decode/encode round trip unchanged.
//
// Encoding: a character without a Windows-1251 byte, and every malformed UTF-8 sequence
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short), becomes '?'.

#include <cstdint>
#include <string>
#include <string_view>

namespace spectr {

// The Unicode code point of one Windows-1251 byte.
char32_t Cp1251ToUnicode(unsigned char byte);

// The Windows-1251 byte of a code point, or -1 when it has none.
int UnicodeToCp1251(char32_t codePoint);

std::string Cp1251ToUtf8(std::string_view cp1251);
std::string Utf8ToCp1251(std::string_view utf8);

// The first maxChars characters (code points) of a UTF-8 text; a malformed byte counts as one.
std::string Utf8Left(std::string_view utf8, std::size_t maxChars);

} // namespace spectr
