/*
 * Converts between Windows-1251 bytes and UTF-8 through a fixed table of the 128 upper byte
 * values. Decoding maps each byte to a code point and appends its UTF-8 form. Encoding walks the
 * UTF-8 text one sequence at a time with a strict decoder, then looks up each code point, writing
 * '?' when either step fails. Utf8Left reuses the decoder to count characters.
 */
#include "app/core/Cp1251.h"

#include <array>

namespace spectr {

namespace {

// Code points of bytes 0x80-0xFF. 0x98 is the unassigned position (see the header).
constexpr std::array<char16_t, 128> kHigh = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0-0xFF: А..я, U+0410..U+044F in order
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Writes one, two or three bytes. For U+0410, cp >> 6 is 0x10, giving 0xC0 | 0x10 = 0xD0, and cp &
// 0x3F is 0x10, giving 0x90.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The table holds nothing beyond the Basic Multilingual Plane.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[pos], advancing pos; kMalformed (one byte consumed)
// for anything that is not a well-formed sequence.
char32_t nextCodePoint(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    // Rejects continuation bytes, 0xC0 and 0xC1, which can only start overlong forms, and 0xF5 and
    // above.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2; cp = lead & 0x1F; minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3; cp = lead & 0x0F; minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4; cp = lead & 0x07; minimum = 0x10000;
    } else {
        ++pos;
        return kMalformed;
    }
    // A sequence cut short consumes one byte, and its remaining continuation bytes then fail as
    // leads. So a tail of E0 A0 yields two '?'.
    if (text.size() - pos < length) {
        ++pos;
        return kMalformed;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return kMalformed;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms fall below the length's minimum; for example, E0 80 80 decodes to 0, below
    // 0x800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kMalformed;
    }
    pos += length;
    return cp;
}

} // namespace

char32_t Cp1251ToUnicode(unsigned char byte)
{
    return byte < 0x80 ? char32_t(byte) : char32_t(kHigh[byte - 0x80]);
}

int UnicodeToCp1251(char32_t codePoint)
{
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    // Cyrillic А to я map by offset, so U+0416 gives 0xC6. Other code points search only the first
    // 64 entries (bytes 0x80 to 0xBF), since the offset covers everything above.
    if (codePoint >= 0x0410 && codePoint <= 0x044F) return static_cast<int>(0xC0 + (codePoint - 0x0410));
    for (std::size_t i = 0; i < 0x40; ++i)
        if (kHigh[i] == codePoint) return static_cast<int>(0x80 + i);
    return -1;
}

std::string Cp1251ToUtf8(std::string_view cp1251)
{
    std::string out;
    out.reserve(cp1251.size() * 2);
    for (char c : cp1251) appendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, pos);
        const int byte = cp == kMalformed ? -1 : UnicodeToCp1251(cp);
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

std::string Utf8Left(std::string_view utf8, std::size_t maxChars)
{
    std::size_t pos = 0;
    // pos always ends on a boundary nextCodePoint chose, so a well-formed multi-byte character is
    // never cut in half.
    for (std::size_t n = 0; n < maxChars && pos < utf8.size(); ++n) nextCodePoint(utf8, pos);
    return std::string(utf8.substr(0, pos));
}

} // namespace spectr
