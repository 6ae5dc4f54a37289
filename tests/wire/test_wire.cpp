// The protocol's shared pieces: the CRC tables and both byte orders, the hex codec, the
// length of a reply. Checked against the tests' own bitwise CRC, not against the tables.

#include "tests/support/ModbusReference.h"
#include "wire/Crc.h"
#include "wire/HexText.h"
#include "wire/ReplyLength.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Crc16Modbus;
using testsupport::WithCrc;

// Remainder of the single byte i with start value 0 (the definition of the tables).
std::uint16_t singleByteRemainder(std::uint8_t i) {
    // Bitwise CRC-16 with the reflected polynomial 0xA001: each of eight steps shifts right and
    // XORs 0xA001 when the dropped bit was 1. The test below expects the result's low byte in
    // kCrcHi and its high byte in kCrcLo.
    std::uint16_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    return crc;
}

} // namespace

// The first eight entries are pinned to fixed values, then all 256 are recomputed from
// singleByteRemainder. A table is checked both against listed numbers and against the definition.
TEST(WireCrc, TablesAreThePublishedOnes) {
    const std::uint8_t hiStart[] = {0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41};
    const std::uint8_t loStart[] = {0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(wire::kCrcHi[i], hiStart[i]) << i;
        EXPECT_EQ(wire::kCrcLo[i], loStart[i]) << i;
    }
    for (int i = 0; i < 256; ++i) {
        const std::uint16_t r = singleByteRemainder(static_cast<std::uint8_t>(i));
        EXPECT_EQ(wire::kCrcHi[i], r & 0xFF) << i;
        EXPECT_EQ(wire::kCrcLo[i], r >> 8) << i;
    }
}

TEST(WireCrc, ValueAndBothByteOrdersAgreeWithTheBitwiseReference) {
    const std::string check = "123456789";
    // "123456789" is the standard check input, whose CRC-16/MODBUS is 0x4B37. An empty input
    // returns the start value 0xFFFF unchanged.
    EXPECT_EQ(wire::crc16(Bytes(check.begin(), check.end())), 0x4B37);
    EXPECT_EQ(wire::crc16(Bytes{}), 0xFFFF);

    // The fixed seed keeps the 300 random bodies, of lengths 0 to 39 (n % 40), the same on every
    // run.
    std::mt19937 rng(7);
    for (int n = 0; n < 300; ++n) {
        Bytes body(static_cast<std::size_t>(n % 40));
        for (auto& b : body) b = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(wire::crc16(body), Crc16Modbus(body)) << n;
        for (bool highFirst : {false, true}) {
            Bytes framed = body;
            wire::appendCrc(framed, highFirst);
            ASSERT_EQ(framed, WithCrc(body, highFirst)) << n;
            // A frame passes in its own order; in the other only when both CRC bytes are equal.
            const bool same = framed[framed.size() - 1] == framed[framed.size() - 2];
            EXPECT_TRUE(highFirst ? wire::crcOkHighFirst(framed) : wire::crcOkLowFirst(framed)) << n;
            EXPECT_EQ(highFirst ? wire::crcOkLowFirst(framed) : wire::crcOkHighFirst(framed), same) << n;
            // Flipping the low bit of byte 0 breaks the frame; the test expects it not to pass in
            // both orders at once. The check is skipped for an empty body, where byte 0 is itself
            // a CRC byte.
            framed[0] ^= 0x01;
            if (!body.empty()) {
                EXPECT_FALSE(wire::crcOkLowFirst(framed) && wire::crcOkHighFirst(framed)) << n;
            }
        }
    }
    // Shorter than a CRC: never good.
    EXPECT_FALSE(wire::crcOkLowFirst(Bytes{0xFF}));
    EXPECT_FALSE(wire::crcOkHighFirst(Bytes{}));
}

TEST(WireHexText, ParseHexBytesTakesOnlyWholePairsOfHexDigits) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"", Bytes{}},
        {"00FFa5", Bytes{0x00, 0xFF, 0xA5}},
        {"0a0B", Bytes{0x0A, 0x0B}},
        {"010", std::nullopt},  // odd: no half byte, unlike the frame text of the link
        {"0G", std::nullopt},
        {"G0", std::nullopt},
        {"01 3", std::nullopt},
        {"-1", std::nullopt},
    };
    // ParseHexBytes gives nullopt unless the text is an even count of hex digits, of either case.
    // Empty text gives an empty vector, not nullopt.
    for (const Case& c : cases) EXPECT_EQ(wire::ParseHexBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(wire::BytesToHex(Bytes{0x24, 0x0A, 0xFF}), "240AFF");
    EXPECT_EQ(wire::HexToBytes("240aff"), (Bytes{0x24, 0x0A, 0xFF}));
}

// The length comes from the request's function and quantity. 257 registers give 3 + 514 + 2 = 519
// though the head's byte count reads 2, and 89 give 183. Report Slave ID is Known only once its
// byte count arrives (N = 5 gives 3 + 5 + 2 = 10); before that it is NotYet, 5. An exception reply
// (0x84) is 5 bytes.
TEST(WireReplyLength, ComesFromTheRequestNotTheWrappedByteCount) {
    using Kind = wire::ReplyLength::Kind;
    const Bytes spectrum = WithCrc({36, 0x04, 0x00, 0xFF, 0x01, 0x01}, false);
    const Bytes params = WithCrc({36, 0x04, 0x00, 0x00, 0x00, 0x59}, false);
    const Bytes probe = WithCrc({36, 0x11}, true);
    struct Case {
        const char* what;
        Bytes request, head;
        wire::ReplyLength length;
    };
    const Case cases[] = {
        {"spectrum, byte count 2", spectrum, {36, 0x04, 0x02}, {Kind::Known, 519}},
        {"parameters", params, {36, 0x04}, {Kind::Known, 183}},
        {"slave ID, N = 5", probe, {36, 0x11, 0x05}, {Kind::Known, 10}},
        {"slave ID before its byte count", probe, {36, 0x11}, {Kind::NotYet, 5}},
        {"exception", spectrum, {36, 0x84}, {Kind::Known, 5}},
        {"only the address", spectrum, {36}, {Kind::NotYet, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(wire::replyLength(c.request, c.head), c.length) << c.what;
}
