/*
 * Tests the conversion between Windows-1251 bytes and UTF-8. The high half of the byte range is
 * checked against glibc's iconv in both directions, a few well-known code points are checked one
 * character at a time, all 256 bytes are round-tripped, and malformed or unmappable UTF-8 is
 * checked to become question marks. Utf8Left is checked to cut text by characters, not bytes.
 * iconvDecode opens and closes its own converter on each call, so the tests share no state.
 */
#include "app/core/Cp1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>

namespace {

using spectr::Cp1251ToUtf8;
using spectr::Utf8ToCp1251;

// glibc's converter as the independent reference; nothing when it rejects the byte.
std::optional<std::string> iconvDecode(unsigned char byte)
{
    // A fresh converter per call carries no state from one byte to the next; a converter that
    // cannot be opened yields nullopt, which the first test turns into a clear failure.
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // One Windows-1251 byte becomes at most three UTF-8 bytes, so eight bytes of output room are
    // enough; the result's length is the part of that room the converter used.
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return std::nullopt;
    return std::string(out, sizeof out - outLeft);
}

TEST(Cp1251, HighHalfMatchesGlibcIconv)
{
    ASSERT_TRUE(iconvDecode('A')) << "glibc's CP1251 converter is missing";
    // Only 0x80 to 0xFF is compared; the ASCII half is covered by the round trip and the 0x41 row
    // below.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const auto reference = iconvDecode(static_cast<unsigned char>(b));
        // glibc rejects 0x98, so there is no reference for it; its own handling is checked by the
        // round-trip test.
        if (b == 0x98) {
            EXPECT_FALSE(reference) << "0x98 is the unassigned position";
            continue;
        }
        ASSERT_TRUE(reference) << std::hex << b;
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(b))), *reference) << std::hex << b;
        // The reverse direction must give back the same single byte for every assigned position.
        EXPECT_EQ(Utf8ToCp1251(*reference), std::string(1, static_cast<char>(b))) << std::hex << b;
    }
}

TEST(Cp1251, WellKnownCodePoints)
{
    struct Case {
        unsigned char byte;
        char32_t codePoint;
    };
    const Case cases[] = {
        {0xC0, 0x0410}, // А
        {0xFF, 0x044F}, // я
        {0xA8, 0x0401}, // Ё
        {0xB8, 0x0451}, // ё
        {0xB9, 0x2116}, // №
        {0x88, 0x20AC}, // €
        {0x41, 0x0041},
    };
    for (const Case& c : cases) {
        // Cp1251ToUnicode and UnicodeToCp1251 work on one character; the reverse returns an int,
        // compared with the byte widened to int.
        EXPECT_EQ(spectr::Cp1251ToUnicode(c.byte), c.codePoint) << std::hex << int(c.byte);
        EXPECT_EQ(spectr::UnicodeToCp1251(c.codePoint), int(c.byte)) << std::hex << int(c.byte);
    }
}

TEST(Cp1251, EveryByteSurvivesARoundTripIncludingTheUnassignedOne)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // All 256 bytes in one string, 0x98 included, must come back unchanged; 0x98 is carried as
    // U+0098, the UTF-8 bytes C2 98, so it survives without an assigned character.
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");
}

TEST(Cp1251, UnmappableAndMalformedInputBecomesQuestionMarks)
{
    struct Case {
        const char* utf8;
        const char* cp1251;
    };
    const Case cases[] = {
        {"\xD0\x9C\xD0\xB8\xD1\x80", "\xCC\xE8\xF0"}, // Мир
        {"\xE4\xB8\xAD", "?"},                         // U+4E2D, no Windows-1251 byte
        {"\xF0\x9F\x98\x80x", "?x"},                   // U+1F600
        {"\xC3\xA9", "?"},                             // é is not in Windows-1251
        {"a\x80" "b", "a?b"},                          // stray continuation byte
        {"\xC0\xAF", "??"},                            // overlong '/'
        {"\xED\xA0\x80", "???"},                       // surrogate U+D800
        {"\xF4\x90\x80\x80", "????"},                  // beyond U+10FFFF
        {"\xD0", "?"},                                 // cut short at the end
        {"\xD0" "A", "?A"},                            // cut short before ASCII
    };
    // Each unmappable code point gives one '?', while each byte of a malformed sequence gives its
    // own: two for the overlong pair, three for the surrogate, four for the form past U+10FFFF; a
    // lead byte cut short gives one '?' and a following ASCII byte is kept.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
}

TEST(Cp1251, Utf8LeftCountsCharactersNotBytes)
{
    std::string zh300;
    for (int i = 0; i < 300; ++i) zh300 += "\xD0\x96"; // Ж
    // 300 two-byte characters cut to 255 characters leave 510 bytes; a limit past the text's end
    // returns it whole, and a cut never splits a multi-byte character.
    const std::string cut = spectr::Utf8Left(zh300, 255);
    EXPECT_EQ(cut.size(), 255u * 2);
    EXPECT_EQ(spectr::Utf8Left("ab", 255), "ab");
    EXPECT_EQ(spectr::Utf8Left("a\xD0\x96" "b", 2), "a\xD0\x96");
}

} // namespace
