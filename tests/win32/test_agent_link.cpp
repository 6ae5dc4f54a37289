// TFormAgent on the Win32 transport against win32-test-agent.exe in another process: the
// registration broadcast, port list and settings, the command cycle's requests and their
// screened replies, values with the top bit set, re-entrant replies and agent errors.
//
// The agent simulates flow meter V03 (address 36, standard Modbus CRC order, low byte first)
// on port 203; ports 1 and 2 cannot be opened. Requests carry CRC-16/MODBUS worked out by hand
// (and cross-checked with an independent implementation), low byte first:
//   24 11                      Report Slave ID                     CRC BC DA -> "2411DABC"
//   24 04 00 FF 01 01          read 257 input registers from 0x00FF CRC 5F07 -> "...075F"
//   24 04 00 00 00 59          read 89 input registers from 0x0000  CRC 0537 -> "...3705"
//   24 03 00 00 00 FF          read holding registers (not served)  CRC BF02 -> "...02BF"
//   25 04 00 00 00 59          the parameter block of address 37    CRC D436 -> "...36D4"
//   24 04 00 00 80 00          a quantity of 0x8000 (refused)       CRC FF96 -> "...96FF"
#include "ChildProcess.h"

#include "agentlink/FormAgent.h"
#include "platform/win32/Win32Bus.h"
#include "platform/win32/Win32TimerService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace platform;
using agentlink::TCycleCommand;
using agentlink::TFormAgent;

namespace {

constexpr int kLimitMs = 10000;  // only ever reached when something is broken

const std::string kReportSlaveId = "2411DABC";
const std::string kSpectrum = "240400FF0101075F";
const std::string kParams = "2404000000593705";
const std::string kHolding = "2403000000FF02BF";
const std::string kOtherAddress = "25040000005936D4";

struct AgentInfo {
    WindowHandle window = 0;
    MessageId init = 0, sendString = 0, registration = 0, error = 0;
};

struct Reply {
    int command;
    std::vector<std::uint8_t> bytes;
    bool duringSend;
};

struct MBError {
    int adress, func, code;
};

// Marks the time spent inside the cycle's sends, so a reply can tell whether it came
// re-entrantly (while SendMessage was still waiting for the agent).
class ProbedAgent : public TFormAgent {
public:
    using TFormAgent::TFormAgent;
    bool sending = false;

protected:
    void SendCurrentCommand() override {
        sending = true;
        TFormAgent::SendCurrentCommand();
        sending = false;
    }
};

class AgentLinkOnWin32 : public testing::Test {
protected:
    ~AgentLinkOnWin32() override { agentProcess_.stop(); }

    void startAgent(const std::vector<std::string>& args) {
        std::string line = agentProcess_.start(wintest::siblingPath("win32-test-agent.exe"), args);
        int n = std::sscanf(line.c_str(), "ready %x %x %x %x %x", &info_.window, &info_.init,
                            &info_.sendString, &info_.registration, &info_.error);
        ASSERT_EQ(n, 5) << line;
    }

    // Creates the component, which starts its registration broadcasts, and waits for the
    // agent's port settings report that follows the registration.
    void registerLink(std::uint8_t port) {
        link_ = std::make_unique<ProbedAgent>(bus_, timers_);
        link_->OnRegistration = [this, port](TFormAgent*, int device, WindowHandle agent) {
            registrations_.push_back({device, agent});
            // What the poll controller does here: rate and port travel before the requests.
            link_->SetBaudRate(19200);
            link_->SetPort(port);
        };
        link_->OnPortSettingsRefreshed = [this](TFormAgent*) { ++settingsReports_; };
        link_->OnError = [this](TFormAgent*, std::uint8_t type) { ++errors_[type]; };
        link_->OnSendString = [this](TFormAgent*, std::span<const std::uint8_t> bytes, int command, int, int) {
            replies_.push_back({command, {bytes.begin(), bytes.end()}, link_->sending});
        };
        link_->OnMBError = [this](TFormAgent*, std::uint8_t a, std::uint8_t f, std::uint8_t c) {
            mbErrors_.push_back({a, f, c});
        };
        link_->OnMBWrongCRC = [this](TFormAgent*) { ++wrongCrc_; };
        ASSERT_TRUE(win32::runUntil([&] { return settingsReports_ > 0; }, kLimitMs));
    }

    void runCycle(const std::vector<TCycleCommand>& commands) {
        for (const auto& c : commands) link_->AddCommand(c);
        link_->SetCommandInterval(20);
        link_->SetCommandEnable(true);
    }

    std::size_t repliesTo(int command) const {
        std::size_t n = 0;
        for (const auto& r : replies_) n += r.command == command;
        return n;
    }
    const Reply* firstReplyTo(int command) const {
        for (const auto& r : replies_)
            if (r.command == command) return &r;
        return nullptr;
    }

    wintest::ChildProcess agentProcess_;
    AgentInfo info_;
    win32::Win32Bus bus_;
    win32::Win32TimerService timers_;
    std::unique_ptr<ProbedAgent> link_;

    std::vector<std::pair<int, WindowHandle>> registrations_;
    int settingsReports_ = 0;
    std::map<int, int> errors_;
    std::vector<Reply> replies_;
    std::vector<MBError> mbErrors_;
    int wrongCrc_ = 0;
};

TEST_F(AgentLinkOnWin32, RegistersByBroadcastAndLearnsPortsAndSettings) {
    // Device number 200 sets the top bit of every wParam in both directions, and the high
    // bits of the baud rate report set the top bit of its lParam.
    startAgent({"--first-device", "200", "--baud-high-bits", "0xA5A5"});
    registerLink(203);

    EXPECT_EQ(link_->MsgInit(), info_.init);
    EXPECT_EQ(link_->MsgSendString(), info_.sendString);
    EXPECT_EQ(link_->MsgRegistration(), info_.registration);
    EXPECT_EQ(link_->MsgError(), info_.error);

    ASSERT_EQ(registrations_.size(), 1u);
    EXPECT_EQ(registrations_[0].first, 200);
    EXPECT_EQ(registrations_[0].second, info_.window);
    EXPECT_EQ(link_->AgentHandle(), info_.window);
    EXPECT_EQ(link_->DeviceNumber(), 200);

    EXPECT_EQ(link_->Ports(), (std::vector<std::string>{"1", "2", "201", "202", "203", "204"}));
    // The agent reports back what the registration handler set: both reached it intact.
    EXPECT_EQ(settingsReports_, 1);
    EXPECT_EQ(link_->Port(), 203);
    EXPECT_EQ(link_->BaudRate(), 19200u);
    // Answered at the first broadcast: no "no agent" report.
    EXPECT_EQ(errors_[5], 0);
}

struct CycleCase {
    const char* name;
    bool reentrant;
    friend void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }
};

class AgentLinkCycle : public AgentLinkOnWin32, public testing::WithParamInterface<CycleCase> {};

TEST_P(AgentLinkCycle, ProbeAndPollingRequestsGetScreenedRepliesWithTheirCommandIndex) {
    std::vector<std::string> args{"--first-device", "200"};
    if (GetParam().reentrant) args.push_back("--reentrant");
    startAgent(args);
    registerLink(203);
    // The probe once, then the two polling requests in turn.
    runCycle({{kReportSlaveId, 1, 1, 0}, {kSpectrum, 0, 0, 0}, {kParams, 0, 0, 0}});
    ASSERT_TRUE(win32::runUntil([&] { return repliesTo(1) >= 2 && repliesTo(2) >= 2; }, kLimitMs));

    EXPECT_EQ(wrongCrc_, 0);
    EXPECT_TRUE(mbErrors_.empty());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(repliesTo(0), 1u);

    // Report Slave ID: address, 0x11, byte count, slave id, run indicator FF, "V03", CRC.
    // The run indicator starts the second chunk: a top-bit lParam from the agent.
    const Reply* probe = firstReplyTo(0);
    ASSERT_NE(probe, nullptr);
    const std::vector<std::uint8_t> head{0x24, 0x11, 0x05, 0x24, 0xFF, 'V', '0', '3'};
    ASSERT_EQ(probe->bytes.size(), head.size() + 2);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), probe->bytes.begin()));

    // 257 registers: 3 + 514 + 2 = 519 bytes in 130 chunks; the byte count wraps to 514 & FF = 02.
    // Chunk numbers 128-130 set the top bit of wParam.
    const Reply* spectrum = firstReplyTo(1);
    ASSERT_NE(spectrum, nullptr);
    ASSERT_EQ(spectrum->bytes.size(), 519u);
    EXPECT_EQ(spectrum->bytes[0], 0x24);
    EXPECT_EQ(spectrum->bytes[1], 0x04);
    EXPECT_EQ(spectrum->bytes[2], 0x02);

    // 89 registers: 3 + 178 + 2 = 183 bytes, byte count B2.
    const Reply* params = firstReplyTo(2);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->bytes.size(), 183u);
    EXPECT_EQ(params->bytes[2], 0xB2);

    // Re-entrant replies come while the send is still under way, and the cycle goes on.
    for (const auto& r : replies_) EXPECT_EQ(r.duringSend, GetParam().reentrant);
}

INSTANTIATE_TEST_SUITE_P(Agent, AgentLinkCycle,
                         testing::Values(CycleCase{"AnswerAfterTheSend", false},
                                         CycleCase{"AnswerInsideTheSend", true}),
                         [](const testing::TestParamInfo<CycleCase>& i) { return i.param.name; });

TEST_F(AgentLinkOnWin32, ModbusExceptionsAreScreenedAndTopBitRequestChunksArriveIntact) {
    startAgent({"--first-device", "200"});
    registerLink(203);
    // Quantity 0x8000 puts 80 00 at the start of the second chunk (a top-bit lParam to the
    // agent): the meter sees the right CRC and refuses the quantity (03). A corrupted chunk
    // would fail the meter's CRC check and end in silence (error 2) instead.
    runCycle({{"24040000800096FF", 0, 0, 0}, {kHolding, 0, 0, 0}});
    ASSERT_TRUE(win32::runUntil([&] { return mbErrors_.size() >= 4; }, kLimitMs));

    EXPECT_TRUE(replies_.empty());
    EXPECT_EQ(wrongCrc_, 0);
    EXPECT_TRUE(errors_.empty());
    for (const auto& e : mbErrors_) {
        EXPECT_EQ(e.adress, 0x24);
        if (e.func == 0x04) EXPECT_EQ(e.code, 0x03);       // illegal data value
        else if (e.func == 0x03) EXPECT_EQ(e.code, 0x01);  // illegal function
        else ADD_FAILURE() << "function " << e.func;
    }
}

struct ErrorCase {
    const char* name;
    std::uint8_t port;
    std::string request;
    int errorType;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class AgentErrors : public AgentLinkOnWin32, public testing::WithParamInterface<ErrorCase> {};

TEST_P(AgentErrors, AreCountedAndLetTheCycleGoOn) {
    startAgent({});
    registerLink(GetParam().port);
    runCycle({{GetParam().request, 0, 0, 0}});
    // Each error makes the cycle ready for the next request: they keep coming.
    ASSERT_TRUE(win32::runUntil([&] { return errors_[GetParam().errorType] >= 3; }, kLimitMs));
    EXPECT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(replies_.empty());
    EXPECT_TRUE(mbErrors_.empty());
}

INSTANTIATE_TEST_SUITE_P(Agent, AgentErrors,
                         testing::Values(ErrorCase{"PortCannotBeOpened", 1, kParams, 1},
                                         ErrorCase{"NoAnswerFromTheDevice", 203, kOtherAddress, 2}),
                         [](const testing::TestParamInfo<ErrorCase>& i) { return i.param.name; });

} // namespace
