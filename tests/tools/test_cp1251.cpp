/*
 * Checks Cp1251ToUtf8 against the system's iconv for every byte from 0x80 to 0xFF. It also checks
 * that ASCII, an embedded NUL and empty input pass through unchanged.
 */
#include "tools/vy2/Cp1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

using namespace spectr;

namespace {

// The C library's own converter as the independent reference; empty when it rejects the byte.
std::string IconvCp1251(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    // The marker differs from "A", so the first test skips when iconv lacks this encoding.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "?unavailable";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv returns (size_t)-1 for a byte it cannot convert. The empty result then means rejected.
    if (rc == static_cast<std::size_t>(-1)) return {};
    return std::string(out, op);
}

} // namespace

TEST(Cp1251, EveryHighByteMatchesTheCLibrary) {
    if (IconvCp1251('A') != "A") GTEST_SKIP() << "no CP1251 in iconv here";
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string expected = IconvCp1251(static_cast<unsigned char>(b));
        if (expected.empty()) expected = "\xEF\xBF\xBD"; // unassigned (0x98): U+FFFD
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(b))), expected) << std::hex << b;
    }
}

TEST(Cp1251, AsciiPassesThroughAndTextsDecodeWhole) {
    // The explicit length 5 keeps the NUL and the byte after it.
    EXPECT_EQ(Cp1251ToUtf8(std::string("V01\0x", 5)), std::string("V01\0x", 5));
    EXPECT_EQ(Cp1251ToUtf8("\xC2\xDB\xD1\xCA \xB9" "1"), "ВЫСК №1");
    EXPECT_EQ(Cp1251ToUtf8(""), "");
}
