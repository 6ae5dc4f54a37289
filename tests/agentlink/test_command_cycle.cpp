#include "FakeAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

using agentlink::TCycleCommand;
using agentlink::TFormAgent;
using agentlink_test::WithCrc;

namespace {

// Requests of the cycle and the good replies the fake agent gives them.
const std::string ReqA = WithCrc("0111");
const std::string ReqB = WithCrc("010400000001");
const std::string ReqC = WithCrc("010400FF0001");
const std::map<std::string, std::string> Answers = {
    {ReqA, WithCrc("011103560131")},
    {ReqB, WithCrc("0104020007")},
    {ReqC, WithCrc("0104020008")},
};

class CommandCycleTest : public agentlink_test::AgentLinkTest {
protected:
    void SetUp() override {
        AgentLinkTest::SetUp();
        bus.setQueued(true);  // replies arrive after the send has returned, as on the session bus
        registerAgent();
        agent.answer = [](const std::string& req) -> std::optional<std::string> {
            auto it = Answers.find(req);
            if (it == Answers.end()) return std::nullopt;
            return it->second;
        };
    }

    static TCycleCommand command(const std::string& text, std::uint8_t mode, int executions = 1) {
        return TCycleCommand{text, mode, executions, 0};
    }

    // One tick of `interval` ms: which command index the agent was asked for ("-" for none),
    // or "N" when OnNoActiveCommands fired.
    std::string tick(int interval = 1000) {
        const std::size_t before = agent.requests.size();
        noActive_ = false;
        run(interval);
        if (noActive_) return "N";
        if (agent.requests.size() == before) return "-";
        const std::string& req = agent.requests.back();
        for (std::size_t i = 0; i < fa->Commands().size(); ++i)
            if (fa->Commands()[i].Text == req) return std::to_string(i);
        return "?";
    }
    std::string ticks(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? " " : "") + tick();
        return s;
    }
    void handleNoActive() {
        fa->OnNoActiveCommands = [this](TFormAgent*) { noActive_ = true; };
    }

    bool noActive_ = false;
};

} // namespace

TEST_F(CommandCycleTest, SelectionFollowsSendModesAndCounters) {
    struct Case {
        std::vector<std::pair<std::uint8_t, int>> commands;  // SendMode, Executions
        bool handler;
        const char* expected;
    };
    const Case cases[] = {
        // B runs out after two sends; the pass after the fifth send does not wrap back to A.
        {{{0, 1}, {1, 2}}, true, "0 1 0 1 0 N - -"},
        {{{0, 1}, {1, 2}}, false, "0 1 0 1 0 - 0 - 0"},
        {{{1, 0}}, true, "N - -"},
        {{{2, 1}}, true, "N - -"},
        {{{2, 1}}, false, "- - -"},
        {{{1, 1}, {0, 1}}, false, "0 1 1 1"},
        {{{1, 2}, {2, 1}, {1, 1}}, true, "0 2 0 N -"},
        {{{1, 2}, {2, 1}, {1, 1}}, false, "0 2 0 - - -"},
    };
    const std::string texts[] = {ReqA, ReqB, ReqC};
    for (const auto& c : cases) {
        fa->ClearCommands();
        fa->OnNoActiveCommands = nullptr;
        if (c.handler) handleNoActive();
        for (std::size_t i = 0; i < c.commands.size(); ++i)
            fa->AddCommand(command(texts[i], c.commands[i].first, c.commands[i].second));
        fa->SetCommandEnable(true);
        const int n = static_cast<int>(std::count(c.expected, c.expected + std::strlen(c.expected), ' ')) + 1;
        EXPECT_EQ(ticks(n), c.expected);
        if (c.handler) {
            EXPECT_FALSE(fa->CommandEnable());
            EXPECT_EQ(fa->CurentCommand(), static_cast<int>(c.commands.size()));
        }
    }
}

TEST_F(CommandCycleTest, RepliesCarryTheCommandIndexAndItsCounter) {
    EXPECT_EQ(fa->AddCommand(command(ReqA, 0, 3)), 0);
    EXPECT_EQ(fa->AddCommand(command(ReqB, 1, 2)), 1);
    EXPECT_EQ(fa->CurentCommand(), -1);
    EXPECT_FALSE(fa->Ready());
    fa->SetCommandEnable(true);
    EXPECT_EQ(ticks(4), "0 1 0 1");
    // SendMode 0 keeps the Counter the enabling gave it; SendMode 1 reports it after the decrement.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "send " + Answers.at(ReqA) + " cmd=0 ex=3 cnt=3",
                             "send " + Answers.at(ReqB) + " cmd=1 ex=2 cnt=1",
                             "send " + Answers.at(ReqA) + " cmd=0 ex=3 cnt=3",
                             "send " + Answers.at(ReqB) + " cmd=1 ex=2 cnt=0",
                         }));
}

TEST_F(CommandCycleTest, EnablingAnEmptyListOnlyReportsNoActiveCommands) {
    int events = 0;
    fa->OnNoActiveCommands = [&](TFormAgent*) { ++events; };
    fa->SetCommandEnable(true);
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(fa->CommandEnable());
    fa->OnNoActiveCommands = nullptr;
    fa->SetCommandEnable(true);
    EXPECT_FALSE(fa->CommandEnable());
    EXPECT_EQ(clock.activeTimers(), 0u);
}

TEST_F(CommandCycleTest, FirstSendComesOneIntervalAfterEnablingAndIntervalChangesRestartThePeriod) {
    fa->AddCommand(command(ReqA, 0));
    fa->SetCommandInterval(500);
    EXPECT_EQ(fa->CommandInterval(), 500);
    EXPECT_FALSE(fa->CommandEnable());  // a stopped cycle only takes the interval
    run(1000);
    EXPECT_TRUE(agent.requests.empty());

    agent.received.clear();
    fa->SetCommandEnable(true);  // at 1000
    run(700);
    fa->SetCommandInterval(1000);  // at 1700: next tick at 2700, not 2000
    run(1500);
    fa->SetCommandInterval(1000);  // at 3200, same value: still a fresh period, next at 4200
    run(1500);
    fa->SetCommandEnable(true);  // at 4700, already running: the period is kept, next at 5200
    run(600);
    std::vector<std::int64_t> at;
    for (const auto& r : agent.named("WM_VYSKSENDSTRING")) at.push_back(r.at);
    EXPECT_EQ(at, (std::vector<std::int64_t>{1500, 2700, 4200, 5200}));
}

TEST_F(CommandCycleTest, ReenablingResetsCountersAndReadiness) {
    fa->AddCommand(command(ReqB, 1, 1));
    agent.answer = nullptr;  // the request stays unanswered: no time-out
    fa->SetCommandEnable(true);
    EXPECT_EQ(ticks(3), "0 - -");
    EXPECT_FALSE(fa->Ready());
    fa->SetCommandEnable(true);  // outstanding or not, the cycle is ready again
    EXPECT_TRUE(fa->Ready());
    EXPECT_EQ(ticks(2), "0 -");
    // The late reply carries the command chosen last.
    agent.sendReply(fa->handle(), Answers.at(ReqB));
    bus.deliverQueued();
    EXPECT_EQ(log.lines.back(), "send " + Answers.at(ReqB) + " cmd=0 ex=1 cnt=0");
}

TEST_F(CommandCycleTest, EveryOutcomeMakesOnlyARunningCycleReady) {
    struct Case {
        const char* name;
        std::function<void()> outcome;
        bool readyInsideEvent;  // an agent error makes the cycle ready before OnError
    };
    bool readyInside = false;
    auto probe = [&](TFormAgent*) { readyInside = fa->Ready(); };
    fa->OnMBWrongCRC = probe;
    fa->OnMBError = [&](TFormAgent*, std::uint8_t, std::uint8_t, std::uint8_t) { readyInside = fa->Ready(); };
    fa->OnError = [&](TFormAgent*, std::uint8_t) { readyInside = fa->Ready(); };
    fa->OnSendString = [&](TFormAgent*, std::span<const std::uint8_t>, int, int, int) { readyInside = fa->Ready(); };
    const Case cases[] = {
        {"good reply", [&] { agent.sendReply(fa->handle(), Answers.at(ReqA)); }, false},
        {"wrong CRC", [&] { agent.sendReply(fa->handle(), "0111FFFF"); }, false},
        {"exception", [&] { agent.sendReply(fa->handle(), WithCrc("018101")); }, false},
        {"agent error", [&] { fromAgent("WM_VYSKERROR", 2, 0); }, true},
    };
    fa->AddCommand(command(ReqA, 0));
    agent.answer = nullptr;
    for (const auto& c : cases) {
        for (bool running : {true, false}) {
            fa->SetCommandEnable(true);
            run(1000);  // sends, now awaiting
            ASSERT_FALSE(fa->Ready()) << c.name;
            if (!running) fa->SetCommandEnable(false);
            readyInside = !c.readyInsideEvent;
            c.outcome();
            bus.deliverQueued();
            EXPECT_EQ(fa->Ready(), running) << c.name;
            if (running) {
                EXPECT_EQ(readyInside, c.readyInsideEvent) << c.name;
            }
        }
    }
}

TEST_F(CommandCycleTest, ReplyHandlerThatStopsOrRebuildsTheCycle) {
    fa->AddCommand(command(ReqA, 0));
    fa->OnSendString = [&](TFormAgent*, std::span<const std::uint8_t>, int, int, int) {
        fa->SetCommandEnable(false);
    };
    fa->SetCommandEnable(true);
    run(1000);
    EXPECT_FALSE(fa->Ready());
    EXPECT_FALSE(fa->CommandEnable());

    // The device's first answer: clear, two new commands, restart (the host's second stage).
    fa->OnSendString = [&](TFormAgent*, std::span<const std::uint8_t>, int, int, int) {
        fa->OnSendString = nullptr;
        fa->ClearCommands();
        fa->AddCommand(command(ReqB, 0));
        fa->AddCommand(command(ReqC, 0));
        fa->SetCommandInterval(1000);
        fa->SetCommandEnable(true);
    };
    fa->SetCommandEnable(true);
    run(1000);
    EXPECT_EQ(agent.requests.back(), ReqA);
    EXPECT_TRUE(fa->Ready());
    EXPECT_EQ(fa->CurentCommand(), -1);
    EXPECT_EQ(ticks(3), "0 1 0");
    EXPECT_EQ(agent.requests.back(), ReqB);
}

TEST_F(CommandCycleTest, ClearingWhileAwaitingStopsEverything) {
    fa->AddCommand(command(ReqA, 0));
    agent.answer = nullptr;
    fa->SetCommandEnable(true);
    EXPECT_EQ(tick(), "0");
    EXPECT_EQ(fa->CurentCommand(), 0);
    fa->ClearCommands();
    EXPECT_EQ(fa->CurentCommand(), -1);
    EXPECT_FALSE(fa->Ready());
    EXPECT_FALSE(fa->CommandEnable());
    // The late reply answers no command of ours now: dropped, and the stopped cycle stays
    // not ready.
    const std::size_t events = log.lines.size();
    agent.sendReply(fa->handle(), Answers.at(ReqA));
    bus.deliverQueued();
    EXPECT_EQ(log.lines.size(), events);
    EXPECT_EQ(fa->Ignored().Unrequested, 2u);  // its two chunks
    EXPECT_FALSE(fa->Ready());
    fa->AddCommand(command(ReqA, 0));
    fa->SetCommandEnable(true);
    EXPECT_TRUE(fa->Ready());
}

TEST_F(CommandCycleTest, ReplyAfterAFruitlessPassAnswersNothingAndIsDropped) {
    fa->AddCommand(command(ReqA, 1, 1));
    fa->SetCommandEnable(true);
    EXPECT_EQ(ticks(2), "0 -");
    EXPECT_EQ(fa->CurentCommand(), 1);
    const std::size_t events = log.lines.size();
    agent.sendReply(fa->handle(), Answers.at(ReqA));
    bus.deliverQueued();
    EXPECT_EQ(log.lines.size(), events);
}

TEST_F(CommandCycleTest, CommandAddedWhileRunningKeepsItsCounterUntilTheNextEnabling) {
    fa->AddCommand(command(ReqA, 0));
    fa->SetCommandEnable(true);
    EXPECT_EQ(tick(), "0");
    EXPECT_EQ(fa->AddCommand(TCycleCommand{ReqB, 1, 5, 1}), 1);
    EXPECT_EQ(ticks(4), "1 0 - 0");
    fa->SetCommandEnable(true);  // Counter := Executions
    EXPECT_EQ(ticks(4), "1 0 1 0");
}

TEST_F(CommandCycleTest, BadCommandTextFailsTheTickAndTheNextTickTriesTheFollowingCommand) {
    fa->AddCommand(command(ReqA, 0));
    fa->AddCommand(command("01G3", 0));
    fa->AddCommand(command("", 0));
    fa->AddCommand(command("01040000000G", 0));  // the first chunk goes out before the failure
    fa->AddCommand(command(ReqB, 0));
    fa->SetCommandEnable(true);
    EXPECT_EQ(tick(), "0");
    for (int i = 0; i < 3; ++i) {
        const std::size_t chunks = agent.named("WM_VYSKSENDSTRING").size();
        EXPECT_THROW(clock.advance(1000), spectr::EConvertError);
        bus.deliverQueued();
        EXPECT_EQ(agent.named("WM_VYSKSENDSTRING").size(), chunks + (i == 2 ? 1 : 0));
        EXPECT_TRUE(fa->Ready());
        EXPECT_TRUE(fa->CommandEnable());
        EXPECT_EQ(fa->CurentCommand(), i + 1);
    }
    EXPECT_EQ(tick(), "4");
    EXPECT_EQ(log.lines.back(), "send " + Answers.at(ReqB) + " cmd=4 ex=1 cnt=1");
}

// On Win32 SendMessage lets the agent's reply in while our send is still under way.
TEST_F(CommandCycleTest, ReplyDeliveredDuringTheSendKeepsTheCycleGoing) {
    bus.setQueued(false);
    std::vector<bool> sendingWhenReplied;
    fa->AddCommand(command(ReqA, 0));
    fa->AddCommand(command(ReqB, 0));
    bool inTick = false;
    fa->OnSendString = [&](TFormAgent*, std::span<const std::uint8_t>, int, int, int) {
        sendingWhenReplied.push_back(inTick);
    };
    fa->SetCommandEnable(true);
    std::string sent;
    for (int i = 0; i < 5; ++i) {
        inTick = true;
        const std::size_t before = agent.requests.size();
        clock.advance(1000);
        inTick = false;
        sent += agent.requests.size() > before ? (agent.requests.back() == ReqA ? "A" : "B") : "-";
    }
    EXPECT_EQ(sent, "ABABA");
    EXPECT_EQ(sendingWhenReplied, std::vector<bool>(5, true));
    EXPECT_TRUE(fa->Ready());
}

TEST_F(CommandCycleTest, ReplyDuringTheSendMayRebuildTheList) {
    bus.setQueued(false);
    const std::string longReq = WithCrc("01100000000408000100020003000400");  // 18 bytes: 5 chunks
    agent.answer = [&](const std::string& req) -> std::optional<std::string> {
        if (req == longReq) return WithCrc("0110000000");
        auto it = Answers.find(req);
        return it == Answers.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    fa->AddCommand(command(longReq, 0));
    fa->OnSendString = [&](TFormAgent*, std::span<const std::uint8_t>, int, int, int) {
        fa->OnSendString = nullptr;
        fa->ClearCommands();
        fa->AddCommand(command(ReqB, 0));
        fa->SetCommandEnable(true);
    };
    fa->SetCommandEnable(true);
    clock.advance(1000);
    EXPECT_EQ(agent.requests, (std::vector<std::string>{longReq}));
    EXPECT_TRUE(fa->Ready());
    clock.advance(1000);
    EXPECT_EQ(agent.requests.back(), ReqB);
}

// A request the agent neither answers nor fails (it no longer serves this window under its
// device number, or hangs) must not hold the cycle for good: after the agent's time-out, the
// reply's wire time and a margin the component says so, registers again and goes on.
TEST_F(CommandCycleTest, UnansweredRequestIsTakenAsLostAndTheLinkRegistersAgain) {
    int stalls = 0;
    std::vector<std::string> order;
    fa->OnStall = [&](TFormAgent*) {
        ++stalls;
        order.push_back("stall");
    };
    fa->OnRegistration = [&](TFormAgent*, int number, platform::WindowHandle) {
        order.push_back("registered " + std::to_string(number));
    };
    fa->SetBaudRate(115200);
    // 1000 ms of time-out, 99 ms for 1028 characters at 115200 baud, 5000 ms of margin.
    EXPECT_EQ(fa->StallTimeout(), 1000 + 99 + TFormAgent::StallMargin);
    fa->AddCommand(command(ReqA, 0));
    fa->SetCommandEnable(true);
    run(1000);
    ASSERT_EQ(agent.requests.size(), 1u);
    EXPECT_EQ(log.lines.size(), 1u); // answered

    agent.answer = nullptr; // from now on the agent says nothing at all
    run(1000);
    ASSERT_EQ(agent.requests.size(), 2u);
    const std::int64_t sent = agent.received.back().at;
    const std::size_t broadcasts = agent.named("WM_VYSKREGISTRATION").size();
    while (clock.now() < sent + fa->StallTimeout() - 50) run(50);
    EXPECT_EQ(stalls, 0);
    EXPECT_TRUE(fa->RequestOutstanding());
    EXPECT_EQ(agent.requests.size(), 2u); // one request outstanding at a time
    run(100);
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(fa->Stalls(), 1u);
    EXPECT_FALSE(fa->RequestOutstanding());
    ASSERT_EQ(agent.named("WM_VYSKREGISTRATION").size(), broadcasts + 1); // at once
    run(3000);
    EXPECT_EQ(agent.requests.size(), 2u) << "nothing is sent before the agent answers again";
    // While unanswered, the registration timer goes on broadcasting and reports error 5.
    EXPECT_GE(agent.named("WM_VYSKREGISTRATION").size(), broadcasts + 3);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "error 5"), log.lines.end());

    // The old number's late reply is nobody's answer; the agent answers the registration with
    // another number, and the cycle goes on with it.
    agent.sendReply(fa->handle(), Answers.at(ReqA));
    bus.deliverQueued();
    const std::size_t events = log.lines.size();
    agent.answer = [](const std::string& req) -> std::optional<std::string> { return Answers.at(req); };
    registerAgent(7);
    EXPECT_EQ(fa->DeviceNumber(), 7);
    run(1000);
    ASSERT_EQ(agent.requests.size(), 3u);
    EXPECT_EQ(agent.named("WM_VYSKSENDSTRING").back().wParam >> 24, 7u);
    ASSERT_EQ(log.lines.size(), events + 1);
    EXPECT_EQ(log.lines.back().rfind("send ", 0), 0u);
    EXPECT_EQ(order, (std::vector<std::string>{"stall", "registered 7"}));
    run(fa->StallTimeout() + 1000);
    EXPECT_EQ(stalls, 1); // answered requests are no loss
}

// A busy shared line: the agent answers each request 1300 ms after it was sent, so every
// other tick finds the last request outstanding. Without catch-up the next request waits for
// the tick after the reply; with it the missed tick is taken when the reply is in, and still
// never more than one request a tick.
TEST_F(CommandCycleTest, CatchUpTakesAMissedTickWhenTheReplyIsIn) {
    struct Case {
        bool catchUp;
        std::vector<std::int64_t> sendsAt;
    };
    const Case cases[] = {
        // Sent at 1000 (ticks from 0), answered at 2300; the tick at 2000 passed; next at 3000.
        {false, {1000, 3000, 5000, 7000}},
        // The tick at 2000 is kept and taken 1 ms after the reply at 2300, and so on.
        {true, {1000, 2301, 3602, 4903, 6204}},
    };
    for (const auto& c : cases) {
        fa->ClearCommands();
        fa->SetCatchUp(c.catchUp);
        fa->AddCommand(command(ReqA, 0));
        agent.answer = nullptr;
        agent.received.clear();
        const std::int64_t start = clock.now();
        std::vector<std::int64_t> pending; // reply due times
        fa->SetCommandEnable(true);
        std::size_t seen = 0;
        for (std::int64_t t = 0; t < 7000; ++t) {
            clock.advance(1);
            bus.deliverQueued();
            const auto sends = agent.named("WM_VYSKSENDSTRING");
            // A request is complete once its last chunk is in; ReqA is one chunk.
            for (; seen < sends.size(); ++seen) pending.push_back(clock.now() + 1300);
            if (!pending.empty() && clock.now() >= pending.front()) {
                pending.erase(pending.begin());
                agent.sendReply(fa->handle(), Answers.at(ReqA));
                bus.deliverQueued();
            }
        }
        std::vector<std::int64_t> at;
        for (const auto& r : agent.named("WM_VYSKSENDSTRING")) at.push_back(r.at - start);
        EXPECT_EQ(at, c.sendsAt) << (c.catchUp ? "catch-up" : "plain");
        // One request a tick at most: the ticks so far bound the requests.
        EXPECT_LE(at.size(), static_cast<std::size_t>(7000 / 1000));
    }
}

TEST_F(CommandCycleTest, CatchUpNeverSendsAfterTheCycleStopped) {
    fa->SetCatchUp(true);
    fa->AddCommand(command(ReqA, 0));
    agent.answer = nullptr;
    fa->SetCommandEnable(true);
    run(2000); // sent at 1000, the tick at 2000 found it outstanding
    ASSERT_EQ(agent.named("WM_VYSKSENDSTRING").size(), 1u);
    fa->SetCommandEnable(false);
    agent.sendReply(fa->handle(), Answers.at(ReqA));
    bus.deliverQueued();
    run(50);
    EXPECT_EQ(agent.named("WM_VYSKSENDSTRING").size(), 1u);
}
