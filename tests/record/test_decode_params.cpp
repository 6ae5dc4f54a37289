/*
 * Checks how a parameter reply decodes into display texts and a maximum frequency. It also checks
 * the three-decimal formatter with a separator chosen by the caller, and the lookup of a device by
 * its identification text. Each table row builds a reply from register numbers and values with
 * ParamReply. The row passes that reply with a clock, the previous MaxFreq and a separator, then
 * compares the results. Short, cut and overlong replies check how registers past the end of the
 * reply or past R88 are treated.
 */
#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "tests/record/RecordFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace spectr;
using fixtures::ParamReply;

namespace {

// One decoding case: the registers to set (all others stay zero), the clock and previous MaxFreq
// passed in, and the expected flow text, percent text and MaxFreq.
struct Row {
    const char* name;
    std::map<int, std::uint16_t> regs;
    std::int32_t clock;
    double previousMaxFreq;
    const char* flow;
    const char* freqPercent;
    double maxFreq;
};

} // namespace

TEST(DecodeParams, ExamplesGiveTheExpectedTextsAndMaxFreq) {
    // The rows trace as follows. Flow is R85 + R84/65536, so 12 + 0.5 gives 12.500. Percent is R87
    // * 100 / 32768, so 16384 gives 50 and 65535 gives 199.997. With R3 0, MaxFreq is 2 * clock /
    // (4 * (R56 + 1) * R57), so 40000000 / 400 = 100000. R3 1 or 2 puts R58 in place of R57
    // (40000000 / 200 = 200000). A zero divisor gives 0, and R3 3 or 65535 keeps the previous
    // MaxFreq.
    const Row rows[] = {
        {"flow 12 + 32768/65536", {{85, 12}, {84, 32768}}, 20000000, 0, "12.500", "0.000", 0},
        {"100 percent", {{87, 32768}}, 20000000, 0, "0.000", "100.000", 0},
        {"50 percent", {{87, 16384}}, 20000000, 0, "0.000", "50.000", 0},
        {"largest percent", {{87, 65535}}, 20000000, 0, "0.000", "199.997", 0},
        {"F1: 40000000 / 400", {{3, 0}, {56, 0}, {57, 100}}, 20000000, 7, "0.000", "0.000",
         100000},
        {"R3 0 with R57 0", {{3, 0}, {57, 0}, {58, 100}}, 20000000, 7, "0.000", "0.000", 0},
        {"R3 1 takes F2", {{3, 1}, {57, 100}, {58, 50}}, 20000000, 7, "0.000", "0.000", 200000},
        {"R3 2 takes F2", {{3, 2}, {57, 0}, {58, 50}}, 20000000, 7, "0.000", "0.000", 200000},
        {"R3 1 with R58 0", {{3, 1}, {57, 100}, {58, 0}}, 20000000, 7, "0.000", "0.000", 0},
        {"R56 is a common factor", {{3, 0}, {56, 1}, {57, 100}}, 20000000, 0, "0.000", "0.000",
         50000},
        {"14.7456 MHz clock", {{3, 0}, {56, 0}, {57, 100}}, 14745600, 0, "0.000", "0.000", 73728},
        {"R3 3 keeps MaxFreq", {{3, 3}, {57, 100}, {58, 50}, {85, 1}}, 20000000, 1234.5, "1.000",
         "0.000", 1234.5},
        {"R3 65535 keeps MaxFreq", {{3, 65535}, {87, 32768}}, 20000000, 99, "0.000", "100.000",
         99},
        // 4 * 65536 * 65535 = 17179607040 does not fit 32 bits; wrapped it would be -262144
        // and give a negative frequency.
        {"large divisor", {{3, 0}, {56, 65535}, {57, 65535}}, 20000000, 0, "0.000", "0.000",
         40000000.0 / 17179607040.0},
    };
    for (const auto& row : rows) {
        const DecodedParams p = DecodeParams(ParamReply(row.regs), row.clock, row.previousMaxFreq, ".");
        EXPECT_EQ(p.FlowText, row.flow) << row.name;
        EXPECT_EQ(p.FreqPercentText, row.freqPercent) << row.name;
        EXPECT_DOUBLE_EQ(p.MaxFreq, row.maxFreq) << row.name;
    }
}

// Register 2 feeds SerialText and register 88 feeds AmplitudeText; 32768 and 65535 show both are
// read unsigned, not as negative 16-bit values.
TEST(DecodeParams, SerialAndAmplitudeAreUnsignedDecimals) {
    struct IntRow {
        std::uint16_t value;
        const char* text;
    } rows[] = {{0, "0"}, {36, "36"}, {32768, "32768"}, {65535, "65535"}};
    for (const auto& row : rows) {
        const auto p = DecodeParams(ParamReply({{2, row.value}, {88, row.value}}), 20000000, 0, ".");
        EXPECT_EQ(p.SerialText, row.text);
        EXPECT_EQ(p.AmplitudeText, row.text);
    }
}

// Same registers as the first and 50 percent rows; only the separator differs, so it alone decides
// between point and comma.
TEST(DecodeParams, DecimalSeparatorComesFromTheCaller) {
    const auto p = DecodeParams(ParamReply({{85, 12}, {84, 32768}, {87, 16384}}), 20000000, 0, ",");
    EXPECT_EQ(p.FlowText, "12,500");
    EXPECT_EQ(p.FreqPercentText, "50,000");
}

TEST(DecodeParams, ShortReplyCountsMissingRegistersAsZero) {
    // Bytes 0..8: address, function, count, R0, R1, R2. R2 = 0x0102 = 258; R3 would need
    // bytes 9 and 10, so it is 0 and MaxFreq becomes F1 = 0 (R57 missing).
    const std::vector<std::uint8_t> reply{36, 4, 178, 0xAA, 0xAA, 0xBB, 0xBB, 0x01, 0x02};
    const auto p = DecodeParams(reply, 20000000, 555, ".");
    EXPECT_EQ(p.SerialText, "258");
    EXPECT_EQ(p.FlowText, "0.000");
    EXPECT_EQ(p.AmplitudeText, "0");
    EXPECT_EQ(p.MaxFreq, 0.0);

    // A reply cut in the middle of a register keeps its high byte: R3 = 0x0100 here, which
    // keeps the previous MaxFreq.
    std::vector<std::uint8_t> half = reply;
    half.push_back(0x01);
    EXPECT_EQ(DecodeParams(half, 20000000, 555, ".").MaxFreq, 555);

    // An empty reply has no registers, so every one reads as zero: R3 0 selects the first formula
    // and R57 0 makes MaxFreq 0 instead of keeping 555.
    const auto empty = DecodeParams({}, 20000000, 555, ".");
    EXPECT_EQ(empty.SerialText, "0");
    EXPECT_EQ(empty.MaxFreq, 0.0);
}

// Register 88 is the last one decoded; four extra bytes near the end of the reply must leave its
// value 5 unchanged.
TEST(DecodeParams, RegistersAfterTheEightyNinthAreIgnored) {
    auto reply = ParamReply({{88, 5}});
    reply.insert(reply.end() - 2, {0xFF, 0xFF, 0xFF, 0xFF}); // R89, R90 in a longer reply
    EXPECT_EQ(DecodeParams(reply, 20000000, 0, ".").AmplitudeText, "5");
}

// The expected texts show rounding to three places, no thousands grouping, no leading padding, and
// a minus sign kept for negative values.
TEST(FormatFixed3, ThreeDecimalsWithoutGroupingOrPadding) {
    struct Row {
        double value;
        const char* sep;
        const char* text;
    } rows[] = {
        {0.0, ".", "0.000"},         {498.43260188087774, ",", "498,433"},
        {1031.3479623824, ".", "1031.348"}, {1234567.0, ".", "1234567.000"},
        {-2.5, ".", "-2.500"},       {0.0005, ".", "0.001"}, // 0.0005 is stored a little above
    };
    for (const auto& row : rows) EXPECT_EQ(FormatFixed3(row.value, row.sep), row.text);
}

// Only V01 to V04 are known, each with its own clock and CRC direction. A trailing space, a NUL
// inside the view's length, lower case and an empty text all fail, so the match is byte-exact over
// the whole view.
TEST(Identification, OnlyTheFourTextsAreRecognised) {
    struct Row {
        std::string_view id;
        bool known;
        std::int32_t clock;
        std::uint8_t direction;
    } rows[] = {
        {"V01", true, 20000000, 1},
        {"V02", true, 14745600, 1},
        {"V03", true, 14745600, 0},
        {"V04", true, 14745600, 0},
        {"V01 ", false, 0, 0},
        {std::string_view("V01\0", 4), false, 0, 0},
        {"v01", false, 0, 0},
        {"V05", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& row : rows) {
        const auto dev = LookupDevice(row.id);
        ASSERT_EQ(dev.has_value(), row.known) << row.id;
        if (dev) {
            EXPECT_EQ(dev->ClockFreq, row.clock);
            EXPECT_EQ(dev->CRCDirection, row.direction);
        }
    }
}
