/*
 * Drives the built-in meters through AgentCore on an in-process bus and a virtual clock.
 * exchange() registers a client window, sets the port and baud, and sends a request in 4-byte
 * messages. It then advances time 1 ms at a time until a reply or an error comes back. The tests
 * check reply timing against wire time, each meter's CRC byte order, a scenario fault, and silence
 * for a wrong address.
 */
#include "agent/core/AgentCore.h"
#include "agent/core/SimLink.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/support/ModbusReference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace agent;
using platform::Message;

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::Crc16Modbus;
using testsupport::WithCrc;

// 0x4B37 is the published CRC-16/MODBUS check value for the ASCII digits 1 to 9.
TEST(SimPorts, CrcHelperMatchesTheCatalogue) {
    EXPECT_EQ(Crc16Modbus(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
}

struct Outcome {
    std::vector<Bytes> replies;
    std::vector<int> errors;
    // The virtual time in ms at which the loop in exchange stopped; -1 until set.
    std::int64_t at = -1;
};

// One request through the agent to a built-in meter, on the virtual clock.
Outcome exchange(std::uint8_t port, std::uint32_t baud, const Bytes& request, const sim::Scenario& scenario = {}) {
    platform::InProcBus bus;
    platform::VirtualClock clock;
    // The meters take their time in seconds from the virtual clock, so their readings follow
    // simulated time.
    SimLinkFactory sims(clock, [&] { return double(clock.now()) / 1000.0; });
    sims.setScenario(scenario);
    // An empty config gives only the built-in meters 201 to 204.
    AgentCore core(bus, clock, sims, buildPortTable(AgentConfig{}, {}), AgentCore::Options{});
    const auto init = bus.registerMessage(kMsgInit), str = bus.registerMessage(kMsgSendString),
               reg = bus.registerMessage(kMsgRegistration), err = bus.registerMessage(kMsgError);
    Outcome out;
    Bytes pending;
    std::uint8_t device = 0;
    auto w = bus.createWindow([&](const Message& m) {
        // Init sub-code 0 (byte 2) carries the device number in byte 3. It has to be kept, because
        // every later message sends it back.
        if (m.id == init && byte2(m.wParam) == 0) device = byte3(m.wParam);
        if (m.id == err) out.errors.push_back(byte0(m.wParam));
        if (m.id == str) {
            // Each string message holds 4 bytes in lParam, high byte first.
            for (int s = 24; s >= 0; s -= 8) pending.push_back(std::uint8_t(m.lParam >> s));
            // The reply is complete when bytes 2 and 3 of wParam are equal. Byte 0, if not zero,
            // is the number of real bytes in those last 4, so 4 - byte0 padding bytes are cut. A
            // 519-byte reply has 3 in its last piece and loses 1.
            if (byte2(m.wParam) == byte3(m.wParam)) {
                if (byte0(m.wParam)) pending.resize(pending.size() - (4 - byte0(m.wParam)));
                out.replies.push_back(std::exchange(pending, {}));
            }
        }
    });
    // The registration is answered during the broadcast, so device is already set for the init
    // below.
    bus.broadcast(w->handle(), reg, w->handle(), 0);
    // Init sub-code 1: byte 1 is the port, lParam the baud.
    bus.send(w->handle(), core.handle(), init, pack(device, 1, port, 0), baud);
    // Rounds up to whole pieces: 6 bytes give 2 pieces, 8 bytes also 2.
    const std::size_t count = (request.size() + 3) / 4;
    for (std::size_t k = 1; k <= count; ++k) {
        std::uint32_t l = 0;
        // Bytes past the request's end are filled with zeros, and pieces are numbered from 1.
        for (std::size_t i = 0; i < 4; ++i) l = l << 8 | ((k - 1) * 4 + i < request.size() ? request[(k - 1) * 4 + i] : 0);
        // Byte 0 is the number of real bytes in the last piece, and 0 means the request fills it,
        // e.g. 8 bytes.
        bus.send(w->handle(), core.handle(), str, pack(device, std::uint8_t(count), std::uint8_t(k), std::uint8_t(request.size() % 4)), l);
    }
    while (out.replies.size() + out.errors.size() == 0 && clock.now() < 5000) clock.advance(1);
    out.at = clock.now();
    return out;
}

TEST(SimPorts, SpectrumReplyTakesItsWireTimeAt115200Baud) {
    // 8 + 519 bytes, 10 bits each, at 115200 baud: 45.75 ms → delivered at 46 ms.
    auto o = exchange(203, 115200, WithCrc({0x24, 0x04, 0x00, 0xFF, 0x01, 0x01}, false));
    ASSERT_EQ(o.replies.size(), 1u);
    EXPECT_EQ(o.replies[0].size(), 519u);
    EXPECT_EQ(o.at, 46);
    const Bytes& r = o.replies[0];
    // The CRC covers all but bytes 517 and 518, which hold it low byte first.
    EXPECT_EQ(Crc16Modbus(Bytes(r.begin(), r.end() - 2)), std::uint16_t(r[517] | r[518] << 8)) << "V03: low byte first";
}

// The modelled line is looked at only when bytes are due: the reply's head (its length) as
// soon as it is in, then a piece at most every 20 ms, the last byte exactly at its wire time,
// and never a byte before its time. The agent streams in 50 ms batches, so nothing is lost.
TEST(SimPorts, TheModelledLineHandsAReplyOverInFewPiecesAtTheirTimes) {
    struct Case {
        std::uint32_t baud;
        std::size_t maxPieces;
    };
    const Bytes request = WithCrc({0x24, 0x04, 0x00, 0xFF, 0x01, 0x01}, false);
    // maxPieces grows as the baud falls, since a slower reply spans more 20 ms steps: at 1200 baud
    // the 527 characters take about 4392 ms.
    for (const Case c : {Case{115200, 5}, Case{9600, 30}, Case{1200, 260}}) {
        platform::VirtualClock clock;
        SimLinkFactory sims(clock, [&] { return double(clock.now()) / 1000.0; });
        PortBinding port;
        port.path = "sim:V03";
        auto opened = sims.open(port, LineSettings{c.baud});
        ASSERT_TRUE(opened.link) << c.baud;
        // One character is 10 bits, so charMs is about 0.0868 at 115200 baud and 8.33 at 1200.
        const double charMs = 10'000.0 / c.baud;
        std::vector<std::pair<std::int64_t, std::size_t>> pieces; // time, bytes so far
        std::size_t total = 0;
        opened.link->onData = [&](std::span<const std::uint8_t> d) {
            total += d.size();
            pieces.emplace_back(clock.now(), total);
            // Never ahead of the wire: byte n is in (8 + n) character times after the write.
            EXPECT_LE((8.0 + double(total)) * charMs, double(clock.now()) + 1e-6) << c.baud;
        };
        opened.link->write(request);
        while (total < 519 && clock.now() < 10'000) clock.advance(1);
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(total, 519u);
        EXPECT_LE(pieces.size(), c.maxPieces);
        EXPECT_GE(pieces.front().second, 3u) << "the first piece tells the reply's length";
        // The last byte lands at the rounded-up wire time of request plus reply: at 115200 baud,
        // ceil(527 × 0.0868) = 46 ms. The 1e-9 keeps an exact whole number from rounding up.
        EXPECT_EQ(pieces.back().first, std::int64_t(std::ceil((8 + 519) * charMs - 1e-9)));
        // The final gap is left out, since the last byte comes at its own exact time rather than
        // on the 20 ms step.
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
            EXPECT_LE(pieces[i].first - pieces[i - 1].first, 21) << "a long reply keeps coming";
    }
}

TEST(SimPorts, BuiltInMetersTakeTheSignalFaultsOfTheScenario) {
    // The flow reading 50 % above what the meter's frequency (R87: 2.5 % of F1 per m3/h) says.
    std::string error;
    const auto scenario = sim::parseScenario("disagree 50\n", error);
    ASSERT_TRUE(scenario) << error;
    // Reads 0x59 = 89 registers from register 0, enough to reach register 87.
    const Bytes request = WithCrc({0x24, 0x04, 0x00, 0x00, 0x00, 0x59}, false);
    for (const bool faulted : {false, true}) {
        auto o = exchange(203, 115200, request, faulted ? *scenario : sim::Scenario{});
        ASSERT_EQ(o.replies.size(), 1u);
        const Bytes& r = o.replies[0];
        // Register n is big-endian at offset 3 + 2n, after the address, function and byte-count
        // bytes.
        const auto reg = [&](int n) { return r[std::size_t(3 + 2 * n)] << 8 | r[std::size_t(4 + 2 * n)]; };
        // Register 85 is the whole part of the flow and register 84 its fraction in units of
        // 1/65536.
        const double flow = reg(85) + reg(84) / 65536.0;
        // Dividing by 0.025 × 32768 turns register 87 into m3/h, so 8192 gives 10 m3/h.
        const double flowFromFrequency = reg(87) / (0.025 * 32768.0);
        EXPECT_NEAR(flow / flowFromFrequency, faulted ? 1.5 : 1.0, 0.01);
    }
}

TEST(SimPorts, EachMeterAnswersItsIdentificationInItsCrcOrder) {
    struct {
        std::uint8_t port;
        const char* id;
        bool highFirst;
    } cases[] = {{201, "V01", true}, {202, "V02", true}, {203, "V03", false}, {204, "V04", false}};
    for (const auto& c : cases) {
        // highFirst picks the CRC byte order that WithCrc writes, matching the order the meter
        // itself uses.
        auto o = exchange(c.port, 9600, WithCrc({0x24, 0x11}, c.highFirst));
        ASSERT_EQ(o.replies.size(), 1u) << c.id;
        const Bytes& r = o.replies[0];
        ASSERT_GE(r.size(), 10u) << c.id;
        // Byte 2 is the payload length n. A reply is address, function, count, n payload bytes and
        // 2 CRC bytes, hence 5 + n.
        const std::size_t n = r[2];
        ASSERT_EQ(r.size(), 5 + n) << c.id;
        // The id starts two bytes into the payload and runs to its end.
        EXPECT_EQ(std::string(r.begin() + 5, r.begin() + 3 + long(n)), c.id);
        const std::uint16_t crc = Crc16Modbus(Bytes(r.begin(), r.end() - 2));
        const std::uint16_t carried =
            c.highFirst ? std::uint16_t(r[r.size() - 2] << 8 | r.back()) : std::uint16_t(r.back() << 8 | r[r.size() - 2]);
        EXPECT_EQ(carried, crc) << c.id;
    }
}

TEST(SimPorts, AnotherAddressIsSilenceAndErrorTwo) {
    auto o = exchange(203, 9600, WithCrc({0x25, 0x11}, false));
    EXPECT_TRUE(o.replies.empty());
    // The meter at address 0x24 does not answer 0x25, so the agent waits out its 1000 ms default
    // timeout and reports error 2.
    EXPECT_EQ(o.errors, std::vector<int>{2});
    EXPECT_EQ(o.at, 1000 + 5) << "4 request bytes at 9600 baud: 4.2 ms, rounded up";
}

}  // namespace
