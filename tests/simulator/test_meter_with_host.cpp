// The simulated meter against the tool's own poll controller and agent link: request
// building, the probes, identification, CRC screening and parameter decoding of a link start,
// with a fake agent on the in-process bus that hands each request to the meter.

#include "agentlink/FormAgent.h"
#include "wire/HexText.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "polling/PollController.h"
#include "simulator/FlowMeter.h"
#include "tests/app/FakeMeter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;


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

    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent(bus);
    std::vector<int> answered; // CRC order of each answered request's probe, in order
    agent.meter = [&](const std::string& request) {
        const auto reply = meter.respond(wire::HexToBytes(request), 0.0);
        if (reply && (*reply)[1] == 0x11)
            answered.push_back(request == agent.requests.front() ? 1 : 0);
        return reply;
    };
    agentlink::TFormAgent link(bus, clock);
    link.SetCommandInterval(1000);
    link.SetEnableMBMonitoring(true);
    spectr::PollState state;
    spectr::PollController poll(link, state, [] { return 0.0; }, [] { return std::string("."); });
    link.OnRegistration = [&](agentlink::TFormAgent*, int, platform::WindowHandle h) {
        poll.Registration(h, spectr::StoredLink{}, false);
    };
    link.OnSendString = [&](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int command, int, int) {
        poll.Reply(r, command);
    };
    auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 10) {
            clock.advance(10);
            agent.pump();
        }
    };
    run(1000);
    poll.LinkStart();

    // The two probes, order 1 then order 0: the meter answers only the one in its order.
    run(1000);
    ASSERT_TRUE(state.Identified);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0], c.answeredProbe);
    EXPECT_EQ(link.CRCDirection(), c.answeredProbe);

    // Polling: both reads are answered and pass the screening with that order.
    run(2000);
    EXPECT_EQ(state.ReplyCount, 2);
    EXPECT_EQ(state.Snapshot.DataLen, 183u);
    EXPECT_DOUBLE_EQ(state.Params.MaxFreq, c.maxFreq);
    EXPECT_EQ(state.Params.SerialText, "12345");
    const double flow = std::strtod(state.Params.FlowText.c_str(), nullptr);
    EXPECT_GT(flow, 5.0) << state.Params.FlowText;
    EXPECT_LT(flow, 40.0) << state.Params.FlowText;

    // With the other order the meter's replies are screened out.
    link.SetCRCDirection(c.answeredProbe ^ 1);
    run(2000);
    EXPECT_EQ(state.ReplyCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Variants, MeterWithHost,
                         ::testing::Values(Case{sim::Variant::V01, 1, 2000.0}, Case{sim::Variant::V02, 1, 1800.0},
                                           Case{sim::Variant::V03, 0, 1800.0}, Case{sim::Variant::V04, 0, 1800.0}),
                         [](const auto& info) { return "V0" + std::to_string(static_cast<int>(info.param.variant)); });
