// The bus scan (agentlink::TScanner) on the in-process bus and the virtual clock, against a
// fake agent: the order of a quick scan, what is found, a cancel, an agent without the
// extensions, and no agent at all.
#include "agentlink/Scan.h"
#include "tests/app/FakeMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using agentlink::LineSettingFrom;
using agentlink::ScanPasses;
using agentlink::TScanner;
using agentlink::TScanPlan;

namespace {

// One scan pass reduced to line name, baud and addresses, with defaulted equality so that whole
// pass lists compare in a single EXPECT_EQ.
struct PassText {
    std::string line;
    unsigned baud;
    std::vector<int> addresses;
    bool operator==(const PassText&) const = default;
};

std::vector<PassText> Passes(const TScanPlan& plan) {
    std::vector<PassText> out;
    for (const auto& p : ScanPasses(plan)) out.push_back({p.Line.Name, p.Baud, p.Addresses});
    return out;
}

} // namespace

// A full scan goes line by line and, within a line, rate by rate, with every address in each pass.
// A quick scan splits the addresses instead: a first round over all rates tries only 36, and a
// second round tries the rest. Rates are ordered 9600, 19200, 115200 before 1200 and 4800, and
// with Lines unset the only line is 8N1.
TEST(ScanPasses, QuickScansTryTheSettingsInUseThenTheCommonOnesFirst) {
    TScanPlan full;
    full.BaudRates = {1200, 9600};
    full.Lines = {*LineSettingFrom("8N1"), *LineSettingFrom("8E1")};
    full.Addresses = {1, 36};
    EXPECT_EQ(Passes(full), (std::vector<PassText>{{"8N1", 1200, {1, 36}}, {"8N1", 9600, {1, 36}},
                                                   {"8E1", 1200, {1, 36}}, {"8E1", 9600, {1, 36}}}));

    TScanPlan quick;
    quick.Quick = true;
    quick.BaudRates = {1200, 4800, 9600, 19200, 115200};
    quick.Addresses = {1, 17, 36};
    EXPECT_EQ(Passes(quick), (std::vector<PassText>{{"8N1", 9600, {36}},
                                                    {"8N1", 19200, {36}},
                                                    {"8N1", 115200, {36}},
                                                    {"8N1", 1200, {36}},
                                                    {"8N1", 4800, {36}},
                                                    {"8N1", 9600, {1, 17}},
                                                    {"8N1", 19200, {1, 17}},
                                                    {"8N1", 115200, {1, 17}},
                                                    {"8N1", 1200, {1, 17}},
                                                    {"8N1", 4800, {1, 17}}}));

    // The settings in use come first of all, the factory address right after.
    quick.Lines = {*LineSettingFrom("8N1"), *LineSettingFrom("8E1")};
    // With preferences set, the preferred line and rate move to the front of each round, and the
    // preferred address joins 36 in the first round, which leaves only 1 for the second round.
    quick.BaudRates = {4800, 9600};
    quick.PreferredLine = "8E1";
    quick.PreferredBaud = 4800;
    quick.PreferredAddress = 17;
    EXPECT_EQ(Passes(quick), (std::vector<PassText>{{"8E1", 4800, {17, 36}},
                                                    {"8E1", 9600, {17, 36}},
                                                    {"8N1", 4800, {17, 36}},
                                                    {"8N1", 9600, {17, 36}},
                                                    {"8E1", 4800, {1}},
                                                    {"8E1", 9600, {1}},
                                                    {"8N1", 4800, {1}},
                                                    {"8N1", 9600, {1}}}));
}

namespace {

// The fake agent answers port info and line settings, and the scanner takes its time from the
// field now rather than from the clock. run advances both in 10 ms steps and pumps the agent, and
// it stops early once the scanner is no longer running.
class ScanTest : public ::testing::Test {
protected:
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent{bus};
    double now = 0;
    TScanner scanner{bus, clock, [this] { return now; }};
    std::vector<TScanner::TEnd> ends;
    std::vector<TScanner::TNote> notes;

    void SetUp() override {
        agent.answerPortInfo = true;
        agent.answerLineSettings = true;
        scanner.OnFinished = [this](TScanner::TEnd e) { ends.push_back(e); };
        scanner.OnNote = [this](TScanner::TNote n, const TScanner::TProgress&) { notes.push_back(n); };
        // V01 at 17: answers only at 19200 baud, 8N1, and only a request with its CRC high
        // byte first.
        agent.meter = [this](const std::string& request) -> std::optional<std::vector<std::uint8_t>> {
            char crc[8];
            // The expected CRC is CalcCRC of the four request digits in direction 1, printed as
            // four upper-case hex digits, so a probe sent with the other byte order does not
            // match.
            std::snprintf(crc, sizeof crc, "%4.4X", agentlink::TFormAgent::CalcCRC(request.substr(0, 4), "HEX", 1));
            // An agent that was never sent a line setting counts as 8N1; otherwise the last
            // setting it recorded must be the pair {0, 1}.
            const bool line8N1 = agent.lineSettings.empty() || agent.lineSettings.back() == std::pair{0, 1};
            if (request.substr(0, 4) == "1111" && request.substr(4) == crc && agent.baud == 19200 && line8N1)
                return testmeter::SlaveIdReply(17, "V01", true);
            return std::nullopt;
        };
    }
    void run(int ms) {
        for (int t = 0; t < ms && scanner.Running(); t += 10) {
            clock.advance(10);
            now += 10;
            agent.pump();
        }
    }
};

} // namespace

// Two rates times four addresses make the 8 units of progress. Each address is probed once per CRC
// order, which gives 16 requests. Time moves in 10 ms steps, so Ms stays within 0 to 20.
TEST_F(ScanTest, FindsTheMeterAtItsRateAndCrcOrderAndProbesEveryOtherAddressBothWays) {
    TScanPlan plan;
    plan.BaudRates = {9600, 19200};
    plan.Addresses = {15, 16, 17, 18};
    scanner.Start(plan);
    run(20000);
    ASSERT_EQ(ends, std::vector<TScanner::TEnd>{TScanner::TEnd::Done});
    ASSERT_EQ(scanner.Found().size(), 1u);
    const agentlink::TScanFound& f = scanner.Found()[0];
    EXPECT_EQ(f.Address, 17);
    EXPECT_EQ(f.Baud, 19200u);
    EXPECT_EQ(f.Line, "8N1");
    EXPECT_EQ(f.CrcDirection, 1);
    EXPECT_EQ(f.Id, "V01");
    EXPECT_GE(f.Ms, 0);
    EXPECT_LE(f.Ms, 20);  // answered within the pump after it was sent
    EXPECT_EQ(scanner.Progress().Done, 8u);
    EXPECT_EQ(scanner.Progress().Total, 8u);
    // Two probes an address, one per CRC order, the found one included (its second answered).
    EXPECT_EQ(agent.requests.size(), 16u);
    EXPECT_TRUE(notes.empty());
}

TEST_F(ScanTest, CancelEndsAtOnceAndNothingIsSentAfterIt) {
    TScanPlan plan;
    plan.Addresses = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    scanner.Start(plan);
    // This loop moves only the clock, not now, and stops as soon as three probes have gone out, or
    // after 5000 ms.
    for (int t = 0; t < 5000 && agent.requests.size() < 3; t += 10) {
        clock.advance(10);
        agent.pump();
    }
    ASSERT_GE(agent.requests.size(), 3u);
    scanner.Cancel();
    EXPECT_FALSE(scanner.Running());
    EXPECT_EQ(ends, std::vector<TScanner::TEnd>{TScanner::TEnd::Cancelled});
    const std::size_t sent = agent.requests.size();
    // Three more seconds of pumping must send no further probe and must not fire OnFinished a
    // second time.
    for (int t = 0; t < 3000; t += 10) {
        clock.advance(10);
        agent.pump();
    }
    EXPECT_EQ(agent.requests.size(), sent);
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(ScanTest, AnAgentWithoutTheExtensionsIsScannedAt8N1OnlyAndSaysSo) {
    // Without line-setting answers, the scanner reports NoExtension once and runs only the 8N1
    // pass: two addresses times two CRC orders give four requests. Done still reaches Total,
    // although the 8E1 and 8O1 passes never ran.
    agent.answerLineSettings = false;
    TScanPlan plan;
    plan.BaudRates = {19200};
    plan.Lines = {*LineSettingFrom("8E1"), *LineSettingFrom("8N1"), *LineSettingFrom("8O1")};
    plan.Addresses = {16, 17};
    scanner.Start(plan);
    run(20000);
    ASSERT_EQ(ends, std::vector<TScanner::TEnd>{TScanner::TEnd::Done});
    EXPECT_EQ(notes, std::vector<TScanner::TNote>{TScanner::TNote::NoExtension});
    EXPECT_EQ(scanner.ExtensionSupport(), agentlink::TFormAgent::TExtensionSupport::Unsupported);
    ASSERT_EQ(scanner.Found().size(), 1u);
    EXPECT_EQ(scanner.Found()[0].Line, "8N1");
    EXPECT_EQ(agent.requests.size(), 4u);  // the 8N1 pass only
    EXPECT_EQ(scanner.Progress().Done, scanner.Progress().Total);
}

TEST_F(ScanTest, NoAgentEndsTheScanAfterTheRegistrationWait) {
    agent.answerRegistration = false;
    TScanPlan plan;
    scanner.Start(plan);
    // The two runs straddle the wait: 100 ms before RegistrationWaitMs nothing has ended, and 200
    // ms later the scan has ended with NoAgent without sending any probe.
    run(TScanner::RegistrationWaitMs - 100);
    EXPECT_TRUE(ends.empty());
    run(200);
    EXPECT_EQ(ends, std::vector<TScanner::TEnd>{TScanner::TEnd::NoAgent});
    EXPECT_TRUE(agent.requests.empty());
}
