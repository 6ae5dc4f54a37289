// The simulated flow meter's answers, byte for byte, checked with a CRC written here.

#include "simulator/FlowMeter.h"
#include "ModbusTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace simtest;
using sim::FlowMeter;
using sim::FlowMeterConfig;
using sim::Variant;

namespace {

// Sets only address, variant and seed; the defaults of 36 and 1 match the address every request in
// this file goes to, so a call with only a variant gives a meter that answers.
FlowMeterConfig configFor(Variant v, std::uint8_t address = 36, std::uint32_t seed = 1)
{
    FlowMeterConfig c;
    c.address = address;
    c.variant = v;
    c.seed = seed;
    return c;
}

// One row per variant: the text the meter must identify with and the figures the host derives from
// it, used as the test parameter and in the FlowMeterFacts loop.
struct VariantCase {
    Variant variant;
    const char* text;
    bool highFirst;          // CRC order of its frames
    std::uint32_t clockHz;   // the host's clock table for this identification text
    double maxFreqHz;        // F1 from R56/R57 with that clock
};

// V01 is the 20 MHz meter; the others run at 14.7456 MHz. V01/V02 send the CRC high byte
// first, V03/V04 in standard Modbus order.
const VariantCase kVariants[] = {
    {Variant::V01, "V01", true, 20000000, 2000.0},
    {Variant::V02, "V02", true, 14745600, 1800.0},
    {Variant::V03, "V03", false, 14745600, 1800.0},
    {Variant::V04, "V04", false, 14745600, 1800.0},
};

// The parameter fixture; INSTANTIATE_TEST_SUITE_P below runs every TEST_P once per kVariants row.
class PerVariant : public ::testing::TestWithParam<VariantCase> {};

} // namespace

TEST(ModbusCrc, TestHelperMatchesPublishedValues)
{
    // The catalogue check value of CRC-16/MODBUS, and 01 03 00 00 00 01 -> 84 0A on the wire.
    const std::string check = "123456789";
    // The helper must give 0x4B37 for "123456789" before any reply in this file is judged by it.
    EXPECT_EQ(Crc16Modbus(Bytes(check.begin(), check.end())), 0x4B37);
    // With false (low byte first), the CRC 0x0A84 of this read request goes on the wire as 84 0A.
    EXPECT_EQ(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, false), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

TEST_P(PerVariant, ReportSlaveIdCarriesTheTextInTheVariantsCrcOrder)
{
    const VariantCase& c = GetParam();
    FlowMeter meter(configFor(c.variant));
    // The request is built in the variant's own CRC order; the next test shows the other order
    // gets no reply.
    const auto reply = meter.respond(reportSlaveId(36, c.highFirst), 0.0);
    ASSERT_TRUE(reply);
    // address, 0x11, N = 5, slave ID, run indicator, "V0x" (N - 2 = 3 bytes), CRC
    ASSERT_EQ(reply->size(), 10u);
    EXPECT_EQ((*reply)[0], 36);
    EXPECT_EQ((*reply)[1], 0x11);
    EXPECT_EQ((*reply)[2], 5);
    // Bytes 5..7 hold the text, after address, function, count, slave ID and run indicator; bytes
    // 8..9 are the CRC.
    EXPECT_EQ(std::string(reply->begin() + 5, reply->begin() + 8), c.text);
    // The reply must check in the variant's order and fail in the other, so a swapped reply cannot
    // pass by chance.
    EXPECT_TRUE(crcMatches(*reply, c.highFirst));
    EXPECT_FALSE(crcMatches(*reply, !c.highFirst));
}

TEST_P(PerVariant, RequestWithTheOtherCrcOrderIsIgnored)
{
    const VariantCase& c = GetParam();
    FlowMeter meter(configFor(c.variant));
    // A correct frame in the wrong CRC order is ignored just like a damaged one, for a slave ID
    // request and a spectrum read alike.
    EXPECT_FALSE(meter.respond(reportSlaveId(36, !c.highFirst), 0.0));
    EXPECT_FALSE(meter.respond(readInputRegisters(36, 0x00FF, 257, !c.highFirst), 0.0));
}

TEST_P(PerVariant, LenientMeterTakesEitherOrderButRepliesInItsOwn)
{
    const VariantCase& c = GetParam();
    FlowMeterConfig config = configFor(c.variant);
    config.acceptEitherCrcOrder = true;
    FlowMeter meter(config);
    // Whichever order the request uses, the reply keeps the variant's order.
    for (bool requestHighFirst : {true, false}) {
        const auto reply = meter.respond(reportSlaveId(36, requestHighFirst), 0.0);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(crcMatches(*reply, c.highFirst));
    }
    Bytes bad = reportSlaveId(36, c.highFirst);
    // Byte 2 is the first CRC byte of the four-byte request, so flipping its low bit breaks the
    // CRC read either way.
    bad[2] ^= 0x01;
    EXPECT_FALSE(meter.respond(bad, 0.0)) << "a CRC wrong in both orders is still ignored";
}

TEST_P(PerVariant, RegisterRepliesHaveTheirFullLengthAndWrappedByteCount)
{
    const VariantCase& c = GetParam();
    FlowMeter meter(configFor(c.variant));

    // 257 registers from 0x00FF reach 0x01FF, the whole spectrum.
    const auto spectrum = meter.respond(readInputRegisters(36, 0x00FF, 257, c.highFirst), 1.0);
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->size(), 519u); // 3 + 257 x 2 + 2
    EXPECT_EQ((*spectrum)[0], 36);
    EXPECT_EQ((*spectrum)[1], 0x04);
    // 257 × 2 = 514 data bytes do not fit a one-byte count, so only the low byte is sent; a reader
    // must go by the requested quantity, not this byte.
    EXPECT_EQ((*spectrum)[2], 2); // 514 & 0xFF
    EXPECT_TRUE(crcMatches(*spectrum, c.highFirst));

    // 89 registers from 0 are the whole parameter block, R0..R88.
    const auto params = meter.respond(readInputRegisters(36, 0x0000, 89, c.highFirst), 1.0);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->size(), 183u); // 3 + 89 x 2 + 2
    // 89 × 2 = 178 fits in one byte, so here the count is exact.
    EXPECT_EQ((*params)[2], 178);
    EXPECT_TRUE(crcMatches(*params, c.highFirst));
}

// Decoded the way the tool decodes a parameter block, the values make sense for the
// variant: the clock from the identification table and R56/R57 give the documented upper
// frequency, and the live values lie in the meter's range.
TEST_P(PerVariant, ParameterBlockDecodesToSensibleValues)
{
    const VariantCase& c = GetParam();
    FlowMeter meter(configFor(c.variant));
    const auto reply = meter.respond(readInputRegisters(36, 0x0000, 89, c.highFirst), 12.5);
    ASSERT_TRUE(reply);
    const Bytes& r = *reply;

    EXPECT_EQ(reg(r, 2), 12345);       // serial number
    EXPECT_EQ(reg(r, 3), 0);           // MaxFreq is F1
    // For V01 this needs (R56 + 1) × R57 = 2 × 20000000 / (4 × 2000) = 5000; for the 14.7456 MHz
    // variants, 2 × 14745600 / (4 × 1800) = 4096.
    const double f1 = (2.0 * c.clockHz) / (4.0 * (reg(r, 56) + 1) * reg(r, 57));
    // F2 uses R58 in place of R57, so F1 / 2 needs R58 = 2 × R57.
    const double f2 = (2.0 * c.clockHz) / (4.0 * (reg(r, 56) + 1) * reg(r, 58));
    EXPECT_DOUBLE_EQ(f1, c.maxFreqHz);
    EXPECT_DOUBLE_EQ(f2, c.maxFreqHz / 2);
    EXPECT_DOUBLE_EQ(FlowMeter::maxFreqHz(c.variant), c.maxFreqHz);

    // R85 holds the whole part and R84 the fraction in 65536ths; R85 = 12 with R84 = 32768 gives
    // 12.5.
    const double flow = reg(r, 85) + reg(r, 84) / 65536.0;
    // R87 is a share of F1 with 32768 as 100 %, so 327.68 counts make one percent; 16384 reads as
    // 50 %.
    const double percent = reg(r, 87) / 327.68;
    EXPECT_GT(flow, 5.0);
    EXPECT_LT(flow, 40.0);
    EXPECT_GT(percent, 10.0);
    EXPECT_LT(percent, 90.0);
    // R88 is the value the spectrum test below compares with the highest spectrum point.
    EXPECT_GT(reg(r, 88), 1000);
}

// Each instance is named by the variant text, e.g. Variants/PerVariant.X/V03.
INSTANTIATE_TEST_SUITE_P(Variants, PerVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.text); });

TEST(FlowMeterFacts, IdentificationClockAndCrcOrderPerVariant)
{
    // The static per-variant facts must match the table without a meter being built.
    for (const VariantCase& c : kVariants) {
        EXPECT_EQ(FlowMeter::identification(c.variant), c.text);
        EXPECT_EQ(FlowMeter::clockFreqHz(c.variant), c.clockHz) << c.text;
        EXPECT_EQ(FlowMeter::crcHighByteFirst(c.variant), c.highFirst) << c.text;
    }
}

TEST(FlowMeterExceptions, UnsupportedRequestsGetTheRightCode)
{
    struct Case {
        const char* what;
        Bytes body; // without CRC
        std::uint8_t code;
    };
    // Codes are the Modbus exceptions: 0x01 illegal function, 0x02 illegal data address, 0x03
    // illegal data value. The parameters are R0..R88 and the spectrum R255..R511, so 0x59 falls in
    // the gap, 0x50 + 176 runs up to 0xFF, and 0x100 + 257 ends past 0x1FF. Quantity 258 (0x0102)
    // draws code 3 even from the valid start 0x00FF.
    const Case cases[] = {
        {"read holding registers", {36, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x01},
        {"write single register", {36, 0x06, 0x00, 0x01, 0x00, 0x02}, 0x01},
        {"function with bit 7 set", {36, 0x84, 0x00, 0x00}, 0x01},
        {"gap between the blocks", {36, 0x04, 0x00, 0x59, 0x00, 0x01}, 0x02},
        {"parameters one too many", {36, 0x04, 0x00, 0x00, 0x00, 0x5A}, 0x02},
        {"across both blocks", {36, 0x04, 0x00, 0x50, 0x00, 0xB0}, 0x02},
        {"spectrum past its end", {36, 0x04, 0x01, 0x00, 0x01, 0x01}, 0x02},
        {"beyond the map", {36, 0x04, 0xFF, 0xFF, 0x00, 0x01}, 0x02},
        {"quantity zero", {36, 0x04, 0x00, 0x00, 0x00, 0x00}, 0x03},
        {"quantity above 257", {36, 0x04, 0x00, 0xFF, 0x01, 0x02}, 0x03},
        {"read registers too short", {36, 0x04, 0x00, 0x00, 0x59}, 0x03},
        {"slave ID with data", {36, 0x11, 0x00}, 0x03},
    };
    for (const Case& c : cases) {
        // A fresh V03 meter per case, with low-byte-first CRC, so no case depends on an earlier
        // one.
        FlowMeter meter(configFor(Variant::V03));
        const auto reply = meter.respond(WithCrc(c.body, false), 0.0);
        ASSERT_TRUE(reply) << c.what;
        // An exception reply is five bytes: address, function, code and CRC.
        ASSERT_EQ(reply->size(), 5u) << c.what;
        EXPECT_EQ((*reply)[0], 36) << c.what;
        // The function is echoed with bit 7 set; for 0x84, which has it already, the expectation
        // stays 0x84.
        EXPECT_EQ((*reply)[1], c.body[1] | 0x80) << c.what;
        EXPECT_EQ((*reply)[2], c.code) << c.what;
        EXPECT_TRUE(crcMatches(*reply, false)) << c.what;
    }
}

TEST(FlowMeterSilence, BadFramesAndOtherAddressesGetNoAnswer)
{
    Bytes badCrc = readInputRegisters(36, 0x00FF, 257, false);
    // Byte 7 is the last CRC byte of the 8-byte request.
    badCrc[7] ^= 0x01;
    Bytes flippedBody = readInputRegisters(36, 0x0000, 89, false);
    // Byte 3 is the low byte of the start address, so the CRC no longer fits the body.
    flippedBody[3] ^= 0x10;
    // Broadcast address 0 gets no reply; a foreign address stays silent even with a function that
    // would draw an exception at 36; three bytes and none are too short for a frame.
    const struct {
        const char* what;
        Bytes request;
    } cases[] = {
        {"wrong CRC", badCrc},
        {"damaged body", flippedBody},
        {"another address", readInputRegisters(37, 0x0000, 89, false)},
        {"broadcast", readInputRegisters(0, 0x0000, 89, false)},
        {"another address, unknown function", WithCrc({35, 0x03, 0, 0, 0, 1}, false)},
        {"three bytes", {36, 0x11, 0x00}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        FlowMeter meter(configFor(Variant::V03));
        EXPECT_FALSE(meter.respond(c.request, 0.0)) << c.what;
    }
}

TEST(FlowMeterAddress, AnswersAtItsConfiguredAddressOnly)
{
    FlowMeter meter(configFor(Variant::V04, 5));
    // Set to address 5, the meter ignores 36, which every other test uses.
    EXPECT_FALSE(meter.respond(reportSlaveId(36, false), 0.0));
    const auto reply = meter.respond(reportSlaveId(5, false), 0.0);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 5);
}

// What the plot shows: the peak lies where R87 says, its height is about R88, and it moves
// with the flow.
TEST(FlowMeterSpectrum, PeakAgreesWithTheParametersAndFollowsTheFlow)
{
    FlowMeter meter(configFor(Variant::V03, 36, 7));
    struct Sample {
        double flow;
        int peak;
    };
    std::vector<Sample> samples;
    // Readings every 7.3 s from 0 to 299.3, 42 in all, each taking parameters and spectrum at the
    // same moment.
    for (double t = 0; t < 300; t += 7.3) {
        const auto params = meter.respond(readInputRegisters(36, 0, 89, false), t);
        const auto spectrum = meter.respond(readInputRegisters(36, 0x00FF, 257, false), t);
        ASSERT_TRUE(params && spectrum);
        // Points 1..255 are registers 2..256 of the reply.
        int peak = 1;
        std::uint16_t top = 0;
        // Only points 1..255 are searched for the highest.
        for (int k = 1; k <= 255; ++k) {
            const std::uint16_t v = reg(*spectrum, static_cast<std::size_t>(k));
            EXPECT_GT(v, 0) << "a live floor under every point, t=" << t;
            if (v > top) {
                top = v;
                peak = k;
            }
        }
        const double percent = reg(*params, 87) / 327.68;
        // Percent maps onto 0..255; 40 % expects point 102, give or take 2.
        EXPECT_NEAR(peak, percent / 100.0 * 255.0, 2.0) << "t=" << t;
        // The highest point must lie within 10 % of R88.
        EXPECT_NEAR(top, reg(*params, 88), 0.1 * reg(*params, 88)) << "t=" << t;
        samples.push_back({reg(*params, 85) + reg(*params, 84) / 65536.0, peak});
    }
    double lowest = samples.front().flow, highest = lowest;
    for (const Sample& a : samples) {
        lowest = std::min(lowest, a.flow);
        highest = std::max(highest, a.flow);
        // Every pair whose flows differ by more than 1.0 must put the higher flow's peak higher,
        // so the peak follows the flow pair by pair, not only on average.
        for (const Sample& b : samples) {
            if (a.flow > b.flow + 1.0) {
                EXPECT_GT(a.peak, b.peak) << a.flow << " vs " << b.flow;
            }
        }
    }
    EXPECT_GT(highest - lowest, 5.0) << "the flow should wander over five minutes";
}

TEST(FlowMeterSpectrum, SeedsGiveDifferentButRepeatableMeters)
{
    const Bytes request = readInputRegisters(36, 0x00FF, 257, false);
    // a and b share seed 1; c has seed 2.
    FlowMeter a(configFor(Variant::V03, 36, 1)), b(configFor(Variant::V03, 36, 1)), c(configFor(Variant::V03, 36, 2));
    const auto ra = a.respond(request, 3.0), rb = b.respond(request, 3.0), rc = c.respond(request, 3.0);
    EXPECT_EQ(ra, rb);
    EXPECT_NE(ra, rc);
    // The same meter read again at the same moment differs, so each read draws new noise from
    // state kept between calls.
    EXPECT_NE(a.respond(request, 3.0), ra) << "noise: the same moment twice is not the same picture";
}

TEST(FlowMeterRegisters, PartialReadsMatchTheBlock)
{
    FlowMeter meter(configFor(Variant::V02));
    const auto block = meter.inputRegisters(0, 89, 4.0);
    const auto part = meter.inputRegisters(0, 10, 4.0);
    ASSERT_TRUE(block && part);
    // R0..R9 hold no live values, so two reads agree.
    EXPECT_TRUE(std::equal(part->begin(), part->end(), block->begin()));
    // 0x0059 is the gap after R88; 0x01FF is the last spectrum register and 0x0200 lies one past
    // it.
    EXPECT_FALSE(meter.inputRegisters(0x0059, 1, 0.0));
    EXPECT_TRUE(meter.inputRegisters(0x01FF, 1, 0.0));
    EXPECT_FALSE(meter.inputRegisters(0x0200, 1, 0.0));
}

TEST(FlowMeterFaults, RatesFollowTheProbabilitiesOnAFixedSeed)
{
    // Each share is checked within 0.03 of its expected value over 4000 requests at seed 42.
    constexpr int kRequests = 4000;
    struct Case {
        const char* what;
        sim::Faults faults;
        double silent, badCrc, busy; // expected shares
    };
    // The case names pair the first three Faults fields with dropping, corrupting the CRC and
    // answering with an exception; the fourth, the delay, stays 0.
    const Case cases[] = {
        {"none", {}, 0.0, 0.0, 0.0},
        {"drop", {0.25, 0.0, 0.0, 0}, 0.25, 0.0, 0.0},
        {"corrupt", {0.0, 0.3, 0.0, 0}, 0.0, 0.3, 0.0},
        {"exception", {0.0, 0.0, 0.2, 0}, 0.0, 0.0, 0.2},
        {"all", {0.1, 0.1, 0.1, 0}, 0.1, 0.09, 0.09}, // the last two among the 90 % answered
        {"always drop", {1.0, 0.0, 0.0, 0}, 1.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        FlowMeterConfig config = configFor(Variant::V03, 36, 42);
        config.faults = c.faults;
        FlowMeter meter(config);
        int silent = 0, badCrc = 0, busy = 0;
        for (int i = 0; i < kRequests; ++i) {
            // Every request is a valid low-first slave ID request 0.5 s after the last, so any
            // deviation comes from the faults.
            const auto reply = meter.respond(reportSlaveId(36, false), i * 0.5);
            if (!reply) {
                ++silent;
            } else if (!crcMatches(*reply, false)) {
                EXPECT_FALSE(crcMatches(*reply, true)) << c.what << ": wrong in both orders";
                ++badCrc;
            } else if ((*reply)[1] == 0x91) {
                EXPECT_EQ((*reply)[2], 0x06) << c.what;
                ++busy;
            }
        }
        EXPECT_NEAR(silent / double(kRequests), c.silent, 0.03) << c.what;
        EXPECT_NEAR(badCrc / double(kRequests), c.badCrc, 0.03) << c.what;
        EXPECT_NEAR(busy / double(kRequests), c.busy, 0.03) << c.what;
    }
}

TEST(FlowMeterFaults, ExtraDelayStaysWithinTheLimit)
{
    FlowMeterConfig config = configFor(Variant::V01, 36, 3);
    // 50 ms is the upper bound of the extra delay drawn per reply.
    config.faults.delayMs = 50;
    FlowMeter meter(config);
    double sum = 0;
    int most = 0, least = 50;
    constexpr int kRequests = 2000;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(meter.respond(reportSlaveId(36, true), 0.0));
        const int d = meter.lastExtraDelayMs();
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 50);
        sum += d;
        most = std::max(most, d);
        least = std::min(least, d);
    }
    // 2000 draws from 0..50 must average near 25 and reach both ends.
    EXPECT_NEAR(sum / kRequests, 25.0, 3.0);
    EXPECT_EQ(most, 50);
    EXPECT_EQ(least, 0);
    // Silence resets it: nothing was sent, nothing to hold back.
    EXPECT_FALSE(meter.respond(reportSlaveId(36, false), 0.0));
    EXPECT_EQ(meter.lastExtraDelayMs(), 0);
}

TEST(FlowMeterWire, WireTimeAtTenBitsACharacter)
{
    // 8 + 519 bytes at 115200 baud: 5270 bits = 45.75 ms; 8 bytes at 9600: 8.33 ms.
    EXPECT_NEAR(FlowMeter::wireTimeMs(527, 115200), 45.747, 0.001);
    EXPECT_NEAR(FlowMeter::wireTimeMs(8, 9600), 8.333, 0.001);
    // Zero bytes gives 0, and zero baud also gives 0 instead of dividing by zero.
    EXPECT_EQ(FlowMeter::wireTimeMs(0, 9600), 0.0);
    EXPECT_EQ(FlowMeter::wireTimeMs(100, 0), 0.0);
}
