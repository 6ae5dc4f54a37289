/*
 * Tests TFormAgent end to end on the in-process bus and virtual clock through the AgentLinkTest
 * fixture. The fake agent records every message the component sends it, fromAgent delivers a
 * message from the agent's window, and advancing the clock fires the component's timers. Tests
 * come grouped as construction, registration, port information, chunked sending, reply reassembly,
 * reply screening and sender filtering, most of them as tables run in order on one component. Most
 * call registerAgent first, since after registration only the agent is heard, and reply or error
 * tests call awaitReply first, since both are heard only while a request is outstanding.
 */
#include "FakeAgent.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using agentlink::TFormAgent;
using agentlink_test::AgentLinkTest;
using agentlink_test::WithCrc;
using platform::WindowHandle;

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;  // wParam, lParam

// Keeps only wParam and lParam of each record, so a whole message sequence is compared in one
// EXPECT_EQ regardless of name, sender and arrival time.
std::vector<Pair> paramsOf(const std::vector<agentlink_test::Received>& rs) {
    std::vector<Pair> out;
    for (const auto& r : rs) out.emplace_back(r.wParam, r.lParam);
    return out;
}

} // namespace

// --- Construction -----------------------------------------------------------------------

TEST_F(AgentLinkTest, StartsSearchingWithItsFourMessagesRegistered) {
    EXPECT_EQ(fa->CurentCommand(), -1);
    EXPECT_TRUE(fa->EnableMBMonitoring());
    EXPECT_EQ(fa->CRCDirection(), 0);
    EXPECT_FALSE(fa->CommandEnable());
    EXPECT_EQ(fa->CommandInterval(), 1000);
    EXPECT_FALSE(fa->Ready());
    EXPECT_EQ(fa->AgentHandle(), 0u);
    EXPECT_TRUE(fa->Ports().empty());
    // The four ids come from registering the names at construction; mapping each id back through
    // the bus checks both that it was registered and under which name.
    EXPECT_EQ(bus.messageName(fa->MsgInit()), "WM_VYSKINIT");
    EXPECT_EQ(bus.messageName(fa->MsgSendString()), "WM_VYSKSENDSTRING");
    EXPECT_EQ(bus.messageName(fa->MsgRegistration()), "WM_VYSKREGISTRATION");
    EXPECT_EQ(bus.messageName(fa->MsgError()), "WM_VYSKERROR");
}

TEST_F(AgentLinkTest, DesignStateInstanceDoesNothingOfTheLink) {
    platform::InProcBus designBus;
    platform::VirtualClock designClock;
    // The third argument puts the instance in design state; its own bus and clock make 0xC000 from
    // the first registerMessage show that the component registered no name there.
    TFormAgent design(designBus, designClock, true);
    EXPECT_TRUE(design.DesignState());
    EXPECT_EQ(design.CurentCommand(), 0);
    EXPECT_FALSE(design.EnableMBMonitoring());
    EXPECT_EQ(design.MsgInit(), 0u);
    EXPECT_EQ(designBus.registerMessage("WM_VYSKINIT"), 0xC000u);  // nothing registered before
    EXPECT_EQ(designClock.activeTimers(), 0u);                      // no registration timer
    int events = 0;
    design.OnRegistration = [&](TFormAgent*, int, WindowHandle) { ++events; };
    design.OnSendString = [&](TFormAgent*, std::span<const std::uint8_t>, int, int, int) { ++events; };
    // A message with id 0, the value of the design instance's unregistered ids, and wParam
    // carrying device 1 is passed straight to WndProc, then the same is sent through the bus with
    // the first registered id; neither may reach a handler or set the agent window.
    design.WndProc({0, 0x01000000, 7, 0});               // id 0 equals the unregistered ids
    designBus.send(0, design.handle(), 0xC000, 0x01000000, 7);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(design.AgentHandle(), 0u);
}

TEST_F(AgentLinkTest, DestroyedComponentNoLongerReceivesOrTicks) {
    // The handle is read before the reset destroys the component; 5000 ms would otherwise hold
    // five registration broadcasts, so none arriving shows the window and the timer went with it.
    const WindowHandle h = fa->handle();
    fa.reset();
    bus.send(agent.handle(), h, bus.registerMessage("WM_VYSKINIT"), 0x01000000, agent.handle());
    clock.advance(5000);
    EXPECT_TRUE(agent.named("WM_VYSKREGISTRATION").empty());
}

// --- Registration -------------------------------------------------------------------------

TEST_F(AgentLinkTest, BroadcastsEverySecondAndReportsError5FromTheSecondTick) {
    // Records when each error 5 fires and how many broadcasts the agent had already seen at that
    // moment.
    std::vector<std::int64_t> errorsAt;
    std::vector<std::size_t> broadcastsBeforeError;
    fa->OnError = [&](TFormAgent* sender, std::uint8_t e) {
        EXPECT_EQ(sender, fa.get());
        EXPECT_EQ(e, 5);
        errorsAt.push_back(clock.now());
        broadcastsBeforeError.push_back(agent.named("WM_VYSKREGISTRATION").size());
    };
    // 3500 ms covers the ticks at 1000, 2000 and 3000: the first only broadcasts, the later two
    // report error 5 and then broadcast, hence the counts 1 and 2. Each broadcast carries the
    // component's window in wParam so the agent knows where to answer.
    clock.advance(3500);
    const auto broadcasts = agent.named("WM_VYSKREGISTRATION");
    ASSERT_EQ(broadcasts.size(), 3u);
    for (std::size_t i = 0; i < broadcasts.size(); ++i) {
        EXPECT_EQ(broadcasts[i].at, 1000 * static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(broadcasts[i].wParam, fa->handle());
        EXPECT_EQ(broadcasts[i].lParam, 0u);
    }
    EXPECT_EQ(errorsAt, (std::vector<std::int64_t>{2000, 3000}));
    EXPECT_EQ(broadcastsBeforeError, (std::vector<std::size_t>{1, 2}));  // error first, then broadcast

    // Once registered, the timer stops: five more seconds add no broadcast and no error.
    registerAgent();
    clock.advance(5000);
    EXPECT_EQ(agent.named("WM_VYSKREGISTRATION").size(), 3u);
    EXPECT_EQ(errorsAt.size(), 2u);
}

// The handler runs before any WM_VYSKINIT leaves, so its settings come first: SetBaudRate sends
// sub-code 1 with port 0, SetPort repeats it with port 3, then the port list (3) and port settings
// (2) requests follow with lParam 0.
TEST_F(AgentLinkTest, RegistrationHandlerSettingsReachTheAgentBeforeThePortRequests) {
    std::vector<std::pair<int, WindowHandle>> registrations;
    fa->OnRegistration = [&](TFormAgent* sender, int dev, WindowHandle h) {
        EXPECT_EQ(sender, fa.get());
        EXPECT_TRUE(agent.named("WM_VYSKINIT").empty());  // nothing requested yet
        registrations.emplace_back(dev, h);
        fa->SetBaudRate(9600);
        fa->SetPort(3);
    };
    registerAgent(2);
    EXPECT_EQ(registrations, (std::vector<std::pair<int, WindowHandle>>{{2, agent.handle()}}));
    EXPECT_EQ(fa->AgentHandle(), agent.handle());
    EXPECT_EQ(fa->DeviceNumber(), 2);
    // 9600 = 0x2580; device 2 in bits 24–31, sub-code in 16–23, port in 8–15.
    EXPECT_EQ(paramsOf(agent.named("WM_VYSKINIT")),
              (std::vector<Pair>{{0x02010000, 9600}, {0x02010300, 9600}, {0x02030000, 0}, {0x02020000, 0}}));
    // Every message to the agent, settings and requests alike, names the component's window as
    // sender.
    for (const auto& r : agent.received) EXPECT_EQ(r.sender, fa->handle());

    // A later answer repeats everything with the new values.
    agent.received.clear();
    // A second answer reruns the handler, and the closing sub-code 2 request carries the new
    // device number 4 in bits 24–31.
    registerAgent(4);
    EXPECT_EQ(registrations.size(), 2u);
    EXPECT_EQ(fa->DeviceNumber(), 4);
    EXPECT_EQ(agent.named("WM_VYSKINIT").back().wParam, 0x04020000u);
}

// The fake agent answers from inside the first broadcast at 1000, so registration finishes on that
// tick, with no second broadcast and hence no error 5; only the two requests follow, under device
// 3.
TEST_F(AgentLinkTest, AgentAnsweringInsideTheBroadcastRegistersOnTheFirstTick) {
    agent.registrationAnswer = 3;
    std::vector<std::int64_t> registeredAt;
    fa->OnRegistration = [&](TFormAgent*, int, WindowHandle) { registeredAt.push_back(clock.now()); };
    clock.advance(5000);
    EXPECT_EQ(registeredAt, (std::vector<std::int64_t>{1000}));
    EXPECT_EQ(fa->DeviceNumber(), 3);
    EXPECT_EQ(agent.named("WM_VYSKREGISTRATION").size(), 1u);
    EXPECT_EQ(paramsOf(agent.named("WM_VYSKINIT")), (std::vector<Pair>{{0x03030000, 0}, {0x03020000, 0}}));
    EXPECT_TRUE(log.lines.empty());  // no error 5
}

// With no OnRegistration handler the agent and device number are still taken and the timer stops,
// but no port requests are sent.
TEST_F(AgentLinkTest, RegistrationWithoutHandlerRequestsNoPortInformation) {
    registerAgent(9);
    EXPECT_EQ(fa->AgentHandle(), agent.handle());
    EXPECT_EQ(fa->DeviceNumber(), 9);
    EXPECT_TRUE(agent.named("WM_VYSKINIT").empty());
    clock.advance(3000);
    EXPECT_TRUE(agent.named("WM_VYSKREGISTRATION").empty());
    EXPECT_EQ(clock.activeTimers(), 0u);
}

// --- Port information ---------------------------------------------------------------------

TEST_F(AgentLinkTest, PortListFollowsTheFirstPortFlag) {
    // Sub-code 3 carries one port in the low byte of lParam (0xABCD01FF gives "255"); wParam bits
    // 0–7 at zero start a new list, any other value appends. The cases run on one component, so
    // each first message must clear the previous case's list; bits 24–31 of 0xFF030000 do not
    // matter.
    struct Case {
        std::vector<Pair> messages;  // sub-code 3: wParam, lParam
        std::vector<std::string> ports;
    };
    const Case cases[] = {
        {{{0x00030000, 1}, {0x00030001, 12}, {0x00030001, 0xABCD01FF}}, {"1", "12", "255"}},
        // a first message with non-zero bits 0–7 appends to what was there
        {{{0x00030000, 1}, {0x00030001, 2}, {0x00030005, 7}}, {"1", "2", "7"}},
        {{{0x00030000, 1}, {0x00030001, 2}, {0xFF030000, 5}}, {"5"}},
    };
    registerAgent();
    for (const auto& c : cases) {
        for (auto [w, l] : c.messages) fromAgent("WM_VYSKINIT", w, l);
        EXPECT_EQ(fa->Ports(), c.ports);
    }
}

// A thousand appends stop at MaxPorts, and a first-port message still cuts the list back to one
// entry.
TEST_F(AgentLinkTest, PortListCannotGrowWithoutEnd) {
    registerAgent();
    for (int i = 0; i < 1000; ++i) fromAgent("WM_VYSKINIT", 0x00030001, static_cast<std::uint32_t>(i));
    EXPECT_EQ(fa->Ports().size(), TFormAgent::MaxPorts);
    fromAgent("WM_VYSKINIT", 0x00030000, 4);
    EXPECT_EQ(fa->Ports(), (std::vector<std::string>{"4"}));
}

// Sub-code 2 gives the port in wParam bits 8–15 and the rate in the low 16 bits of lParam, both
// stored before OnPortSettingsRefreshed runs. Sub-codes 1 and 4 from the agent and local setters
// fire nothing, so only one entry is seen.
TEST_F(AgentLinkTest, PortSettingsReportUpdatesBeforeTheEventAndUses16BitsOfBaudRate) {
    std::vector<std::pair<int, std::uint32_t>> seen;
    fa->OnPortSettingsRefreshed = [&](TFormAgent*) { seen.emplace_back(fa->Port(), fa->BaudRate()); };
    registerAgent();
    fromAgent("WM_VYSKINIT", 0x00020700, 0x00012580);  // 9600 = 0x2580, bits 16–31 ignored
    fromAgent("WM_VYSKINIT", 0x00010900, 19200);       // sub-code 1 from the agent: not ours
    fromAgent("WM_VYSKINIT", 0x00040900, 19200);
    fa->SetPort(2);
    fa->SetBaudRate(4800);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{{7, 9600}}));
    EXPECT_EQ(fa->Port(), 2);
    EXPECT_EQ(fa->BaudRate(), 4800u);
}

// The report holds 16 bits: 115200 comes back as 49664 (0xC200). Taking that as a new rate
// would have the next start open the port at 49664 baud.
TEST_F(AgentLinkTest, ReportEqualToTheLow16BitsOfTheRateSetHereKeepsThatRate) {
    // Rows run in order, so a row without a rate takes the previous row's result as its start.
    // Worked: 115200 is 0x1C200, whose low 16 bits 0xC200 equal the report, so 115200 stays; 9600
    // does not match 0xC200, so 49664 is taken.
    registerAgent();
    const struct {
        std::uint32_t set;     // rate set here before the report (0: none)
        std::uint32_t report;  // lParam of the report
        std::uint32_t result;
    } rows[] = {
        {115200, 0x0000C200, 115200},  // 115200 as the agent's 16 bits
        {115200, 0x0001C200, 115200},  // the same with its high bits set
        {115200, 9600, 9600},          // a different rate from the agent
        {9600, 0x0000C200, 49664},     // 49664 is not the low half of 9600
        {57600, 57600, 57600},
        {0, 0x00012580, 9600},
    };
    for (const auto& r : rows) {
        if (r.set) fa->SetBaudRate(r.set);
        fromAgent("WM_VYSKINIT", 0x00020300, r.report);
        EXPECT_EQ(fa->BaudRate(), r.result) << r.set << " " << r.report;
    }
}

// Rates are clamped to 100..115200 as unsigned values, so 0x80000000 and 0xFFFFFFFF go to the top
// and 0 to the bottom; each set sends sub-code 1 for device 3 with port 5 in bits 8–15 and the
// clamped rate.
TEST_F(AgentLinkTest, SetBaudRateClampsAsUnsigned) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {50, 100}, {99, 100}, {100, 100}, {9600, 9600}, {115200, 115200},
        {200000, 115200}, {0x80000000u, 115200}, {0xFFFFFFFFu, 115200}, {0, 100},
    };
    registerAgent(3);
    fa->SetPort(5);
    for (auto [rate, sent] : cases) {
        agent.received.clear();
        fa->SetBaudRate(rate);
        EXPECT_EQ(fa->BaudRate(), sent) << rate;
        EXPECT_EQ(paramsOf(agent.named("WM_VYSKINIT")), (std::vector<Pair>{{0x03010500, sent}})) << rate;
    }
}

// Before registration the values are only stored, already clamped (50 becomes 100); a setter after
// registration sends them, and registration alone sends nothing because no handler is set.
TEST_F(AgentLinkTest, SettingsBeforeRegistrationAreKeptAndTravelLater) {
    fa->SetPort(5);
    fa->SetBaudRate(50);
    EXPECT_TRUE(agent.named("WM_VYSKINIT").empty());
    EXPECT_EQ(fa->Port(), 5);
    EXPECT_EQ(fa->BaudRate(), 100u);
    registerAgent(1);
    fa->SetPort(6);
    EXPECT_EQ(paramsOf(agent.named("WM_VYSKINIT")), (std::vector<Pair>{{0x01010600, 100}}));
}

// --- Sending a request in chunks ----------------------------------------------------------

TEST_F(AgentLinkTest, SendHexStringCutsIntoChunks) {
    // The text is padded with '0' to whole 8-digit chunks, each chunk read as one big-endian
    // lParam; LastBytes is the valid bytes of the last chunk, 0 when it is full. Worked:
    // "0102030405" is 10 digits, two chunks, the second "05" plus 6 fill digits, so 1 byte. Odd
    // counts show halves rounded to the even number.
    struct Case {
        const char* text;
        std::vector<Pair> chunks;
    };
    // wParam: device 7 | count | chunk number | LastBytes
    const Case cases[] = {
        {"0102030405", {{0x07020101, 0x01020304}, {0x07020201, 0x05000000}}},  // Fill 6 → 1
        {"AB", {{0x07010101, 0xAB000000}}},
        {"0011223344556677", {{0x07020100, 0x00112233}, {0x07020200, 0x44556677}}},
        {"1234567", {{0x07010104, 0x12345670}}},   // Fill 1: 3.5 → 4
        {"12345", {{0x07010102, 0x12345000}}},     // Fill 3: 2.5 → 2
        {"123", {{0x07010102, 0x12300000}}},       // Fill 5: 1.5 → 2
        {"1", {{0x07010100, 0x10000000}}},         // Fill 7: 0.5 → 0
        {"abcdef01", {{0x07010100, 0xABCDEF01}}},
    };
    registerAgent();
    for (const auto& c : cases) {
        agent.received.clear();
        fa->SendHexString(7, c.text);
        const auto got = agent.named("WM_VYSKSENDSTRING");
        EXPECT_EQ(paramsOf(got), c.chunks) << c.text;
        for (const auto& r : got) EXPECT_EQ(r.sender, fa->handle());
    }
}

// Empty text and any non-hex digit, including a space, throw EConvertError after the chunks before
// the bad one have gone out; 2048 digits make 256 chunks, which overflow the count byte and throw
// before any send.
TEST_F(AgentLinkTest, SendHexStringRefusesBadTexts) {
    registerAgent();
    struct Case {
        std::string text;
        std::size_t sentBeforeFailure;
        bool conversion;  // EConvertError, else a length error
    };
    const Case cases[] = {
        {"", 0, true},
        {"0102030G", 0, true},
        {"01020304ZZ", 1, true},          // the chunks before the bad one are sent
        {"01020304 1020304", 1, true},
        {std::string(2048, '0'), 0, false},  // 256 chunks do not fit the count byte
    };
    for (const auto& c : cases) {
        agent.received.clear();
        if (c.conversion)
            EXPECT_THROW(fa->SendHexString(1, c.text), spectr::EConvertError) << c.text;
        else
            EXPECT_THROW(fa->SendHexString(1, c.text), std::length_error) << c.text;
        EXPECT_EQ(agent.named("WM_VYSKSENDSTRING").size(), c.sentBeforeFailure) << c.text;
    }
    // 2040 digits are exactly 255 full chunks: device 1, count 255, number 255 and LastBytes 0
    // give 0x01FFFF00.
    agent.received.clear();
    fa->SendHexString(1, std::string(2040, 'F'));  // 255 chunks: the most that fits
    const auto got = agent.named("WM_VYSKSENDSTRING");
    ASSERT_EQ(got.size(), 255u);
    EXPECT_EQ(got.back().wParam, 0x01FFFF00u);
}

// --- Receiving a reply --------------------------------------------------------------------

TEST_F(AgentLinkTest, ReplyChunksAreReassembledAndCutToTheValidBytes) {
    // Agent chunks carry their number in bits 24–31, the count in 16–23 and the valid bytes in
    // 0–7. A reply completes only when number equals count, whatever came before, and valid bytes
    // 1–3 cut the last chunk while 0 or above 4 keep all of it. Monitoring is off so the bytes
    // reach OnSendString unscreened.
    struct Case {
        std::vector<Pair> chunks;
        const char* request;
    };
    const Case cases[] = {
        {{{0x01010000, 0x11223344}}, "11223344"},                        // complete at once
        {{{0x05050000, 0x11223344}}, "11223344"},                        // only equality counts
        {{{0x01020000, 0x01020304}, {0x02020001, 0x05AABBCC}}, "0102030405"},
        {{{0x02010000, 0x01020304}, {0x02020000, 0x05060708}}, "0102030405060708"},
        {{{0x01010004, 0x01020304}}, "01020304"},
        {{{0x01010003, 0x010203FF}}, "010203"},
        {{{0x01010002, 0x0102FFFF}}, "0102"},
        {{{0x01010001, 0x01FFFFFF}}, "01"},
        {{{0x01010007, 0x01020304}}, "01020304"},                        // above 4: all kept
        {{{0x010100FF, 0x01020304}}, "01020304"},
        {{{0x01010000, 0x000A0001}}, "000A0001"},                        // leading zeros kept
    };
    fa->SetEnableMBMonitoring(false);
    registerAgent();
    for (const auto& c : cases) {
        log.requests.clear();
        awaitReply();
        for (auto [w, l] : c.chunks) fromAgent("WM_VYSKSENDSTRING", w, l);
        ASSERT_EQ(log.requests.size(), 1u) << c.request;
        EXPECT_EQ(wire::BytesToHex(log.requests[0]), c.request);
        EXPECT_TRUE(fa->ReceivedText().empty());
    }
}

// The pending digits of an unfinished reply are not dropped when a new first chunk arrives; they
// prefix the next completed reply.
TEST_F(AgentLinkTest, UnfinishedReplyStaysInFrontOfTheNextOne) {
    fa->SetEnableMBMonitoring(false);
    registerAgent();
    awaitReply();
    fromAgent("WM_VYSKSENDSTRING", 0x01030000, 0xDEADBEEF);  // its last chunk is lost
    EXPECT_EQ(fa->ReceivedText(), "DEADBEEF");
    fromAgent("WM_VYSKSENDSTRING", 0x01010000, 0x11223344);
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(wire::BytesToHex(log.requests[0]), "DEADBEEF11223344");
}

// 8191 chunks make 65528 pending digits, kept and delivered with the closing chunk as 8191 × 4 + 4
// bytes. With 8192 the pending text reaches the limit, so the closing chunk starts afresh and the
// reply is its 4 bytes alone.
TEST_F(AgentLinkTest, PendingDigitsBeyond64KiBAreDropped) {
    fa->SetEnableMBMonitoring(false);
    registerAgent();
    // 8191 unfinished chunks (65528 digits) stay; the 8192nd fills 64 KiB, and the next chunk
    // finds the limit reached and starts afresh.
    for (int n : {8191, 8192}) {
        log.requests.clear();
        awaitReply();
        for (int i = 0; i < n; ++i) fromAgent("WM_VYSKSENDSTRING", 0x01020000, 0xAAAAAAAA);
        EXPECT_LE(fa->ReceivedText().size(), TFormAgent::MaxPendingDigits);
        fromAgent("WM_VYSKSENDSTRING", 0x01010000, 0x11223344);
        ASSERT_EQ(log.requests.size(), 1u);
        EXPECT_EQ(log.requests[0].size(), n == 8191 ? 8191u * 4 + 4 : 4u) << n;
    }
}

// --- Reply screening ----------------------------------------------------------------------

TEST_F(AgentLinkTest, RepliesAreScreenedForCrcAndExceptions) {
    // Only the lowest byte of CRCDirection counts, so 257 reads as 1 and 256 as 0. The CRC test
    // comes before the exception test; 24 83 02 reports address 36, function 0x83 with bit 7
    // cleared (3) and code 2. Every case answers awaitReply's default command, hence cmd=0 ex=1
    // cnt=1.
    struct Case {
        int crcDirection;
        bool monitoring;
        std::string reply;
        std::string outcome;  // "send" (the reply's bytes reach OnSendString) or the event
    };
    const std::string exception = WithCrc("248302");
    const std::string badException = "2483020000";
    ASSERT_NE(exception, badException);
    const Case cases[] = {
        {0, true, "010300000001840A", "send"},   // Modbus order: CRC low byte first
        {0, true, "0103000000010A84", "wrongcrc"},
        {1, true, "0103000000010A84", "send"},   // high byte first
        {1, true, "010300000001840A", "wrongcrc"},
        {257, true, "0103000000010A84", "send"}, // only the lowest byte counts
        {256, true, "010300000001840A", "send"},
        {0, true, WithCrc("0103020001"), "send"},
        {0, true, exception, "mberror 36 3 2"},
        {0, true, badException, "wrongcrc"},     // the CRC test comes first
        {0, true, WithCrc("248300"), "send"},    // bit 7 set but exception code 0
        {0, true, "24", "wrongcrc"},             // one byte never passes
        {0, true, "FFFF", "send"},               // two bytes pass only as FF FF
        {0, true, "FFFE", "wrongcrc"},
        {0, false, "0103000000010A84", "send"},  // monitoring off: everything goes through
        {0, false, exception, "send"},
        {0, false, "24", "send"},
    };
    registerAgent();
    for (const auto& c : cases) {
        fa->SetCRCDirection(c.crcDirection);
        fa->SetEnableMBMonitoring(c.monitoring);
        awaitReply();
        log.lines.clear();
        agent.sendReply(fa->handle(), c.reply);
        const std::string expected = c.outcome == "send" ? "send " + c.reply + " cmd=0 ex=1 cnt=1" : c.outcome;
        EXPECT_EQ(log.lines, (std::vector<std::string>{expected})) << c.reply << " dir " << c.crcDirection;
    }
}

// Only wParam bits 0–7 reach OnError, so 0x12345602 gives 2 and lParam is ignored; awaitReply
// comes before each error because errors are heard only while a request is outstanding.
TEST_F(AgentLinkTest, AgentErrorPassesBits0To7) {
    registerAgent();
    awaitReply();
    fromAgent("WM_VYSKERROR", 0x12345602, 0xFFFFFFFF);
    awaitReply();
    fromAgent("WM_VYSKERROR", 0x00000005, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"error 2", "error 5"}));
}

// --- Who may talk to us -------------------------------------------------------------------

TEST_F(AgentLinkTest, AfterRegistrationOnlyTheAgentIsHeard) {
    // A second fake agent on the same bus plays an outside window; its port list before
    // registration and its reply, error, port settings and port list after it must all leave no
    // trace.
    agentlink_test::FakeAgent stranger(bus, clock);
    const auto msg = [&](const char* name) { return bus.registerMessage(name); };
    // Before registration only a registration answer is heard.
    bus.send(stranger.handle(), fa->handle(), msg("WM_VYSKINIT"), 0x00030000, 9);
    EXPECT_TRUE(fa->Ports().empty());

    registerAgent();
    awaitReply();
    log.lines.clear();
    stranger.sendReply(fa->handle(), "FFFF");
    bus.send(stranger.handle(), fa->handle(), msg("WM_VYSKERROR"), 2, 0);
    bus.send(stranger.handle(), fa->handle(), msg("WM_VYSKINIT"), 0x00020900, 4800);
    bus.send(stranger.handle(), fa->handle(), msg("WM_VYSKINIT"), 0x00030000, 9);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(fa->ReceivedText().empty());
    EXPECT_EQ(fa->Port(), 0);
    EXPECT_TRUE(fa->Ports().empty());

    // The same reply from the registered agent is heard, so the silence above comes from the
    // sender check alone.
    agent.sendReply(fa->handle(), "FFFF");
    EXPECT_EQ(log.lines.size(), 1u);

    // Nor does a registration answer from another window change the agent while it lives.
    bus.send(stranger.handle(), fa->handle(), msg("WM_VYSKINIT"), 0x02000000, stranger.handle());
    EXPECT_EQ(fa->AgentHandle(), agent.handle());
}

// Without a known sender the component cannot tell windows apart, so the stranger's reply and
// error each count as the agent's.
TEST_F(AgentLinkTest, WhereTheSenderIsUnknownEveryMessageIsHeard) {
    bus.setSenderKnown(false);
    agentlink_test::FakeAgent stranger(bus, clock);
    registerAgent();
    awaitReply();
    stranger.sendReply(fa->handle(), "FFFF");
    awaitReply();
    bus.send(stranger.handle(), fa->handle(), bus.registerMessage("WM_VYSKERROR"), 2, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"send FFFF cmd=0 ex=1 cnt=1", "error 2"}));
}
