// The agent link against another program of the same user on the bus: it must not be able
// to take the link over, point it at nowhere, or feed it replies nobody asked for.
#include "FakeAgent.h"

#include <gtest/gtest.h>

using agentlink::TFormAgent;
using agentlink_test::AgentLinkTest;
using agentlink_test::FakeAgent;
using agentlink_test::WithCrc;
using platform::WindowHandle;

namespace {

class HostilePeerTest : public AgentLinkTest {
protected:
    FakeAgent intruder{bus, clock};
    std::vector<WindowHandle> registrations;

    void SetUp() override {
        AgentLinkTest::SetUp();
        fa->OnRegistration = [this](TFormAgent*, int, WindowHandle h) { registrations.push_back(h); };
    }
    platform::MessageId id(const char* name) { return bus.registerMessage(name); }
    // A registration answer as the intruder sends it.
    void intruderAnswers(std::uint32_t lParam, bool asBroadcast) {
        if (asBroadcast)
            bus.broadcast(intruder.handle(), id("WM_VYSKINIT"), 0x09000000, lParam);
        else
            bus.send(intruder.handle(), fa->handle(), id("WM_VYSKINIT"), 0x09000000, lParam);
    }
    std::size_t broadcasts() const { return agent.named("WM_VYSKREGISTRATION").size(); }
};

TEST_F(HostilePeerTest, RegisteredAgentCannotBeTakenOverBySendOrBroadcast) {
    registerAgent(1);
    for (bool asBroadcast : {false, true}) {
        intruderAnswers(intruder.handle(), asBroadcast);
        EXPECT_EQ(fa->AgentHandle(), agent.handle()) << asBroadcast;
        EXPECT_EQ(fa->DeviceNumber(), 1);
    }
    EXPECT_EQ(registrations, std::vector<WindowHandle>{agent.handle()});
    EXPECT_EQ(fa->Ignored().ForeignRegistrations, 2u);
    // The port settings and requests still go to the agent, none to the intruder.
    fa->SetBaudRate(19200);
    awaitReply();
    EXPECT_TRUE(intruder.named("WM_VYSKINIT").empty());
    EXPECT_TRUE(intruder.requests.empty());
    EXPECT_EQ(agent.requests.size(), 1u);
    // The agent itself may answer again (it hands out a new device number).
    registerAgent(4);
    EXPECT_EQ(fa->DeviceNumber(), 4);
}

TEST_F(HostilePeerTest, RegistrationAnswerNamingNoWindowOrAnotherWindowIsIgnored) {
    struct Case {
        const char* what;
        bool senderKnown;
        std::uint32_t lParam;  // 0: none; 1: a third window; 2: the sender's own
        bool taken;
    };
    const Case cases[] = {
        {"handle 0, sender known", true, 0, false},
        {"handle 0, sender unknown (Win32)", false, 0, false},
        {"a third window", true, 1, false},
        {"a third window, sender unknown: the sender cannot be checked", false, 1, true},
        {"the sender's own window", true, 2, true},
    };
    for (const Case& c : cases) {
        platform::InProcBus b;
        platform::VirtualClock k;
        b.setSenderKnown(c.senderKnown);
        FakeAgent a(b, k), third(b, k);
        TFormAgent link(b, k);
        const WindowHandle named = c.lParam == 0 ? 0 : c.lParam == 1 ? third.handle() : a.handle();
        b.send(a.handle(), link.handle(), b.registerMessage("WM_VYSKINIT"), 0x01000000, named);
        EXPECT_EQ(link.AgentHandle(), c.taken ? named : 0u) << c.what;
        EXPECT_EQ(link.Ignored().BadRegistrations, c.taken ? 0u : 1u) << c.what;
        // Not taken: still searching, so the next tick broadcasts again.
        const std::size_t before = a.named("WM_VYSKREGISTRATION").size();
        k.advance(1000);
        EXPECT_EQ(a.named("WM_VYSKREGISTRATION").size() - before, c.taken ? 0u : 1u) << c.what;
    }
}

TEST_F(HostilePeerTest, WhenTheAgentsWindowGoesTheLinkSearchesAgainAsAtStart) {
    auto dying = std::make_unique<FakeAgent>(bus, clock);
    std::vector<int> errors;
    fa->OnError = [&](TFormAgent*, std::uint8_t e) { errors.push_back(e); };
    run(1000);  // the first broadcast
    bus.send(dying->handle(), fa->handle(), id("WM_VYSKINIT"), 0x01000000, dying->handle());
    ASSERT_EQ(fa->AgentHandle(), dying->handle());
    fa->SetEnableMBMonitoring(false);
    awaitReply();
    bus.send(dying->handle(), fa->handle(), id("WM_VYSKSENDSTRING"), 0x01020000, 0xAAAAAAAA);
    ASSERT_FALSE(fa->ReceivedText().empty());
    // While it lives, nobody else is taken.
    intruderAnswers(intruder.handle(), false);
    EXPECT_EQ(fa->AgentHandle(), dying->handle());

    dying.reset();  // the bus reports its window gone
    EXPECT_EQ(fa->AgentHandle(), 0u);
    EXPECT_FALSE(fa->RequestOutstanding());
    EXPECT_TRUE(fa->ReceivedText().empty()) << "half a reply of the dead agent is dropped";
    // Replies from a window that is no agent are not heard while searching.
    intruder.sendReply(fa->handle(), "FFFF");
    EXPECT_TRUE(log.requests.empty());
    // As at start: one second later a broadcast, from the second tick on error 5 first.
    const std::size_t before = broadcasts();
    errors.clear();
    run(1000);
    EXPECT_EQ(broadcasts() - before, 1u);
    EXPECT_TRUE(errors.empty());
    run(1000);
    EXPECT_EQ(broadcasts() - before, 2u);
    EXPECT_EQ(errors, std::vector<int>{5});
    // A new agent is accepted now, and from then on it alone is heard.
    registerAgent(2);
    EXPECT_EQ(fa->AgentHandle(), agent.handle());
    EXPECT_EQ(registrations.back(), agent.handle());
    const std::size_t afterRegistration = broadcasts();
    run(3000);
    EXPECT_EQ(broadcasts(), afterRegistration) << "registered: the broadcasts stop";
}

TEST_F(HostilePeerTest, RepliesAndErrorsThatAnswerNoRequestAreDroppedAndCounted) {
    std::vector<int> errors;
    fa->OnError = [&](TFormAgent*, std::uint8_t e) { errors.push_back(e); };
    registerAgent();
    // Nothing asked yet: 300 made-up replies and an error reach nothing.
    for (int i = 0; i < 300; ++i) agent.sendReply(fa->handle(), WithCrc("2411035630310000"));
    fromAgent("WM_VYSKERROR", 2, 0);
    EXPECT_TRUE(log.requests.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fa->Ignored().Unrequested, 300u * 3 + 1) << "counted by message: 3 chunks a reply";

    // One request: exactly one reply is taken, the duplicate after it is not.
    awaitReply();
    agent.sendReply(fa->handle(), WithCrc("2411035630310000"));
    agent.sendReply(fa->handle(), WithCrc("2411035630320000"));
    fromAgent("WM_VYSKERROR", 2, 0);
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(wire::BytesToHex(log.requests[0]), WithCrc("2411035630310000"));
    EXPECT_TRUE(errors.empty());

    // An error ends a request as a reply does; the reply after it answers nothing.
    awaitReply();
    fromAgent("WM_VYSKERROR", 2, 0);
    agent.sendReply(fa->handle(), WithCrc("2411035630330000"));
    EXPECT_EQ(errors, std::vector<int>{2});
    EXPECT_EQ(log.requests.size(), 1u);

    // A stopped cycle awaits nothing: a late reply is dropped, not recorded.
    awaitReply();
    fa->SetCommandEnable(false);
    agent.sendReply(fa->handle(), WithCrc("2411035630340000"));
    EXPECT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(fa->Ignored().Unrequested, 901u + 3 + 1 + 3 + 3);
}

TEST_F(HostilePeerTest, ForeignTrafficNeverReachesTheEvents) {
    registerAgent();
    awaitReply();
    // A flood from another window, fixed and varying contents, while a request is on its way.
    for (std::uint32_t i = 0; i < 1000; ++i) {
        bus.send(intruder.handle(), fa->handle(), id("WM_VYSKSENDSTRING"), 0x01010000, i);
        bus.send(intruder.handle(), fa->handle(), id("WM_VYSKERROR"), 2, 0);
        bus.send(intruder.handle(), fa->handle(), id("WM_VYSKINIT"), 0x00020100 | (i & 0xFF), 110);
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(fa->ReceivedText().empty());
    EXPECT_EQ(fa->Ignored().ForeignMessages, 3000u);
    EXPECT_TRUE(fa->RequestOutstanding()) << "the real reply is still awaited";
    agent.sendReply(fa->handle(), WithCrc("2411035630310000"));
    EXPECT_EQ(log.requests.size(), 1u);
}

} // namespace
