// The simulated meter against the tool's own request building, CRC check, identification
// table and parameter decoding: the conversation of a link start, without the agent.

#include "agentlink/FormAgent.h"
#include "polling/DecodeParams.h"
#include "polling/Identification.h"
#include "simulator/FlowMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string toHex(const Bytes& bytes)
{
    std::string s;
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

Bytes fromHex(const std::string& hex)
{
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return b;
}

// A request as the tool builds it: address and fixed part as hex, then "%4.4X" of CalcCRC.
Bytes hostRequest(std::uint8_t address, const std::string& fixed, std::uint8_t direction)
{
    char head[3];
    std::snprintf(head, sizeof head, "%2.2X", address);
    const std::string text = head + fixed;
    char crc[5];
    std::snprintf(crc, sizeof crc, "%4.4X", agentlink::TFormAgent::CalcCRC(text, "HEX", direction));
    return fromHex(text + crc);
}

// The tool's CRC check: the last four digits against CalcCRC of the digits before them.
bool hostCrcOk(const Bytes& reply, int crcDirection)
{
    const std::string hex = toHex(reply);
    const auto expected = agentlink::TFormAgent::CalcCRC(hex.substr(0, hex.size() - 4), "HEX",
                                                      static_cast<std::uint8_t>(crcDirection & 0xFF));
    return std::strtoul(hex.substr(hex.size() - 4).c_str(), nullptr, 16) == expected;
}

struct Case {
    sim::Variant variant;
    std::uint8_t answeredProbe; // the Direction of the probe the meter answers
    double maxFreq;
};

class MeterWithHost : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(MeterWithHost, LinkStartIdentifiesThenPollsWithTheRightCrcOrder)
{
    const Case& c = GetParam();
    sim::FlowMeterConfig config;
    config.variant = c.variant;
    sim::FlowMeter meter(config);

    // The two probes, order 1 then order 0: exactly one is answered.
    const auto first = meter.respond(hostRequest(36, "11", 1), 0.0);
    const auto second = meter.respond(hostRequest(36, "11", 0), 0.0);
    ASSERT_NE(first.has_value(), second.has_value());
    const Bytes& id = first ? *first : *second;
    EXPECT_EQ(first ? 1 : 0, c.answeredProbe);

    // The identification text picks the order of the probe that was answered.
    const std::size_t n = id[2];
    ASSERT_GE(id.size(), n + 5);
    const auto identity = spectr::LookupDevice(std::string(id.begin() + 5, id.begin() + 3 + n));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->CRCDirection, c.answeredProbe);
    EXPECT_TRUE(hostCrcOk(id, identity->CRCDirection));

    // Polling: both reads are answered and pass the screening only with that order.
    const auto spectrum = meter.respond(hostRequest(36, "0400FF0101", identity->CRCDirection), 1.0);
    const auto params = meter.respond(hostRequest(36, "0400000059", identity->CRCDirection), 1.0);
    ASSERT_TRUE(spectrum && params);
    EXPECT_EQ(spectrum->size(), 519u);
    EXPECT_EQ(params->size(), 183u);
    for (const Bytes* r : {&*spectrum, &*params}) {
        EXPECT_TRUE(hostCrcOk(*r, identity->CRCDirection));
        EXPECT_FALSE(hostCrcOk(*r, identity->CRCDirection ^ 1));
    }

    const auto decoded = spectr::DecodeParams(*params, identity->ClockFreq, 0.0, ".");
    EXPECT_DOUBLE_EQ(decoded.MaxFreq, c.maxFreq);
    EXPECT_EQ(decoded.SerialText, "12345");
    const double flow = std::strtod(decoded.FlowText.c_str(), nullptr);
    EXPECT_GT(flow, 5.0) << decoded.FlowText;
    EXPECT_LT(flow, 40.0) << decoded.FlowText;
}

INSTANTIATE_TEST_SUITE_P(Variants, MeterWithHost,
                         ::testing::Values(Case{sim::Variant::V01, 1, 2000.0}, Case{sim::Variant::V02, 1, 1800.0},
                                           Case{sim::Variant::V03, 0, 1800.0}, Case{sim::Variant::V04, 0, 1800.0}),
                         [](const auto& info) { return "V0" + std::to_string(static_cast<int>(info.param.variant)); });
