// The poll controller without a window: the agent link on the in-process bus, a fake agent
// with a meter behind it, the virtual clock, and a listener that writes down what it is told.
#include "polling/PollController.h"

#include "wire/HexText.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/app/FakeMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using spectr::PollController;
using spectr::PollState;
using spectr::StoredLink;
using testmeter::Meter;
using testmeter::Request;

namespace {

// Writes down every report, with the counters where they matter.
class Journal final : public spectr::PollListener {
public:
    explicit Journal(const PollState& state) : state_(state) {}
    std::vector<std::string> events;
    std::function<void()> onStored; // runs when a reply is stored (a failing log writer)

    void AgentRegistered(platform::WindowHandle) override { events.push_back("registered"); }
    void LinkStarted() override { events.push_back("started"); }
    void DeviceIdentified(std::string_view id) override { events.push_back("identified " + std::string(id)); }
    void IdentificationRefused(std::uint8_t code) override { events.push_back("refused " + std::to_string(code)); }
    void SpectrumShown(const spectr::TMeasureRecord&) override { events.push_back("spectrum"); }
    void ParametersDecoded(const spectr::DecodedParams& p) override { events.push_back("params " + p.FlowText); }
    void ReplyStored(const spectr::TMeasureRecord&) override {
        events.push_back("stored");
        if (onStored)
            onStored();
    }
    void SnapshotChanged() override { events.push_back("memo"); }
    void NoAnswerCounted() override { events.push_back("no answer"); }
    void LinkStopping() override {
        events.push_back("stopping " + std::to_string(state_.ErrorCount) + " of " +
                         std::to_string(state_.ErrorCount + state_.ReplyCount));
    }

private:
    const PollState& state_;
};

class PollControllerTest : public ::testing::Test {
protected:
    platform::InProcBus bus;
    platform::VirtualClock clock;
    std::unique_ptr<testmeter::FakeAgent> agent = std::make_unique<testmeter::FakeAgent>(bus);
    std::unique_ptr<agentlink::TFormAgent> link;
    PollState state;
    std::unique_ptr<PollController> poll;
    Journal journal{state};
    StoredLink stored;
    bool viewing = false;

    void SetUp() override { build(); }

    // The agent link as the main window sets it up, its events bound to the controller.
    void build() {
        poll.reset();
        link = std::make_unique<agentlink::TFormAgent>(bus, clock);
        link->SetCommandInterval(1000);
        link->SetCRCDirection(0);
        link->SetCommandEnable(false);
        link->SetEnableMBMonitoring(true);
        poll = std::make_unique<PollController>(*link, state, [] { return 45658.5; }, [] { return std::string(","); });
        poll->AddListener(journal);
        link->OnRegistration = [this](agentlink::TFormAgent*, int, platform::WindowHandle h) {
            poll->Registration(h, stored, viewing);
        };
        link->OnSendString = [this](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int c, int, int) {
            poll->Reply(r, c);
        };
        link->OnError = [this](agentlink::TFormAgent*, std::uint8_t t) { poll->Error(t); };
    }

    // A fresh controller, link and agent, as at program start.
    void restart() {
        state = PollState{};
        journal.events.clear();
        link.reset();
        agent = std::make_unique<testmeter::FakeAgent>(bus);
        build();
    }

    void run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            clock.advance(10);
            agent->pump();
        }
    }

    // The agent answers the next request of the cycle with an error instead of a reply: the link
    // takes errors only for a request it is waiting on.
    void answerNextRequestWithError(std::uint8_t type) { testmeter::answerNextRequestWithError(*agent, clock, type); }

    // Registration and a link start against `meter`, up to the identification.
    void startPolling(const Meter& meter = {}) {
        agent->meter = meter;
        run(1000);
        poll->LinkStart();
        run(500);
        ASSERT_TRUE(state.Identified);
        journal.events.clear();
    }
};

} // namespace

TEST_F(PollControllerTest, RegistrationSendsTheStoredLinkAndStartsOnlyWhenEnabledOrEmbeddedOutsideTheViewingMode) {
    struct Row {
        const char* what;
        bool enabled, embedded, viewing;
        bool starts;
    } const rows[] = {
        {"stored idle", false, false, false, false},
        {"stored enabled", true, false, false, true},
        {"embedded", false, true, false, true},
        {"enabled and embedded", true, true, false, true},
        {"enabled, viewing a log", true, false, true, false},
        {"embedded, viewing a log", false, true, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        stored = StoredLink{7, 19200, 17, r.enabled};
        viewing = r.viewing;
        state.Embedded = r.embedded;
        state.NetAddr = 5; // an embedded start's address from its command line
        agent->meter = Meter{.silent = true};
        run(1000);
        EXPECT_EQ(state.AgentWindow, agent->handle());
        ASSERT_FALSE(journal.events.empty());
        EXPECT_EQ(journal.events.front(), "registered");
        EXPECT_EQ(agent->baud, 19200u);
        // Port and address come from the command line in an embedded start.
        EXPECT_EQ(agent->port, r.embedded ? 0 : 7);
        EXPECT_EQ(state.NetAddr, r.embedded ? 5 : 17);
        EXPECT_EQ(link->CommandEnable(), r.starts);
        if (r.starts) {
            EXPECT_EQ(link->CommandInterval(), 500);
            ASSERT_EQ(link->Commands().size(), 2u);
            EXPECT_EQ(link->Commands()[0].Text, Request(state.NetAddr, "11", true));
            EXPECT_EQ(link->Commands()[1].Text, Request(state.NetAddr, "11", false));
        } else {
            EXPECT_TRUE(link->Commands().empty());
            run(3000);
            EXPECT_TRUE(agent->requests.empty());
        }
    }
}

TEST_F(PollControllerTest, TypicalRunProbesIdentifiesAndAlternatesTheTwoReads) {
    run(1000);
    poll->LinkStart();
    EXPECT_FALSE(link->EnableMBMonitoring());
    ASSERT_EQ(link->Commands().size(), 2u);
    EXPECT_EQ(link->CommandInterval(), 500);
    // The meter stays silent for the probes, so both are sent, in this order.
    agent->meter = Meter{.silent = true};
    run(1000);
    ASSERT_GE(agent->chunks.size(), 2u);
    EXPECT_EQ(agent->chunks[0], "2411BCDA");
    EXPECT_EQ(agent->chunks[1], "2411DABC");
    EXPECT_EQ(state.ErrorCount, 2); // both probes ended in error 2, counted while probing
    EXPECT_EQ(state.ReplyCount, 0);

    journal.events.clear();
    agent->meter = Meter{};
    run(500);
    EXPECT_TRUE(state.Identified);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"identified V03"}));
    EXPECT_EQ(state.ReplyCount, 0);  // the identification reply is not counted
    EXPECT_EQ(state.Snapshot.DeviceIdBytes(), "V03");
    EXPECT_EQ(state.Snapshot.Kind, 0); // nor stored
    EXPECT_TRUE(link->EnableMBMonitoring());
    EXPECT_EQ(link->CommandInterval(), 1000);
    const std::string spectrum = Request(36, "0400FF0101", false);
    const std::string params = Request(36, "0400000059", false);
    ASSERT_EQ(link->Commands().size(), 2u);
    EXPECT_EQ(link->Commands()[0].Text, spectrum);
    EXPECT_EQ(link->Commands()[1].Text, params);

    const std::size_t before = agent->requests.size();
    std::vector<int> kinds;
    for (int i = 0; i < 4; ++i) {
        run(1000);
        kinds.push_back(state.Snapshot.Kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{3, 1, 3, 1}));
    EXPECT_EQ(state.ReplyCount, 4);
    EXPECT_EQ(state.LastAddress, 36);
    EXPECT_EQ(state.Snapshot.Time, 45658.5);
    ASSERT_EQ(agent->requests.size(), before + 4);
    EXPECT_EQ(agent->requests[before], spectrum);
    EXPECT_EQ(agent->requests[before + 1], params);
    EXPECT_EQ(agent->requests[before + 2], spectrum);
    // Each reply is shown, then stored, then the memo follows; parameters use the user's
    // decimal separator.
    const std::vector<std::string> one{"spectrum", "stored", "memo", "params 12,500", "stored", "memo"};
    ASSERT_EQ(journal.events.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(journal.events.begin() + 1, journal.events.begin() + 7), one);
    // V03: 2 * 14745600 / (4 * (0 + 1) * 100) = 73728 Hz.
    EXPECT_DOUBLE_EQ(state.Params.MaxFreq, 73728.0);
    EXPECT_EQ(state.Params.SerialText, "4321");
}

TEST_F(PollControllerTest, IdentificationChoosesClockAndCrcOrder) {
    struct Row {
        const char* id;
        std::int32_t clock;
        int direction;
    } const rows[] = {
        {"V01", 20000000, 1},
        {"V02", 14745600, 1},
        {"V03", 14745600, 0},
        {"V04", 14745600, 0},
        {"V05", 20000000, 0},  // unknown: start values stay
        {"V01 ", 20000000, 0}, // the whole text counts
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        restart();
        const bool highFirst = r.direction == 1;
        startPolling(Meter{.id = r.id, .highFirst = highFirst});
        EXPECT_EQ(state.ClockFreq, r.clock);
        EXPECT_EQ(link->CRCDirection(), r.direction);
        EXPECT_EQ(link->Commands()[0].Text, Request(36, "0400FF0101", highFirst));
        // Replies with the meter's CRC order pass the screening.
        run(2000);
        EXPECT_EQ(state.ReplyCount, 2);
    }
}

// While probing only a Report Slave ID reply whose CRC holds in a probed order identifies
// the meter: a late reply of an earlier request or a damaged one is passed over.
TEST_F(PollControllerTest, IdentificationTakesOnlyAGoodReportSlaveIdReply) {
    auto badCrc = testmeter::SlaveIdReply(36, "V01", true);
    badCrc.back() ^= 0x01;
    struct Row {
        const char* what;
        std::vector<std::uint8_t> reply;
        std::vector<std::string> events; // an exception reply is told as a refusal
    } const rows[] = {
        {"late spectrum reply",
         testmeter::RegistersReply(36, testmeter::SpectrumRegisters([](int) { return std::uint16_t{9}; }), false), {}},
        {"late parameter reply", testmeter::RegistersReply(36, testmeter::ParamRegisters(), false), {}},
        {"damaged CRC", badCrc, {}},
        {"exception reply", testmeter::WithCrc({36, 0x91, 0x01}, true), {"refused 1", "refused 1"}},
        {"too short for a CRC", {0x11}, {}},
        {"nothing", {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        poll->Reply(r.reply, 0);
        poll->Reply(r.reply, 1);
        EXPECT_FALSE(state.Identified);
        EXPECT_EQ(state.Snapshot.DeviceIdBytes(), "");
        EXPECT_EQ(journal.events, r.events);
        poll->Reply(testmeter::SlaveIdReply(36, "V01", true), 1);
        EXPECT_TRUE(state.Identified);
        EXPECT_EQ(state.Snapshot.DeviceIdBytes(), "V01");
        EXPECT_EQ(state.ClockFreq, 20000000);
    }
}

TEST_F(PollControllerTest, LinkStartWhilePollingReturnsToProbingAndKeepsTheCounters) {
    startPolling();
    run(2000);
    answerNextRequestWithError(2);
    answerNextRequestWithError(3); // other types are not counted
    ASSERT_EQ(state.ReplyCount, 2);
    ASSERT_EQ(state.ErrorCount, 1);
    poll->LinkStart();
    EXPECT_FALSE(state.Identified);
    EXPECT_FALSE(link->EnableMBMonitoring());
    EXPECT_EQ(link->CommandInterval(), 500);
    EXPECT_EQ(link->Commands()[0].Text, "2411BCDA");
    EXPECT_EQ(state.ReplyCount, 2);
    EXPECT_EQ(state.ErrorCount, 1);
    run(500);
    EXPECT_TRUE(state.Identified);
}

TEST_F(PollControllerTest, LinkStopReportsTheRunsCountsThenClearsThem) {
    startPolling();
    run(3000);
    answerNextRequestWithError(2);
    journal.events.clear();
    poll->LinkStop();
    EXPECT_EQ(journal.events, (std::vector<std::string>{"stopping 1 of 4"}));
    EXPECT_FALSE(link->CommandEnable());
    EXPECT_EQ(state.ReplyCount, 0);
    EXPECT_EQ(state.ErrorCount, 0);
    EXPECT_TRUE(state.Identified);
    EXPECT_EQ(link->Commands().size(), 2u); // the command list is left as it was
}

TEST_F(PollControllerTest, AppliedLinkSettingsIdentifyAgainOnlyWhenARunningLinkMoved) {
    struct Row {
        const char* what;
        std::uint8_t port, addr;
        bool running;
        bool again;
    } const rows[] = {
        {"same port and address", 1, 36, true, false},
        {"other address", 1, 17, true, true},
        {"other port", 4, 36, true, true},
        {"stopped link", 4, 17, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        startPolling();
        if (!r.running)
            poll->LinkStop();
        link->SetPort(r.port);
        state.NetAddr = r.addr;
        poll->LinkSettingsApplied();
        EXPECT_EQ(state.Identified, !r.again);
        EXPECT_EQ(link->CommandEnable(), r.running);
        if (r.again) {
            EXPECT_EQ(link->Commands()[0].Text, Request(r.addr, "11", true));
        }
    }
}

TEST_F(PollControllerTest, ARegisterReplyLongerThanTheRecordIsStoredCutTo606Bytes) {
    startPolling();
    // 348 registers: 3 + 696 + 2 = 701 bytes, more than Data holds.
    std::vector<std::uint16_t> regs(348);
    for (std::size_t i = 0; i < regs.size(); ++i)
        regs[i] = static_cast<std::uint16_t>(i * 3);
    agent->meter = [&](const std::string&) { return testmeter::RegistersReply(36, regs, false); };
    run(1000);
    ASSERT_EQ(state.ReplyCount, 1);
    EXPECT_EQ(state.Snapshot.DataLen, 606);
    const auto frame = testmeter::RegistersReply(36, regs, false);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 606, state.Snapshot.Data.begin()));
}

// A failed log write ends the handling of that reply (no memo refresh); the next reply is
// handled as usual.
TEST_F(PollControllerTest, AListenerThatFailsEndsThatReplysHandlingOnly) {
    startPolling();
    journal.onStored = [] { throw std::runtime_error("disk full"); };
    EXPECT_THROW(poll->Reply(testmeter::RegistersReply(36, testmeter::SpectrumRegisters([](int k) { return std::uint16_t(k); }), false), 0),
                 std::runtime_error);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"spectrum", "stored"}));
    journal.onStored = nullptr;
    journal.events.clear();
    poll->Reply(testmeter::RegistersReply(36, testmeter::ParamRegisters(), false), 1);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"params 12,500", "stored", "memo"}));
    EXPECT_EQ(state.ReplyCount, 2);
}

// A record of a loaded file takes the live replies' way to the screen, but is neither counted
// nor stored for the log, and brings its own identification along.
TEST_F(PollControllerTest, AShownRecordIsDrawnOrDecodedButNotCountedNorLogged) {
    state.ClockFreq = 14745600;
    spectr::TMeasureRecord params;
    params.Kind = spectr::kKindParams;
    params.SetDeviceId("R1");
    params.SetData(testmeter::RegistersReply(36, testmeter::ParamRegisters(), false));
    poll->ShowRecord(params);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"params 12,500", "memo"}));
    EXPECT_EQ(state.Snapshot, params);
    EXPECT_DOUBLE_EQ(state.Params.MaxFreq, 73728.0);

    spectr::TMeasureRecord spectrum = params;
    spectrum.Kind = spectr::kKindSpectrum;
    spectrum.SetDeviceId("R2");
    journal.events.clear();
    poll->ShowRecord(spectrum);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"spectrum", "memo"}));
    EXPECT_EQ(state.Snapshot.DeviceIdBytes(), "R2");

    spectr::TMeasureRecord other = params;
    other.Kind = 7;
    journal.events.clear();
    poll->ShowRecord(other);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"memo"}));
    EXPECT_EQ(state.ReplyCount, 0);
}

// A probe refused with a Modbus exception is told, in either CRC order; a damaged refusal or
// one for another function is passed over as any stray reply is. The probes go on at their
// pace either way.
TEST_F(PollControllerTest, ARefusedProbeIsToldAndTheProbesGoOn) {
    const struct Case {
        std::vector<std::uint8_t> reply;
        const char* told; // nullptr: nothing
    } cases[] = {
        {testmeter::WithCrc({36, 0x91, 0x01}, false), "refused 1"},
        {testmeter::WithCrc({36, 0x91, 0x04}, true), "refused 4"},
        {testmeter::WithCrc({36, 0x84, 0x02}, false), nullptr},
        {{36, 0x91, 0x01, 0x00, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wire::BytesToHex(c.reply));
        restart();
        agent->meter = [reply = c.reply](const std::string&) { return std::optional<std::vector<std::uint8_t>>(reply); };
        run(1000);
        poll->LinkStart();
        journal.events.clear();
        const std::size_t sent = agent->requests.size();
        run(2000);
        EXPECT_FALSE(state.Identified);
        EXPECT_EQ(agent->requests.size() - sent, 4u);
        const std::vector<std::string> expected = c.told ? std::vector<std::string>(4, c.told) : std::vector<std::string>{};
        EXPECT_EQ(journal.events, expected);
    }
}

// A spectrum record of a loaded file comes with the parameter record before it, decoded with
// the clock of the meter named in that record; with none before it, with no values.
TEST_F(PollControllerTest, AShownSpectrumRecordComesWithTheParameterRecordBeforeIt) {
    spectr::TMeasureRecord params;
    params.Kind = spectr::kKindParams;
    params.SetDeviceId("V02");
    params.SetData(testmeter::RegistersReply(36, testmeter::ParamRegisters(), false));
    spectr::TMeasureRecord spectrum = params;
    spectrum.Kind = spectr::kKindSpectrum;
    spectrum.SetDeviceId("V01");
    poll->ShowRecord(spectrum, [&] { return std::optional<spectr::TMeasureRecord>(params); });
    EXPECT_EQ(journal.events, (std::vector<std::string>{"params 12,500", "spectrum", "memo"}));
    EXPECT_DOUBLE_EQ(state.Params.MaxFreq, 73728.0); // the V02's clock, not the live 20 MHz
    EXPECT_EQ(state.ClockFreq, 20000000);
    EXPECT_EQ(state.Snapshot, spectrum);

    journal.events.clear();
    poll->ShowRecord(spectrum, [] { return std::optional<spectr::TMeasureRecord>(); });
    EXPECT_EQ(journal.events, (std::vector<std::string>{"spectrum", "memo"}));
    EXPECT_EQ(state.Params.FlowText, "");
    EXPECT_DOUBLE_EQ(state.Params.MaxFreq, 73728.0); // the frequency scale stays
}
