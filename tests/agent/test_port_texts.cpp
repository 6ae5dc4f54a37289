// What vyagent tells a client that asks (WM_VYSKINIT sub-codes 7-9): a description of each port of
// the list and the reason before an error 1, received by the program's own agent link; and a
// client that does not ask gets exactly the messages it always got.

#include "agent/core/AgentCore.h"
#include "agentlink/FormAgent.h"
#include "agentlink/PortText.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/agent/FakeLinks.h"

#include <gtest/gtest.h>

using namespace agent;
using agentlink::PortFields;
using agentlink::TFormAgent;

namespace {

PortBinding Bound(int n, const std::string& path) {
    PortBinding b;
    b.number = std::uint8_t(n);
    b.path = path;
    return b;
}

// Decodes the pieces as a receiver would.
std::string Assemble(const std::vector<std::uint32_t>& pieces) {
    agentlink::PortTextAssembler a;
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (a.add(std::uint8_t(k), pieces[k])) return a.take();
    return "<incomplete>";
}

TEST(PortText, FieldsSurviveThePiecesWhateverTheirLength) {
    const std::string cyrillic = "адаптер";  // 14 bytes of UTF-8
    const struct {
        PortFields fields;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{{"k", "v"}}, "k=v"},                       // 3 bytes and the end: one piece
        {{{"ab", "c"}}, "ab=c"},                     // 4 bytes: a piece of zeros ends it
        {{{"cause", "denied"}, {"group", "dialout"}}, "cause=denied\ngroup=dialout"},
        {{{"a=b", std::string("x\ny\0z", 5)}}, "ab=xyz"},            // no '=' in a key, no breaks or zeros in a value
        {{{"d", std::string(250, 'x')}}, "d=" + std::string(200, 'x')},  // a value is cut at 200 bytes
        {{{"d", std::string(199, 'x') + cyrillic}}, "d=" + std::string(199, 'x')},  // never inside a character
    };
    for (const auto& c : cases) {
        const auto pieces = agentlink::EncodePortText(c.fields);
        EXPECT_EQ(pieces.size(), c.text.size() / 4 + 1) << c.text;
        EXPECT_EQ(Assemble(pieces), c.text);
    }
    EXPECT_EQ(agentlink::ParsePortText("cause=busy\nnoise\n=x\ndevice=/dev/a=b\ncause=other"),
              (PortFields{{"cause", "busy"}, {"device", "/dev/a=b"}}));

    // Many long fields: what does not fit in 255 pieces is left out, whole (5 × 203 bytes and
    // 4 line breaks fill the 1019 exactly).
    PortFields many;
    for (int i = 0; i < 10; ++i) many["k" + std::to_string(i)] = std::string(200, 'v');
    const auto pieces = agentlink::EncodePortText(many);
    EXPECT_LE(pieces.size(), agentlink::MaxPortTextPieces);
    EXPECT_EQ(agentlink::ParsePortText(Assemble(pieces)).size(), 5u);
}

TEST(PortText, APieceOutOfTurnDropsTheText) {
    const auto pieces = agentlink::EncodePortText({{"cause", "missing"}, {"device", "/dev/ttyUSB0"}});
    ASSERT_GT(pieces.size(), 3u);
    agentlink::PortTextAssembler a;
    EXPECT_FALSE(a.add(0, pieces[0]));
    EXPECT_FALSE(a.add(2, pieces[2]));  // piece 1 lost
    for (std::size_t k = 3; k < pieces.size(); ++k) EXPECT_FALSE(a.add(std::uint8_t(k), pieces[k]));
    EXPECT_EQ(a.take(), "");
    // A new piece 0 starts afresh; a text without end never completes.
    for (std::size_t k = 0; k < pieces.size(); ++k) a.add(std::uint8_t(k), pieces[k]);
    const std::uint32_t full = 0x41414141;  // "AAAA", no end
    for (int k = 0; k < 255; ++k) EXPECT_FALSE(a.add(std::uint8_t(k), full)) << k;
    EXPECT_EQ(a.take(), "");
}

// vyagent's core with scripted ports and the program's TFormAgent on the in-process bus.
struct Road {
    explicit Road(std::vector<PortBinding> ports, bool askTexts = true,
                  std::function<PortFields(const PortBinding&)> describe = {})
        : links(clock), core(bus, clock, links, std::move(ports), options(std::move(describe))), link(bus, clock) {
        link.SetPortTexts(askTexts);
        link.OnRegistration = [](TFormAgent*, int, platform::WindowHandle) {};
        link.OnPortSettingsRefreshed = [this](TFormAgent*) { ++refreshed; };
        link.OnError = [this](TFormAgent* l, std::uint8_t type) {
            errors.push_back(type);
            problems.push_back(l->LastPortProblem());
        };
        link.OnSendString = [this](TFormAgent*, std::span<const std::uint8_t>, int, int, int) { ++replies; };
        initId = bus.registerMessage(kMsgInit);
        clock.advance(1000);  // the registration broadcast, answered at once
    }
    AgentCore::Options options(std::function<PortFields(const PortBinding&)> describe) {
        AgentCore::Options o;
        o.log = [this](const std::string& s) { log.push_back(s); };
        o.describePort = std::move(describe);
        return o;
    }
    // Sets port and baud rate, polls with one request and returns once it has ended.
    void poll(std::uint8_t port, std::uint32_t baud) {
        link.SetPort(port);
        link.SetBaudRate(baud);
        link.ClearCommands();
        link.AddCommand({"2411ABCD", 0, 0, 0});
        link.SetCommandEnable(true);
        const std::size_t before = errors.size() + replies;
        for (int t = 0; t < 3000 && errors.size() + replies == before; t += 10) clock.advance(10);
        link.SetCommandEnable(false);
    }

    platform::InProcBus bus;
    platform::VirtualClock clock;
    agenttest::FakeLinks links;
    std::vector<std::string> log;
    AgentCore core;
    TFormAgent link;
    platform::MessageId initId = 0;
    int refreshed = 0;
    int replies = 0;
    std::vector<int> errors;
    std::vector<std::optional<agentlink::TPortText>> problems;
};

TEST(PortTexts, EveryKindOfPortIsDescribedWithTheListBeforeTheSettings) {
    Road road({Bound(1, "/dev/ttyUSB0"), Bound(6, "rtu-tcp://192.168.1.20:4001"),
               Bound(7, "modbus-tcp://[::1]:502?unit=1"), Bound(203, "sim:V03")});
    EXPECT_EQ(road.link.AgentDescribes(), agentlink::DescribeProblems | agentlink::DescribePorts);
    ASSERT_EQ(road.link.Ports(), (std::vector<std::string>{"1", "6", "7", "203"}));
    ASSERT_EQ(road.refreshed, 1);
    const struct {
        std::uint8_t port;
        PortFields fields;
    } cases[] = {
        {1, {{"kind", "serial"}, {"device", "/dev/ttyUSB0"}}},
        {6, {{"kind", "rtu-tcp"}, {"host", "192.168.1.20:4001"}, {"device", "rtu-tcp://192.168.1.20:4001"}}},
        {7, {{"kind", "modbus-tcp"}, {"host", "[::1]:502"}, {"device", "modbus-tcp://[::1]:502?unit=1"}}},
        {203, {{"kind", "sim"}, {"meter", "V03"}, {"device", "sim:V03"}}},
    };
    for (const auto& c : cases) {
        const agentlink::TPortText* d = road.link.PortDescription(c.port);
        ASSERT_NE(d, nullptr) << int(c.port);
        EXPECT_EQ(d->fields, c.fields) << int(c.port);
    }
    EXPECT_EQ(road.link.PortDescription(2), nullptr);
}

TEST(PortTexts, TheAgentsOwnFactsDescribeAPortAndANewListForgetsTheOld) {
    bool withSim = true;
    Road road({Bound(1, "/dev/ttyS0"), Bound(7, "/dev/ttyUSB0")}, true, [&](const PortBinding& p) {
        PortFields f = AgentCore::describeBinding(p);
        if (p.number == 1) f["access"] = "no", f["group"] = "dialout";
        if (p.number == 7 && withSim) f["adapter"] = "USB-RS485 (FTDI)";
        if (p.number == 7 && !withSim) f.clear();  // nothing to say
        return f;
    });
    EXPECT_EQ(road.link.PortDescription(1)->get("group"), "dialout");
    EXPECT_EQ(road.link.PortDescription(7)->get("adapter"), "USB-RS485 (FTDI)");
    // The next list brings its own descriptions; an empty one leaves the port without.
    withSim = false;
    road.link.RequestPortInfo();
    EXPECT_EQ(road.link.PortDescription(1)->get("access"), "no");
    ASSERT_NE(road.link.PortDescription(7), nullptr);
    EXPECT_TRUE(road.link.PortDescription(7)->fields.empty());
    EXPECT_EQ(road.link.Ports(), (std::vector<std::string>{"1", "7"}));
}

TEST(PortTexts, ErrorOneComesWithItsReasonAndNoOtherOutcomeKeepsIt) {
    Road road({Bound(1, "/dev/a"), Bound(2, "/dev/locked"), Bound(3, "/dev/gone")});
    road.links.device("/dev/locked").openError = "permission denied on /dev/locked";
    road.links.device("/dev/locked").why = {{"cause", "denied"}, {"device", "/dev/locked"}, {"group", "dialout"}};
    road.links.device("/dev/gone").openError = "no such device";  // a factory that says no more
    road.links.device("/dev/a").respond = [](const agenttest::Bytes&) {
        return std::vector<std::pair<int, agenttest::Bytes>>{{5, {0x24, 0x11, 0x02, 0x01, 0xFF, 0x00, 0x00}}};
    };
    const struct {
        std::uint8_t port;
        std::uint32_t baud;
        PortFields expected;  // the fields the client must see, at least
    } cases[] = {
        {2, 9600, {{"cause", "denied"}, {"group", "dialout"}, {"device", "/dev/locked"}}},
        {3, 9600, {{"cause", "other"}, {"detail", "no such device"}}},
        {99, 9600, {{"cause", "unbound"}}},
        {1, 300, {{"cause", "baud"}, {"baud", "300"}}},
    };
    for (const auto& c : cases) {
        road.poll(c.port, c.baud);
        ASSERT_EQ(road.errors.back(), 1) << int(c.port);
        ASSERT_TRUE(road.problems.back().has_value()) << int(c.port);
        EXPECT_EQ(road.problems.back()->port, c.port);
        for (const auto& [k, v] : c.expected) EXPECT_EQ(road.problems.back()->get(k), v) << int(c.port) << " " << k;
    }
    // Error 2 (the device is silent) carries no reason.
    road.links.device("/dev/a").respond = nullptr;
    road.poll(1, 9600);
    EXPECT_EQ(road.errors.back(), 2);
    EXPECT_FALSE(road.problems.back().has_value());
}

// A client of the protocol as the maker's tool speaks it: registration, port list, settings, a
// request on a port that cannot be opened. It sees nothing but sub-codes 0, 2 and 3 and error 1.
TEST(PortTexts, AClientThatDoesNotAskGetsTheMessagesItAlwaysGot) {
    platform::InProcBus bus;
    platform::VirtualClock clock;
    agenttest::FakeLinks links(clock);
    links.device("/dev/a").openError = "permission denied on /dev/a";
    links.device("/dev/a").why = {{"cause", "denied"}};
    AgentCore core(bus, clock, links, {Bound(1, "/dev/a"), Bound(203, "sim:V03")}, {});
    const auto init = bus.registerMessage(kMsgInit), str = bus.registerMessage(kMsgSendString),
               reg = bus.registerMessage(kMsgRegistration), err = bus.registerMessage(kMsgError);
    std::vector<platform::Message> seen;
    auto client = bus.createWindow([&](const platform::Message& m) { seen.push_back(m); });
    bus.broadcast(client->handle(), reg, client->handle(), 0);
    ASSERT_EQ(seen.size(), 1u);
    const std::uint8_t device = byte3(seen[0].wParam);
    bus.send(client->handle(), core.handle(), init, pack(device, 3, 0, 0), 0);
    bus.send(client->handle(), core.handle(), init, pack(device, 2, 0, 0), 0);
    bus.send(client->handle(), core.handle(), init, pack(device, 1, 1, 0), 9600);
    bus.send(client->handle(), core.handle(), str, pack(device, 1, 1, 0), 0x2411ABCD);
    std::vector<std::string> kinds;
    for (const auto& m : seen)
        kinds.push_back(m.id == err ? "error " + std::to_string(byte0(m.wParam))
                                    : "init " + std::to_string(byte2(m.wParam)));
    EXPECT_EQ(kinds, (std::vector<std::string>{"init 0", "init 3", "init 3", "init 2", "error 1"}));
}

}  // namespace
