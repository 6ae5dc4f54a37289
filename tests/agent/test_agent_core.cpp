#include "agent/core/AgentCore.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/agent/FakeLinks.h"

#include <gtest/gtest.h>

#include <optional>

using namespace agent;
using agenttest::Bytes;
using platform::Message;

namespace {

Bytes hex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// A client window that speaks the protocol from the other side.
struct Client {
    Client(platform::InProcBus& b) : bus(b) {
        init = bus.registerMessage(kMsgInit);
        str = bus.registerMessage(kMsgSendString);
        reg = bus.registerMessage(kMsgRegistration);
        err = bus.registerMessage(kMsgError);
        window = bus.createWindow([this](const Message& m) { onMessage(m); });
    }
    void onMessage(const Message& m) {
        seen.push_back(m);
        if (m.id == init) {
            switch (byte2(m.wParam)) {
            case 0:
                device = byte3(m.wParam);
                agent = m.lParam;
                ++registrations;
                break;
            case 2:
                reportedPort = byte1(m.wParam);
                reportedBaud = m.lParam;
                break;
            case 3:
                if (byte0(m.wParam) == 0) portList.clear();
                portList.push_back(int(m.lParam & 0xFF));
                break;
            }
        } else if (m.id == str) {
            for (int s = 24; s >= 0; s -= 8) pending.push_back(std::uint8_t(m.lParam >> s));
            if (byte2(m.wParam) == byte3(m.wParam)) {
                if (byte0(m.wParam)) pending.resize(pending.size() - (4 - byte0(m.wParam)));
                replies.push_back(std::exchange(pending, {}));
            }
        } else if (m.id == err) {
            errors.push_back(byte0(m.wParam));
        }
    }
    platform::WindowHandle handle() const { return window->handle(); }
    void registerNow() { bus.broadcast(handle(), reg, handle(), 0); }
    void setPort(std::uint8_t port, std::uint32_t baud) { bus.send(handle(), agent, init, pack(device, 1, port, 0), baud); }
    void ask(InitCode code) { bus.send(handle(), agent, init, pack(device, std::uint8_t(code), 0, 0), 0); }
    void request(const Bytes& r) {
        const std::size_t count = (r.size() + 3) / 4;
        for (std::size_t k = 1; k <= count; ++k) {
            std::uint32_t l = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t at = (k - 1) * 4 + i;
                l = l << 8 | (at < r.size() ? r[at] : 0);
            }
            bus.send(handle(), agent, str, pack(device, std::uint8_t(count), std::uint8_t(k), std::uint8_t(r.size() % 4)), l);
        }
    }
    std::size_t outcomes() const { return replies.size() + errors.size(); }

    platform::InProcBus& bus;
    platform::MessageId init, str, reg, err;
    std::unique_ptr<platform::BusWindow> window;
    std::uint8_t device = 0;
    platform::WindowHandle agent = 0;
    int registrations = 0;
    int reportedPort = -1;
    std::uint32_t reportedBaud = 0;
    std::vector<int> portList;
    Bytes pending;
    std::vector<Bytes> replies;
    std::vector<int> errors;
    std::vector<Message> seen;  // everything received, in order
};

// Passes everything to the in-process bus and counts the agent's bus calls.
class CountingBus final : public platform::MessageBus {
public:
    explicit CountingBus(platform::InProcBus& inner) : inner_(inner) {}
    platform::MessageId registerMessage(const std::string& name) override { return inner_.registerMessage(name); }
    std::unique_ptr<platform::BusWindow> createWindow(platform::MessageHandler h) override {
        return inner_.createWindow(std::move(h));
    }
    void send(platform::WindowHandle from, platform::WindowHandle to, platform::MessageId id, std::uint32_t w,
              std::uint32_t l) override {
        ++calls;
        inner_.send(from, to, id, w, l);
    }
    void sendBatch(platform::WindowHandle from, platform::WindowHandle to,
                   std::span<const platform::OutMessage> messages) override {
        ++calls;
        inner_.sendBatch(from, to, messages);
    }
    void broadcast(platform::WindowHandle from, platform::MessageId id, std::uint32_t w, std::uint32_t l) override {
        ++calls;
        inner_.broadcast(from, id, w, l);
    }
    bool knowsSenders() const override { return inner_.knowsSenders(); }
    int calls = 0;

private:
    platform::InProcBus& inner_;
};

PortBinding port(int n, const std::string& path, int timeoutMs = 1000) {
    PortBinding b;
    b.number = std::uint8_t(n);
    b.path = path;
    b.timeoutMs = timeoutMs;
    return b;
}

struct Rig {
    Rig(std::vector<PortBinding> ports = {port(1, "/dev/a"), port(7, "/dev/b")}, bool verbose = true,
        int exitWhenUnusedMs = 0)
        : counting(bus), links(clock), core(counting, clock, links, std::move(ports), options(verbose, exitWhenUnusedMs)) {}
    AgentCore::Options options(bool verbose, int exitWhenUnusedMs) {
        AgentCore::Options o;
        o.log = [this](const std::string& s) { log.push_back(s); };
        o.verbose = verbose;
        o.exitWhenUnusedMs = exitWhenUnusedMs;
        o.onUnused = [this] { ++unusedCalls; };
        return o;
    }
    int unusedCalls = 0;
    bool logHas(const std::string& part) const {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Advances 1 ms at a time until the client has `n` outcomes; returns the time.
    std::int64_t runUntil(const Client& c, std::size_t n, std::int64_t limit = 5000) {
        while (c.outcomes() < n && clock.now() < limit) clock.advance(1);
        return clock.now();
    }
    platform::InProcBus bus;
    CountingBus counting;  // the agent's side of `bus`
    platform::VirtualClock clock;
    agenttest::FakeLinks links;
    std::vector<std::string> log;
    AgentCore core;
};

const Bytes kProbe = hex("2411ABCD");
const Bytes kSpectrumRead = hex("240400FF01019E5B");

TEST(AgentCore, RegistrationGivesNumbersInOrderOfFirstRegistration) {
    Rig rig;
    Client a(rig.bus), b(rig.bus);
    a.registerNow();
    b.registerNow();
    a.registerNow();
    EXPECT_EQ(a.device, 1);
    EXPECT_EQ(b.device, 2);
    EXPECT_EQ(a.registrations, 2) << "every registration is answered";
    EXPECT_EQ(a.agent, rig.core.handle());
    EXPECT_EQ(b.agent, rig.core.handle());
    EXPECT_EQ(rig.core.clientCount(), 2u);

    // A window may register only itself.
    Client c(rig.bus);
    rig.bus.broadcast(a.handle(), a.reg, c.handle(), 0);
    EXPECT_EQ(c.registrations, 0);
    EXPECT_EQ(rig.core.clientCount(), 2u);
}

TEST(AgentCore, PortListStartsWithZeroAndSettingsReportWhatTheClientSet) {
    Rig rig;
    Client c(rig.bus);
    c.registerNow();
    c.portList = {99};
    c.ask(InitCode::PortList);
    EXPECT_EQ(c.portList, (std::vector<int>{1, 7}));
    c.ask(InitCode::PortSettings);
    EXPECT_EQ(c.reportedPort, 1) << "the first port until the client chooses";
    EXPECT_EQ(c.reportedBaud, 9600u);
    c.setPort(7, 19200);
    c.ask(InitCode::PortSettings);
    EXPECT_EQ(c.reportedPort, 7);
    EXPECT_EQ(c.reportedBaud, 19200u);
}

struct ExchangeCase {
    const char* what;
    Bytes request;
    std::vector<std::pair<int, Bytes>> answer;
    int failAfterMs;
    std::optional<std::size_t> replyBytes;  // a reply of this length, or
    int error;                              // this error type
    std::int64_t at;                        // virtual ms after the request
};

Bytes spectrumReply() {
    Bytes r(519, 0x33);
    r[0] = 0x24, r[1] = 0x04, r[2] = 0x02;  // 514 data bytes: the byte count wraps to 0x02
    return r;
}

TEST(AgentCore, ExchangesEndByLengthSilenceTimeOutOrFailure) {
    const Bytes spectrum = spectrumReply();
    const Bytes firstPart(spectrum.begin(), spectrum.begin() + 200);
    const Bytes rest(spectrum.begin() + 200, spectrum.end());
    Bytes garbage(2000, 0x04);
    garbage[0] = 0x24;  // starts as an answer, then never ends
    const ExchangeCase cases[] = {
        {"identification reply in one piece", kProbe, {{12, hex("2411055601FF563033AABB")}}, 0, 10, 0, 12},
        {"spectrum reply with a 300 ms pause inside", kSpectrumRead, {{10, firstPart}, {310, rest}}, 0, 519, 0, 310},
        {"exception reply", kSpectrumRead, {{10, hex("2484020000")}}, 0, 5, 0, 10},
        // 8 request bytes at 9600 baud take 8.3 ms → the time-out counts from 1009 ms.
        {"silent device", kSpectrumRead, {}, 0, std::nullopt, 2, 1009},
        // Function 0x2B has no known length: 3.5 characters at 9600 baud → 4 ms of silence.
        {"unknown function ends at silence", hex("242B0E0100AAAA"), {{10, hex("242B0E0100ABCD")}}, 0, 7, 0, 14},
        // Register replies go out chunk by chunk as they arrive; one that breaks off is
        // ended with zeros (its CRC then fails at the client) rather than left half-sent.
        {"register reply stops short", kSpectrumRead, {{10, firstPart}}, 0, 519, 0, 1010},
        {"port fails in a register reply", kSpectrumRead, {{10, firstPart}}, 50, 519, 0, 50},
        {"identification reply stops short", kProbe, {{10, hex("24110A5601")}}, 0, std::nullopt, 3, 1010},
        {"port fails before any byte", kProbe, {}, 50, std::nullopt, 3, 50},
        {"garbage beyond the limit", hex("2404000002587FE5"), {{10, garbage}}, 0, std::nullopt, 3, 10},
        // A reply of another slave is no answer: the time-out follows.
        {"another slave's reply", kProbe, {{10, hex("2511055601FF563033AABB")}}, 0, std::nullopt, 2, 1005},
        // An adapter's burst boundary or a slave's pause right after the address byte, or
        // after the function: the request says the reply is longer, so it is waited for.
        {"spectrum reply pausing after its first byte", kSpectrumRead,
         {{10, Bytes(spectrum.begin(), spectrum.begin() + 1)}, {30, Bytes(spectrum.begin() + 1, spectrum.end())}},
         0, 519, 0, 30},
        {"holding registers pausing after two bytes", hex("240300000002AAAA"),
         {{10, hex("2403")}, {26, hex("0400010002ABCD")}}, 0, 9, 0, 26},
        {"0x07 pausing after its first byte", hex("2407AAAA"), {{10, hex("24")}, {30, hex("075AABCD")}}, 0, 5, 0, 30},
        {"0x17 in two bursts", hex("24170000000400100001020001AAAA"),
         {{10, hex("2417080000")}, {26, hex("000100020003ABCD")}}, 0, 13, 0, 26},
        {"0x0B in two bursts", hex("240BAAAA"), {{10, hex("240B00")}, {26, hex("000005ABCD")}}, 0, 8, 0, 26},
        // No length rule: silence ends it, but only once an exception's 5 bytes have come.
        {"unknown function pausing after 4 bytes", hex("242B0E0100AAAA"),
         {{10, hex("242B0E01")}, {30, hex("00ABCD")}}, 0, 7, 0, 34},
    };
    for (const auto& c : cases) {
        Rig rig;
        Client cl(rig.bus);
        cl.registerNow();
        auto& dev = rig.links.device("/dev/a");
        auto answer = c.answer;
        dev.respond = [answer](const Bytes&) { return answer; };
        dev.failAfterMs = c.failAfterMs;
        cl.request(c.request);
        ASSERT_EQ(dev.requests.size(), 1u) << c.what;
        EXPECT_EQ(dev.requests[0], c.request) << c.what;
        const auto t = rig.runUntil(cl, 1);
        EXPECT_EQ(t, c.at) << c.what;
        if (c.replyBytes) {
            ASSERT_EQ(cl.replies.size(), 1u) << c.what;
            EXPECT_EQ(cl.replies[0].size(), *c.replyBytes) << c.what;
            Bytes all;
            for (auto& [_, p] : c.answer) all.insert(all.end(), p.begin(), p.end());
            const Bytes& got = cl.replies[0];
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], i < all.size() ? all[i] : 0) << c.what << " at byte " << i;
        } else {
            EXPECT_EQ(cl.errors, std::vector<int>{c.error}) << c.what;
        }
        rig.clock.advance(3000);
        EXPECT_EQ(cl.outcomes(), 1u) << c.what << ": one outcome per request";
    }
}

TEST(AgentCore, RegisterReplyChunksLeaveWhileTheRestIsOnTheWire) {
    Rig rig;
    Client c(rig.bus);
    c.registerNow();
    const Bytes spectrum = spectrumReply();
    rig.links.device("/dev/a").respond = [&](const Bytes&) {
        return std::vector<std::pair<int, Bytes>>{{10, Bytes(spectrum.begin(), spectrum.begin() + 202)},
                                                  {30, Bytes(spectrum.begin() + 202, spectrum.end())}};
    };
    c.request(kSpectrumRead);
    rig.clock.advance(10);
    EXPECT_EQ(c.pending.size(), 200u) << "the 50 whole chunks of the first 202 bytes";
    EXPECT_TRUE(c.replies.empty());
    rig.clock.advance(20);
    ASSERT_EQ(c.replies.size(), 1u);
    EXPECT_EQ(c.replies[0], spectrum);
}

// A reply that arrives a few bytes at a time (12 bytes a ms: 115200 baud seen by a 1 ms
// poll) leaves in a few batches instead of a call per chunk: the same chunks in the same
// order, none held back longer than the batching period, the last one with the last byte.
// A message the agent sends the client meanwhile comes after the chunks already due.
TEST(AgentCore, AStreamedReplyLeavesInFewBatchesWithTheSameChunksInOrder) {
    const Bytes spectrum = spectrumReply();
    constexpr int kStart = 10, kPerMs = 12;
    struct {
        const char* what;
        int askAtMs;  // the client asks for its port settings then; 0: never
    } cases[] = {{"reply alone", 0}, {"settings asked mid-reply", kStart + 20}};
    for (const auto& k : cases) {
        Rig rig;
        Client c(rig.bus);
        c.registerNow();
        rig.links.device("/dev/a").respond = [&](const Bytes&) {
            std::vector<std::pair<int, Bytes>> pieces;
            for (std::size_t at = 0; at < spectrum.size(); at += kPerMs)
                pieces.push_back({kStart + int(at / kPerMs),
                                  Bytes(spectrum.begin() + long(at),
                                        spectrum.begin() + long(std::min(spectrum.size(), at + kPerMs)))});
            return pieces;
        };
        c.request(kSpectrumRead);
        c.seen.clear();
        const int callsBefore = rig.counting.calls;
        // When each chunk reached the client, and when its last byte reached the agent.
        std::vector<std::int64_t> arrived;
        std::size_t chunksAtAsk = 0;
        while (c.replies.empty() && rig.clock.now() < 1000) {
            rig.clock.advance(1);
            if (rig.clock.now() == k.askAtMs) {
                chunksAtAsk = c.seen.size();
                c.ask(InitCode::PortSettings);
            }
            while (arrived.size() < c.seen.size()) arrived.push_back(rig.clock.now());
        }
        ASSERT_EQ(c.replies.size(), 1u) << k.what;
        EXPECT_EQ(c.replies[0], spectrum) << k.what;

        std::vector<Message> chunks;
        std::vector<std::int64_t> chunkTimes;
        for (std::size_t i = 0; i < c.seen.size(); ++i) {
            if (c.seen[i].id != c.str) {
                // The settings report: after every chunk whose bytes had come in by then.
                EXPECT_EQ(c.seen[i].id, c.init) << k.what;
                const std::size_t due = std::size_t(k.askAtMs - kStart + 1) * kPerMs / 4;
                EXPECT_EQ(i, std::max(due, chunksAtAsk)) << k.what;
                EXPECT_EQ(arrived[i], k.askAtMs) << k.what;
                continue;
            }
            chunks.push_back(c.seen[i]);
            chunkTimes.push_back(arrived[i]);
        }
        const auto expected = replyChunks(spectrum, c.device);
        ASSERT_EQ(chunks.size(), expected.size()) << k.what;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            ASSERT_EQ(chunks[i].wParam, expected[i].first) << k.what << " chunk " << i + 1;
            ASSERT_EQ(chunks[i].lParam, expected[i].second) << k.what << " chunk " << i + 1;
            const std::int64_t lastByteIn = kStart + std::int64_t(std::min<std::size_t>(4 * i + 3, spectrum.size() - 1) / kPerMs);
            EXPECT_GE(chunkTimes[i], lastByteIn) << k.what << " chunk " << i + 1;
            EXPECT_LE(chunkTimes[i], lastByteIn + AgentCore::kStreamBatchMs) << k.what << " chunk " << i + 1;
        }
        EXPECT_EQ(chunkTimes.back(), kStart + std::int64_t((spectrum.size() - 1) / kPerMs)) << k.what;
        // 43 ms of reply: a batch at its start, one per period, one at its end (and the
        // settings report, which takes the chunks due by then with it), instead of the 130
        // calls of chunk-by-chunk sending.
        const int replyMs = int((spectrum.size() - 1) / kPerMs);
        EXPECT_LE(rig.counting.calls - callsBefore, replyMs / AgentCore::kStreamBatchMs + 2 + (k.askAtMs ? 2 : 0))
            << k.what;
    }
}

TEST(AgentCore, PortsThatCannotBeUsedGiveErrorOneWithTheCauseLogged) {
    Rig rig({port(1, "/dev/a"), port(2, "/dev/locked")}, false);
    rig.links.device("/dev/locked").openError = "permission denied: /dev/locked belongs to group dialout";
    Client c(rig.bus);
    c.registerNow();
    struct {
        std::uint8_t port;
        std::uint32_t baud;
        const char* logged;
    } cases[] = {
        {99, 9600, "port 99 is not bound"},
        {2, 9600, "group dialout"},
        {1, 0, "baud rate 0 refused"},
        // Below 1200 one spectrum read would hold a shared port for seconds.
        {1, 1199, "baud rate 1199 refused"},
        {1, 50, "baud rate 50 refused"},
    };
    for (const auto& k : cases) {
        c.errors.clear();
        rig.log.clear();
        c.setPort(k.port, k.baud);
        c.request(kProbe);
        EXPECT_EQ(c.errors, std::vector<int>{1}) << k.logged;
        EXPECT_TRUE(rig.logHas(k.logged)) << k.logged;
    }
    EXPECT_EQ(rig.links.device("/dev/a").requests.size(), 0u);
}

TEST(AgentCore, BrokenChunksAreErrorFourOnce) {
    Rig rig;
    Client c(rig.bus);
    c.registerNow();
    // Chunk 1 of 3, then chunk 3: the request is broken; its chunk 3 tail is ignored.
    rig.bus.send(c.handle(), c.agent, c.str, pack(c.device, 3, 1, 0), 0x24040000);
    rig.bus.send(c.handle(), c.agent, c.str, pack(c.device, 3, 3, 0), 0x00000000);
    rig.bus.send(c.handle(), c.agent, c.str, pack(c.device, 1, 1, 2), 0x24110000);  // 2 bytes
    EXPECT_EQ(c.errors, (std::vector<int>{4, 4}));
    EXPECT_TRUE(rig.logHas("bad request"));
    EXPECT_EQ(rig.links.device("/dev/a").requests.size(), 0u);
}

TEST(AgentCore, MessagesNamingAnotherClientOrNoClientAreIgnored) {
    Rig rig;
    Client a(rig.bus), b(rig.bus);
    a.registerNow();
    b.registerNow();
    // b speaks with a's device number: the bus says who sent it.
    rig.bus.send(b.handle(), a.agent, a.str, pack(a.device, 2, 1, 0), 0x24040000);
    rig.bus.send(a.handle(), a.agent, a.init, pack(77, 2, 0, 0), 0);
    a.request(kProbe);
    EXPECT_EQ(rig.links.device("/dev/a").requests, std::vector<Bytes>{kProbe})
        << "b's chunk must not have started a request of a";
    EXPECT_TRUE(rig.logHas("which is not that client"));
    EXPECT_TRUE(rig.logHas("device 77, which is not registered"));
}

TEST(AgentCore, OnePortServesItsClientsOneExchangeAtATimeInArrivalOrder) {
    Rig rig;
    Client a(rig.bus), b(rig.bus);
    a.registerNow();
    b.registerNow();
    auto& dev = rig.links.device("/dev/a");
    dev.respond = [](const Bytes& req) {
        Bytes r = {req[0], 0x11, 0x02, req[2], 0xFF, 0x00, 0x00};
        return std::vector<std::pair<int, Bytes>>{{100, r}};
    };
    a.request(hex("01110000"));
    b.request(hex("02110000"));
    a.request(hex("03110000"));
    EXPECT_EQ(dev.requests.size(), 1u) << "the port is busy";
    rig.runUntil(a, 2);
    ASSERT_EQ(dev.requests.size(), 3u);
    EXPECT_EQ(dev.requests[1], hex("02110000"));
    EXPECT_EQ(dev.requests[2], hex("03110000"));
    ASSERT_EQ(a.replies.size(), 2u);
    ASSERT_EQ(b.replies.size(), 1u);
    EXPECT_EQ(a.replies[0][0], 0x01);
    EXPECT_EQ(b.replies[0][0], 0x02);
    EXPECT_EQ(a.replies[1][0], 0x03);
    // Each exchange is 100 ms; between them the line keeps the inter-frame gap: 3.5
    // characters at 9600 baud, 4 ms.
    EXPECT_EQ(rig.clock.now(), 308);
    EXPECT_EQ(dev.opens, 1) << "the port stays open between exchanges";
}

// Two requests queued at once on port 1 (9600 baud); `respond` answers each by its index.
struct TwoExchanges {
    explicit TwoExchanges(std::function<std::vector<std::pair<int, Bytes>>(std::size_t)> respond, int guardMs = -1)
        : rig({guarded(port(1, "/dev/a"), guardMs)}), c(rig.bus), dev(rig.links.device("/dev/a")) {
        c.registerNow();
        dev.respond = [this, respond](const Bytes&) { return respond(dev.requests.size() - 1); };
        c.request(kFirst);
        c.request(kSecond);
    }
    static PortBinding guarded(PortBinding p, int guardMs) {
        if (guardMs >= 0) p.guardMs = guardMs;
        return p;
    }
    // The virtual time at which the second request was written.
    std::int64_t secondWrittenAt() {
        while (dev.requests.size() < 2 && rig.clock.now() < 5000) rig.clock.advance(1);
        return rig.clock.now();
    }
    // Two registers each, same length: a late answer to the first would pass for the second.
    static inline const Bytes kFirst = hex("240400000002AAAA");
    static inline const Bytes kSecond = hex("240400100002AAAA");
    static inline const Bytes kFirstReply = hex("24040411111111ABCD");
    static inline const Bytes kSecondReply = hex("24040422222222ABCD");
    Rig rig;
    Client c;
    agenttest::FakeDevice& dev;
};

TEST(AgentCore, AfterATimeOutTheLateReplyIsDiscardedBeforeTheNextRequest) {
    // The slave answers the first request 60 ms after the time-out (1009 ms: 1000 + the
    // request's 8.3 ms on the wire), in two bursts; the second at once.
    const auto respond = [](std::size_t i) -> std::vector<std::pair<int, Bytes>> {
        const Bytes& kFirstReply = TwoExchanges::kFirstReply;
        if (i == 0) return {{1069, Bytes(kFirstReply.begin(), kFirstReply.begin() + 4)},
                            {1085, Bytes(kFirstReply.begin() + 4, kFirstReply.end())}};
        return {{10, TwoExchanges::kSecondReply}};
    };
    const struct {
        int guardMs;          // -1: the default
        std::int64_t secondAt;  // the guard restarts with every arrival in it
    } cases[] = {{-1, 1085 + 150}, {300, 1085 + 300}, {40, 1009 + 40}};
    for (const auto& k : cases) {
        TwoExchanges x(respond, k.guardMs);
        EXPECT_EQ(x.secondWrittenAt(), k.secondAt) << "guard " << k.guardMs;
        x.rig.runUntil(x.c, 2);
        EXPECT_EQ(x.c.errors, std::vector<int>{2}) << "guard " << k.guardMs;
        x.rig.clock.advance(2000);
        if (k.guardMs == 40) {
            // Sent before the late reply came: that is a guard too short for this slave.
            EXPECT_EQ(x.c.outcomes(), 2u);
            continue;
        }
        ASSERT_EQ(x.c.replies.size(), 1u) << "guard " << k.guardMs;
        EXPECT_EQ(x.c.replies[0], TwoExchanges::kSecondReply) << "guard " << k.guardMs << ": not the late answer to the first";
        EXPECT_TRUE(x.rig.logHas("discarded")) << "guard " << k.guardMs;
    }
}

TEST(AgentCore, TheNextRequestWaitsTheInterFrameGapAndForTheLineToFallQuiet) {
    // A plain reply: the next request 3.5 characters (4 ms at 9600 baud) after its end.
    TwoExchanges plain([](std::size_t i) {
        return std::vector<std::pair<int, Bytes>>{{10, i == 0 ? TwoExchanges::kFirstReply : TwoExchanges::kSecondReply}};
    });
    EXPECT_EQ(plain.secondWrittenAt(), 14);
    plain.rig.runUntil(plain.c, 2);
    EXPECT_EQ(plain.c.replies, (std::vector<Bytes>{TwoExchanges::kFirstReply, TwoExchanges::kSecondReply}));

    // A slave that says it twice: nothing is sent while its bytes keep coming, and the
    // repetition is no answer to the next request.
    TwoExchanges twice([](std::size_t i) -> std::vector<std::pair<int, Bytes>> {
        if (i == 0) return {{10, TwoExchanges::kFirstReply}, {13, TwoExchanges::kFirstReply}};
        return {{10, TwoExchanges::kSecondReply}};
    });
    EXPECT_GT(twice.secondWrittenAt(), 13);
    twice.rig.runUntil(twice.c, 2);
    EXPECT_EQ(twice.c.replies, (std::vector<Bytes>{TwoExchanges::kFirstReply, TwoExchanges::kSecondReply}));
}

TEST(AgentCore, AFloodingClientIsRefusedBeyondItsQueue) {
    Rig rig;
    Client c(rig.bus);
    c.registerNow();
    for (int i = 0; i < 12; ++i) c.request(kProbe);
    EXPECT_EQ(c.errors, std::vector<int>(12 - AgentCore::kMaxQueuedPerClient, 3));
    EXPECT_EQ(rig.core.queuedRequests(), AgentCore::kMaxQueuedPerClient);
    rig.clock.advance(20000);
    EXPECT_EQ(c.errors.size(), 12u) << "each accepted request ends in a time-out";
    EXPECT_EQ(rig.core.queuedRequests(), 0u);
}

// A client forgotten to make room for the 256th registration took its waiting requests
// with it only in name: each new registration could queue 8 more, without bound.
TEST(AgentCore, ForgottenClientsRequestsLeaveTheQueueSoItStaysBounded) {
    Rig rig({port(1, "/dev/a")}, false);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 600; ++i) {
        clients.push_back(std::make_unique<Client>(rig.bus));
        clients.back()->registerNow();
        clients.back()->setPort(1, 9600);
        for (std::size_t k = 0; k < AgentCore::kMaxQueuedPerClient; ++k) clients.back()->request(kProbe);
    }
    // 255 clients of 8 waiting, and the one exchange under way.
    EXPECT_LE(rig.core.queuedRequests(), AgentCore::kMaxClients * AgentCore::kMaxQueuedPerClient + 1);
    EXPECT_EQ(rig.core.clientCount(), AgentCore::kMaxClients);
}

TEST(AgentCore, ThePortIsReopenedForNewLineSettingsAndAfterAFailure) {
    Rig rig;
    Client c(rig.bus);
    c.registerNow();
    auto& dev = rig.links.device("/dev/a");
    dev.respond = [](const Bytes&) { return std::vector<std::pair<int, Bytes>>{{5, hex("2411025601AAAA")}}; };
    c.request(kProbe);
    rig.runUntil(c, 1);
    c.setPort(1, 115200);
    c.request(kProbe);
    rig.runUntil(c, 2);
    dev.failAfterMs = 1;
    c.request(kProbe);
    rig.runUntil(c, 3);
    c.request(kProbe);
    rig.runUntil(c, 4);
    EXPECT_EQ(dev.opens, 3);
    EXPECT_FALSE(dev.openedWhileOpen) << "the old port must be closed before the new one opens";
    ASSERT_EQ(dev.lines.size(), 3u);
    EXPECT_EQ(dev.lines[0].baud, 9600u);
    EXPECT_EQ(dev.lines[1].baud, 115200u);
    EXPECT_EQ(c.errors, std::vector<int>{3});
    EXPECT_EQ(c.replies.size(), 3u);
}

TEST(AgentCore, VerboseLogShowsEachExchangeInHex) {
    Rig rig;
    Client c(rig.bus);
    c.registerNow();
    rig.links.device("/dev/a").respond = [](const Bytes&) {
        return std::vector<std::pair<int, Bytes>>{{5, hex("2411025601AAAA")}};
    };
    c.request(kProbe);
    rig.runUntil(c, 1);
    EXPECT_TRUE(rig.logHas("port 1 (/dev/a) > 24 11 AB CD"));
    EXPECT_TRUE(rig.logHas("port 1 (/dev/a) < 24 11 02 56 01 AA AA"));
}

// A neighbour polling slowly on the same port, with its queue full, holds a client up by at
// most the one exchange it has under way: clients are served in turn, not in arrival order.
TEST(AgentCore, ASlowNeighbourHoldsAClientUpByAtMostOneExchange) {
    Rig rig({port(1, "/dev/a")}, false);
    Client fast(rig.bus), slow(rig.bus);
    fast.registerNow();
    slow.registerNow();
    slow.setPort(1, 1200);
    fast.setPort(1, 115200);
    auto& dev = rig.links.device("/dev/a");
    dev.respond = [](const Bytes& req) {
        // 1200 baud: a long reply takes most of a second; 115200: a few ms.
        const int ms = req[0] == 0x02 ? 900 : 50;
        return std::vector<std::pair<int, Bytes>>{{ms, Bytes{req[0], 0x11, 0x02, 0x56, 0x01, 0xAA, 0xAA}}};
    };
    for (std::size_t i = 0; i < AgentCore::kMaxQueuedPerClient; ++i) slow.request(hex("02110000"));
    fast.request(hex("01110000"));
    rig.runUntil(fast, 1);
    ASSERT_EQ(fast.replies.size(), 1u);
    // Its request went out right after the slow exchange that was under way.
    ASSERT_GE(dev.requests.size(), 2u);
    EXPECT_EQ(dev.requests[1], hex("01110000"));
    EXPECT_EQ(slow.replies.size(), 1u);
    // And again: the next one waits for one slow exchange, not for the seven queued.
    fast.request(hex("01110000"));
    rig.runUntil(fast, 2, 100000);
    ASSERT_EQ(fast.replies.size(), 2u);
    EXPECT_EQ(slow.replies.size(), 2u);
    rig.clock.advance(20000);
    EXPECT_EQ(slow.replies.size(), AgentCore::kMaxQueuedPerClient) << "the neighbour is still served";
}

// Window names cost a peer nothing: one connection that claims 255 of them and registers
// each must not take back the device number of a running client of another connection; nor
// may a crowd of connections that arrives when every number is held.
TEST(AgentCore, RegistrationsOfOtherConnectionsNeverTakeBackARunningClientsNumber) {
    struct Case {
        const char* what;
        int connections;  // the intruders: this many connections ...
        int namesEach;    // ... of this many windows each, all registering
        std::size_t clientsAfter;
    };
    const Case cases[] = {
        {"one connection of 255 names", 1, 255, 1 + AgentCore::kMaxClientsPerPeer},
        {"300 connections of one name", 300, 1, AgentCore::kMaxClients},
        {"20 connections of 16 names", 20, 16, AgentCore::kMaxClients},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({port(1, "/dev/a")}, false);
        rig.links.device("/dev/a").respond = [](const Bytes& req) {
            return std::vector<std::pair<int, Bytes>>{{5, Bytes{req[0], 0x11, 0x01, 0x55, 0xAA, 0xAA}}};
        };
        Client victim(rig.bus);
        victim.registerNow();
        ASSERT_EQ(victim.device, 1);
        std::vector<std::unique_ptr<Client>> intruders;
        for (int k = 0; k < c.connections; ++k) {
            platform::WindowHandle lead = 0;
            for (int n = 0; n < c.namesEach; ++n) {
                intruders.push_back(std::make_unique<Client>(rig.bus));
                if (n == 0)
                    lead = intruders.back()->handle();
                else
                    rig.bus.joinPeer(intruders.back()->handle(), lead);
                intruders.back()->registerNow();
            }
        }
        EXPECT_EQ(rig.core.clientCount(), c.clientsAfter);
        // The victim keeps its number and is served.
        victim.request(hex("01110000"));
        rig.runUntil(victim, 1);
        ASSERT_EQ(victim.replies.size(), 1u);
        EXPECT_EQ(victim.replies[0][0], 0x01);
        victim.registerNow();
        EXPECT_EQ(victim.device, 1) << "the same number on registering again";
    }
}

// When every number is held, a newcomer is refused, not answered with someone else's number;
// a connection at its share of numbers recycles its own oldest.
TEST(AgentCore, AConnectionHoldsABoundedShareOfNumbersAndRequests) {
    Rig rig({port(1, "/dev/a")}, false);
    std::vector<std::unique_ptr<Client>> own;
    for (std::size_t n = 0; n <= AgentCore::kMaxClientsPerPeer; ++n) {
        own.push_back(std::make_unique<Client>(rig.bus));
        if (n > 0) rig.bus.joinPeer(own.back()->handle(), own.front()->handle());
        own.back()->registerNow();
    }
    // The 17th took back the number of the first of the same connection.
    EXPECT_EQ(own.back()->device, own.front()->device);
    EXPECT_EQ(rig.core.clientCount(), AgentCore::kMaxClientsPerPeer);
    own.front()->request(kProbe);
    EXPECT_TRUE(rig.links.device("/dev/a").requests.empty()) << "the first window is no client any more";

    // Requests: 8 per window, 16 per connection in all.
    std::size_t refused = 0;
    for (std::size_t n = 1; n < own.size(); ++n)
        for (int k = 0; k < 8; ++k) own[n]->request(kProbe);
    for (std::size_t n = 1; n < own.size(); ++n) refused += own[n]->errors.size();
    EXPECT_EQ(rig.core.queuedRequests(), AgentCore::kMaxQueuedPerPeer);
    EXPECT_EQ(refused, (own.size() - 1) * 8 - AgentCore::kMaxQueuedPerPeer);

    // Every number held by connections of one window each: the next one is not answered.
    Rig full({port(1, "/dev/a")}, false);
    std::vector<std::unique_ptr<Client>> crowd;
    for (std::size_t n = 0; n < AgentCore::kMaxClients; ++n) {
        crowd.push_back(std::make_unique<Client>(full.bus));
        crowd.back()->registerNow();
    }
    Client late(full.bus);
    late.registerNow();
    EXPECT_EQ(late.registrations, 0);
    EXPECT_TRUE(full.logHas("refused: all 255 device numbers are held by other connections"));
    crowd.front().reset();  // a window goes: its number is free again
    late.registerNow();
    EXPECT_EQ(late.device, 1);
}

// A connection of many slow names gets one turn on a shared port, not one per name: a
// well-behaved read waits for at most one of its exchanges.
TEST(AgentCore, AConnectionOfManySlowNamesHoldsAClientUpByAtMostOneOfItsExchanges) {
    Rig rig({port(1, "/dev/a")}, false);
    auto& dev = rig.links.device("/dev/a");
    dev.respond = [](const Bytes& req) {
        const int ms = req[0] == 0x02 ? 900 : 50;
        return std::vector<std::pair<int, Bytes>>{{ms, Bytes{req[0], 0x11, 0x01, 0x56, 0xAA, 0xAA}}};
    };
    Client fast(rig.bus);
    fast.registerNow();
    fast.setPort(1, 115200);
    std::vector<std::unique_ptr<Client>> slow;
    for (std::size_t n = 0; n < AgentCore::kMaxClientsPerPeer; ++n) {
        slow.push_back(std::make_unique<Client>(rig.bus));
        if (n > 0) rig.bus.joinPeer(slow.back()->handle(), slow.front()->handle());
        slow.back()->registerNow();
        slow.back()->setPort(1, 1200);
        slow.back()->request(hex("02110000"));
    }
    // One slow exchange is its reply time and the RTU gap after it at 1200 baud: 3.5
    // characters of 11 bits = 32 ms.
    constexpr std::int64_t kOneSlowExchange = 900 + 32;
    const std::int64_t start = rig.clock.now();
    fast.request(hex("01110000"));
    rig.runUntil(fast, 1, 100000);
    ASSERT_EQ(fast.replies.size(), 1u);
    EXPECT_LE(rig.clock.now() - start, kOneSlowExchange + 50 + 10) << "one slow exchange, then ours";
    ASSERT_GE(dev.requests.size(), 2u);
    EXPECT_EQ(dev.requests[1], hex("01110000"));
    // And again, while fifteen slow requests still wait.
    fast.request(hex("01110000"));
    const std::int64_t again = rig.clock.now();
    rig.runUntil(fast, 2, 100000);
    ASSERT_EQ(fast.replies.size(), 2u);
    EXPECT_LE(rig.clock.now() - again, kOneSlowExchange + 50 + 10);
    rig.clock.advance(30000);
    std::size_t served = 0;
    for (const auto& c : slow) served += c->replies.size();
    EXPECT_EQ(served, AgentCore::kMaxClientsPerPeer) << "the slow connection is still served";
}

TEST(AgentCore, AClientWhoseWindowHasGoneIsForgottenWithItsRequests) {
    Rig rig({port(1, "/dev/a")}, false);
    auto gone = std::make_unique<Client>(rig.bus);
    Client stays(rig.bus);
    gone->registerNow();
    stays.registerNow();
    for (int i = 0; i < 4; ++i) gone->request(kProbe);
    EXPECT_EQ(rig.core.queuedRequests(), 4u);
    gone.reset();
    EXPECT_EQ(rig.core.clientCount(), 1u);
    EXPECT_EQ(rig.core.queuedRequests(), 1u) << "only the exchange under way is left";
}

// Started by the tool (VYAGENT_EXIT_WHEN_UNUSED), the agent ends once it has had no client
// for that long; clients coming and going restart the wait.
TEST(AgentCore, AnAgentWithoutClientsEndsAfterTheSetTime) {
    Rig rig({port(1, "/dev/a")}, false, 30000);
    rig.clock.advance(10000);
    auto c = std::make_unique<Client>(rig.bus);
    c->registerNow();
    rig.clock.advance(60000);
    EXPECT_EQ(rig.unusedCalls, 0) << "a client is registered";
    c.reset();  // its window goes
    rig.clock.advance(29999);
    EXPECT_EQ(rig.unusedCalls, 0);
    rig.clock.advance(1);
    EXPECT_EQ(rig.unusedCalls, 1);

    Rig never({port(1, "/dev/a")}, false, 30000);
    never.clock.advance(30000);
    EXPECT_EQ(never.unusedCalls, 1) << "nobody ever came";

    Rig byHand({port(1, "/dev/a")}, false);
    byHand.clock.advance(600000);
    EXPECT_EQ(byHand.unusedCalls, 0) << "started by hand: runs until stopped";
}

// ---- Gateways and the client's line extensions ---------------------------------------------

// A gateway's connection lost mid-exchange is error 1; one that never comes up within the
// time-out too (not error 2: nobody was asked); a new baud rate keeps the connection.
TEST(AgentCore, GatewayFailuresAreErrorOneAndRatesDoNotReconnect) {
    Rig rig;
    auto& dev = rig.links.device("/dev/a");
    dev.network = true;
    dev.respond = [](const Bytes& r) { return std::vector<std::pair<int, Bytes>>{{5, {r[0], r[1], 0x01}}}; };
    Client c(rig.bus);
    c.registerNow();
    c.setPort(1, 9600);
    dev.failAfterMs = 3;  // before the reply's bytes come
    c.request(kProbe);
    rig.runUntil(c, 1);
    EXPECT_EQ(c.errors, std::vector<int>{1});
    EXPECT_TRUE(rig.logHas("failed: device went away"));

    c.setPort(1, 19200);
    dev.respond = [](const Bytes& r) { return std::vector<std::pair<int, Bytes>>{{5, {r[0], 0x91, 0x01, 0xAA, 0xBB}}}; };
    c.request(kProbe);
    rig.runUntil(c, 2);
    c.setPort(1, 115200);
    c.request(kProbe);
    rig.runUntil(c, 3);
    EXPECT_EQ(c.replies.size(), 2u);
    EXPECT_EQ(dev.opens, 2) << "reconnected once after the failure, not for each new rate";

    Rig slow({port(1, "/dev/a", 200)});
    auto& unreachable = slow.links.device("/dev/a");
    unreachable.network = true;
    unreachable.connecting = true;
    Client d(slow.bus);
    d.registerNow();
    d.setPort(1, 9600);
    d.request(kProbe);
    const auto start = slow.clock.now();
    slow.runUntil(d, 1);
    EXPECT_EQ(d.errors, std::vector<int>{1});
    EXPECT_LT(slow.clock.now() - start, 260);
    EXPECT_TRUE(slow.logHas("no connection within 200 ms"));
}

// Sub-code 5 sets parity and stop bits for this client's requests (the port's from the ini
// otherwise), sub-code 6 its response time-out; each is answered with what is in force, and a
// new line reopens a serial port with it.
TEST(AgentCore, ClientLineSettingsAndTimeOutAreAnsweredAndApplied) {
    PortBinding p = port(1, "/dev/a", 1000);
    p.parity = Parity::Odd;
    Rig rig({p});
    auto& dev = rig.links.device("/dev/a");
    Client c(rig.bus);
    c.registerNow();
    auto lastInit = [&](std::uint8_t code) -> const Message* {
        for (auto it = c.seen.rbegin(); it != c.seen.rend(); ++it)
            if (it->id == c.init && byte2(it->wParam) == code) return &*it;
        return nullptr;
    };
    struct {
        std::uint8_t bits;
        Parity parity;
        int stop;
        std::uint8_t answered;
    } cases[] = {
        {packLine(1, 2), Parity::Even, 2, packLine(1, 2)},
        {packLine(0, 1), Parity::None, 1, packLine(0, 1)},
        {packLine(3, 0), Parity::Odd, 1, packLine(2, 1)},  // the port's own
        {packLine(3, 3), Parity::Odd, 1, packLine(2, 1)},  // 3 stop bits: none such, the port's
    };
    for (const auto& k : cases) {
        rig.bus.send(c.handle(), c.agent, c.init, pack(c.device, 5, 0, k.bits), 0);
        const Message* a = lastInit(5);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(byte0(a->wParam), k.answered) << int(k.bits);
        c.request(kProbe);
        rig.runUntil(c, c.outcomes() + 1, rig.clock.now() + 5000);
        ASSERT_FALSE(dev.lines.empty());
        EXPECT_EQ(dev.lines.back().parity, k.parity) << int(k.bits);
        EXPECT_EQ(dev.lines.back().stopBits, k.stop) << int(k.bits);
        rig.clock.advance(1000);
    }

    // A short time-out: error 2 after it, and not the port's guard time after it. The line
    // stayed silent through the time-out, longer than the gap between frames (3.5 characters,
    // 4 ms at 9600 baud): the next request goes at once.
    rig.bus.send(c.handle(), c.agent, c.init, pack(c.device, 6, 0, 0), 30);
    ASSERT_NE(lastInit(6), nullptr);
    EXPECT_EQ(lastInit(6)->lParam, 30u);
    const std::size_t before = c.outcomes();
    const auto start = rig.clock.now();
    c.request(kProbe);
    rig.runUntil(c, before + 1, rig.clock.now() + 5000);
    EXPECT_EQ(c.errors.back(), 2);
    EXPECT_LE(rig.clock.now() - start, 30 + 12);
    std::size_t writes = dev.requests.size();
    c.request(kProbe);
    EXPECT_EQ(dev.requests.size(), writes + 1) << "a silent line has kept the gap already";
    rig.runUntil(c, before + 2, rig.clock.now() + 5000);
    // Bytes that answer nothing came during the wait: the line keeps the gap between frames
    // after the time-out, still not the guard.
    dev.respond = [](const Bytes&) { return std::vector<std::pair<int, Bytes>>{{20, Bytes{0x55, 0xAA}}}; };
    c.request(kProbe);
    rig.runUntil(c, before + 3, rig.clock.now() + 5000);
    EXPECT_EQ(c.errors.back(), 2);
    writes = dev.requests.size();
    c.request(kProbe);
    EXPECT_EQ(dev.requests.size(), writes) << "the gap between frames first";
    rig.clock.advance(5);
    EXPECT_EQ(dev.requests.size(), writes + 1) << "only the gap between frames, not the guard of 150 ms";
    rig.runUntil(c, before + 4, rig.clock.now() + 5000);
    dev.respond = nullptr;
    // 0: the port's again; above 600000: the most allowed.
    rig.bus.send(c.handle(), c.agent, c.init, pack(c.device, 6, 0, 0), 0);
    EXPECT_EQ(lastInit(6)->lParam, 1000u);
    rig.bus.send(c.handle(), c.agent, c.init, pack(c.device, 6, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(lastInit(6)->lParam, 600000u);
}

}  // namespace
