/*
 * Converts Windows-1251 text to UTF-8 one byte at a time, with no state kept between calls. Bytes
 * below 0x80 are copied as they are. Bytes 0x80..0xBF are looked up in kHigh80 at index b - 0x80.
 * Bytes 0xC0..0xFF become U+0410 + (b - 0xC0). AppendUtf8 then writes each resulting code point in
 * UTF-8.
 */
#include "tools/vy2/Cp1251.h"

#include <array>
#include <cstdint>

namespace spectr {
namespace {

// Code points of bytes 0x80..0xFF. 0xC0..0xFF are the contiguous block U+0410..U+044F.
constexpr std::array<char16_t, 64> kHigh80 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

// A code point below 0x80 takes one byte, below 0x800 two, and the rest three; char16_t cannot
// exceed 0xFFFF, so no four-byte form arises. For example, U+0410 gives 0xC0|0x10 = 0xD0 and then
// 0x80|0x10 = 0x90.
void AppendUtf8(std::string& out, char16_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xC0)
            AppendUtf8(out, kHigh80[b - 0x80]);
        else
            AppendUtf8(out, static_cast<char16_t>(0x0410 + (b - 0xC0)));
    }
    return out;
}

} // namespace spectr
