/*
 * Checks TFormAgent::CalcCRC, the Modbus CRC of a string read either as hex digit pairs or as raw
 * characters, against fixed values, against the test helper Crc16Modbus on random frames, and for
 * its handling of odd lengths, unknown modes and bad hex digits. Direction 1 returns the register
 * value as computed, and any other direction swaps its two bytes.
 */
#include "FakeAgent.h"
#include "agentlink/FormAgent.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

using agentlink::TFormAgent;
using agentlink_test::Crc16Modbus;

struct CrcCase {
    const char* input;
    const char* mode;
    std::uint8_t direction;
    std::uint16_t expected;
};

TEST(ModBusCRC, CalcCRCKnownValues) {
    // The mode name is matched without regard to case, and an unrecognised mode yields 0; empty
    // input leaves the initial 0xFFFF, which reads the same when swapped.
    const CrcCase cases[] = {
        {"010300000001", "HEX", 1, 0x0A84},
        {"010300000001", "HEX", 0, 0x840A},
        {"010300000001", "hex", 1, 0x0A84},
        {"010300000001", "Hex", 2, 0x840A},   // every Direction but 1 swaps
        {"123456789", "SYMB", 1, 0x4B37},     // the catalogue check value
        {"123456789", "SYMB", 0, 0x374B},
        {"abc", "SYMB", 1, 0x5749},
        {"abc", "symb", 0, 0x4957},
        {"abc", "SYMB", 2, 0x4957},
        {"", "HEX", 1, 0xFFFF},
        {"", "HEX", 0, 0xFFFF},
        {"", "SYMB", 0, 0xFFFF},
        {"0", "HEX", 1, 0xFFFF},              // one digit: no byte at all
        {"abc", "", 1, 0},
        {"abc", "BIN", 1, 0},
        {"010300000001", "HEXX", 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFormAgent::CalcCRC(c.input, c.mode, c.direction), c.expected)
            << c.input << " " << c.mode << " " << int(c.direction);
}

TEST(ModBusCRC, OddHexLengthRoundsTheByteCountHalfToEven) {
    struct Case {
        const char* input;
        std::vector<std::uint8_t> bytes;
    };
    // The byte count is half the digit count rounded half to even: 5 digits give 2.5, rounded to
    // 2, so the fifth digit is dropped; 7 digits give 3.5, rounded to 4, so the seventh digit
    // becomes the byte 0x0F.
    const Case cases[] = {
        {"01030", {0x01, 0x03}},                 // 2.5 → 2: the fifth digit is left out
        {"010300F", {0x01, 0x03, 0x00, 0x0F}},   // 3.5 → 4: the seventh digit alone is a byte
        {"0a0B", {0x0A, 0x0B}},                  // either case
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFormAgent::CalcCRC(c.input, "HEX", 1), Crc16Modbus(c.bytes)) << c.input;
}

TEST(ModBusCRC, AgreesWithBitwiseReferenceOnRandomFrames) {
    // A fixed seed keeps the 300 frames, each 0 to 63 bytes long, the same on every run.
    std::mt19937 rng(12345);
    for (int n = 0; n < 300; ++n) {
        std::vector<std::uint8_t> bytes(rng() % 64);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::uint16_t ref = Crc16Modbus(bytes);
        const std::string hex = wire::BytesToHex(bytes);
        ASSERT_EQ(TFormAgent::CalcCRC(hex, "HEX", 1), ref) << hex;
        ASSERT_EQ(TFormAgent::CalcCRC(hex, "HEX", 0), static_cast<std::uint16_t>((ref >> 8) | (ref << 8))) << hex;
        const std::string symb(bytes.begin(), bytes.end());
        ASSERT_EQ(TFormAgent::CalcCRC(symb, "SYMB", 1), ref) << hex;
    }
}

TEST(ModBusCRC, NonHexPairIsAConversionError) {
    struct Case {
        const char* input;
        const char* message;
    };
    // Each hex pair is converted on its own, and the error text quotes the pair that fails, so
    // "0x03" fails on "0x" and "-1" fails as a whole pair.
    const Case cases[] = {
        {"01G3", "'G3' is not a valid integer value."},
        {"0x03", "'0x' is not a valid integer value."},
        {"01 3", "' 3' is not a valid integer value."},
        {"-1", "'-1' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        try {
            TFormAgent::CalcCRC(c.input, "HEX", 0);
            ADD_FAILURE() << c.input << " was accepted";
        } catch (const spectr::EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // SYMB takes any character.
    EXPECT_NO_THROW(TFormAgent::CalcCRC("G3 -", "SYMB", 0));
}
