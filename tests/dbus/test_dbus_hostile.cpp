// The session-bus transport and the agent link against another process of the same user:
// forged floods, names claimed after their owner left, takeover attempts. Each test asserts
// what happens (dropped, ignored, still served), never how long it takes.
#include "agent/core/AgentCore.h"
#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/dbus/WindowObject.h"
#include "platform/qt/QtTimerService.h"
#include "tests/agent/FakeLinks.h"
#include "tests/dbus/ForeignPeers.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace platform;

namespace {

bool waitFor(const std::function<bool()>& pred, int timeoutMs = 60000) { return testbus::waitUntil(pred, timeoutMs); }

// Peers of the same user that claim what names they like and send whatever they like.
class HostileBusTest : public testbus::ForeignPeerTest {
protected:
    static QDBusMessage broadcastSignal(std::uint32_t from, const char* name, std::uint32_t w, std::uint32_t l) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/vysk/Window"),
                                                    QStringLiteral("org.vysk.Window"), QStringLiteral("Broadcast"));
        m << uint(from) << QString::fromLatin1(name) << uint(w) << uint(l);
        return m;
    }

    DBusBus bus;
};

TEST_F(HostileBusTest, ForgedFloodsAreDroppedWithoutAskingTheBusAndTheClientIsStillServed) {
    const MessageId id = bus.registerMessage("WM_VYSKSENDSTRING");
    struct Case {
        const char* what;
        bool randomFrom;
    };
    for (const Case c : {Case{"from: a window that the forger does not own", false}, Case{"from: random handles", true}}) {
        std::vector<Message> got;
        auto victim = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
        auto client = bus.createWindow([](const Message&) {});
        QDBusConnection forger = raw(QStringLiteral("forger-%1").arg(c.randomFrom));
        const std::uint64_t forgedBefore = bus.forgedMessages(), queriesBefore = bus.ownerQueries();
        std::mt19937 rng(7);
        constexpr int n = 20000;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t from = c.randomFrom ? std::uint32_t(rng()) | 1u : client->handle();
            forger.send(sendCall(victim->handle(), from, "WM_VYSKSENDSTRING", 0x01010000, std::uint32_t(i)));
        }
        // The well-behaved client in the middle of the flood.
        bus.send(client->handle(), victim->handle(), id, 0x01010000, 0xC0FFEE);
        ASSERT_TRUE(waitFor([&] { return bus.forgedMessages() - forgedBefore == n && !got.empty(); }, 60000))
            << c.what << ": " << bus.forgedMessages() - forgedBefore << " dropped";
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].lParam, 0xC0FFEEu);
        EXPECT_EQ(got[0].sender, client->handle());
        EXPECT_EQ(bus.ownerQueries(), queriesBefore) << c.what << ": no blocking bus call for a forged message";
    }
}

// Names that existed before a window opened: however many a peer holds, opening asks the bus
// one question (the list of names); the owner of such a name is asked once, when the first
// message under it comes, and its messages wait for the answer instead of being dropped.
TEST_F(HostileBusTest, NamesThatExistedBeforeTheWindowOpenedAreKnownWithoutAskingPerMessage) {
    const MessageId id = bus.registerMessage("WM_VYSKINIT");
    QDBusConnection crowd = raw(QStringLiteral("crowd"));
    constexpr int crowdNames = 2000;
    for (int i = 0; i < crowdNames; i += 500) {
        std::vector<QDBusPendingCall> calls;
        for (int k = i; k < i + 500; ++k) {
            QDBusMessage q = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
            q << QString::fromStdString(DBusBus::busName(0x0c000000u + std::uint32_t(k))) << uint(4);
            calls.push_back(crowd.asyncCall(q));
        }
        for (auto& c : calls) c.waitForFinished();
    }
    QDBusConnection early = raw(QStringLiteral("early"));
    const WindowHandle h = 0x0badf00d;
    ASSERT_TRUE(claim(early, h));
    std::vector<Message> got;
    const std::uint64_t beforeOpen = bus.ownerQueries();
    auto w = bus.createWindow([&](const Message& m) { if (m.id == id) got.push_back(m); });
    EXPECT_EQ(bus.ownerQueries(), beforeOpen) << "no question per name when the window opens";

    const std::uint64_t forged = bus.forgedMessages();
    for (std::uint32_t i = 0; i < 5; ++i) early.send(sendCall(w->handle(), h, "WM_VYSKINIT", i, 0));
    // The crowd under a name of its own (passes) and under early's (forged, held and judged).
    crowd.send(sendCall(w->handle(), 0x0c000007, "WM_VYSKINIT", 7, 0));
    crowd.send(sendCall(w->handle(), h, "WM_VYSKINIT", 99, 0));
    ASSERT_TRUE(waitFor([&] { return got.size() == 6 && bus.forgedMessages() == forged + 1; }));
    EXPECT_EQ(got[4].sender, h);
    EXPECT_EQ(got[4].wParam, 4u) << "held messages keep their order";
    EXPECT_EQ(got[5].sender, 0x0c000007u);
    EXPECT_NE(got[5].peer, got[4].peer) << "two connections, two peers";
    EXPECT_EQ(bus.ownerQueries(), beforeOpen + 2) << "one question per name used, none per message";
    for (std::uint32_t i = 0; i < 5; ++i) early.send(sendCall(w->handle(), h, "WM_VYSKINIT", 10 + i, 0));
    ASSERT_TRUE(waitFor([&] { return got.size() == 11; }));
    EXPECT_EQ(bus.ownerQueries(), beforeOpen + 2);
}

// A peer that floods under its own, honest name while the user-interface thread is busy
// fills the window's inbox: it loses its own oldest messages, the quiet peer loses nothing.
TEST_F(HostileBusTest, AFullInboxDropsTheFloodersOldestMessagesFirst) {
    const MessageId id = bus.registerMessage("WM_VYSKSENDSTRING");
    constexpr std::size_t limit = platform::WindowInbox::InboxLimit, n = limit * 3;
    std::vector<Message> got;
    auto victim = bus.createWindow([&](const Message& m) {
        if (m.id != id) return;
        got.push_back(m);
        if (m.wParam != 3) return;
        // Busy (a long repaint, say) while the flood comes in behind this message.
        QDeadlineTimer deadline(10000);
        while (bus.overflowMessages() < n - 2 * limit && !deadline.hasExpired()) QThread::msleep(1);
    });
    auto quiet = bus.createWindow([](const Message&) {});
    QDBusConnection flooder = raw(QStringLiteral("flooder"));
    const WindowHandle fh = 0x0f100d00;
    ASSERT_TRUE(claim(flooder, fh));

    flooder.send(sendCall(victim->handle(), fh, "WM_VYSKSENDSTRING", 3, 0));
    bus.send(quiet->handle(), victim->handle(), id, 1, 0xAAAA);
    for (std::size_t i = 1; i <= n; ++i)
        flooder.send(sendCall(victim->handle(), fh, "WM_VYSKSENDSTRING", 2, std::uint32_t(i)));
    bus.send(quiet->handle(), victim->handle(), id, 1, 0xBBBB);

    auto count = [&](WindowHandle from) {
        std::size_t k = 0;
        for (const Message& m : got) k += m.sender == from && m.wParam != 3;
        return k;
    };
    // Every flood message is either handled or dropped and counted. The first, which stalls
    // us, may itself be dropped when the inbox fills before it is handled; it is then one more
    // among the dropped, and waiting for n alone would stop one message short.
    auto stallHandled = [&] {
        for (const Message& m : got)
            if (m.sender == fh && m.wParam == 3) return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] {
        return count(quiet->handle()) == 2 && count(fh) + bus.overflowMessages() >= n + (stallHandled() ? 0 : 1);
    }, 60000))
        << "quiet " << count(quiet->handle()) << ", flood " << count(fh) << ", dropped " << bus.overflowMessages();
    EXPECT_GT(bus.overflowMessages(), 0u) << "the inbox reached its limit";
    // What is left of the flood is in order and ends with its newest message.
    std::uint32_t last = 0;
    for (const Message& m : got)
        if (m.sender == fh && m.wParam == 2) {
            EXPECT_GT(m.lParam, last);
            last = m.lParam;
        }
    EXPECT_EQ(last, n) << "the newest flood message is kept";
}

TEST_F(HostileBusTest, AWindowLearnsWhenAPeersNameLosesItsOwner) {
    std::vector<WindowHandle> gone;
    auto w = bus.createWindow([&](const Message& m) { if (m.id == WindowGone) gone.push_back(m.sender); });
    QDBusConnection peer = raw(QStringLiteral("peer"));
    const WindowHandle h = 0x00c0ffee;
    ASSERT_TRUE(claim(peer, h));
    release(peer, h);
    ASSERT_TRUE(waitFor([&] { return !gone.empty(); }));
    EXPECT_EQ(gone, std::vector<WindowHandle>{h});
}

// The agent on the session bus, a running client, and one connection that claims 255 window
// names and broadcasts a registration for each: the client keeps its device number and its
// requests are still served; the intruder holds no more than its share of numbers.
TEST_F(HostileBusTest, OneConnectionOfManyNamesCannotTakeBackARunningClientsDeviceNumber) {
    QtTimerService timers;
    agenttest::FakeLinks links(timers);
    links.device("/dev/a").respond = [](const agenttest::Bytes& req) {
        return std::vector<std::pair<int, agenttest::Bytes>>{{2, agenttest::Bytes{req[0], 0x11, 0x01, 0x55, 0xAA, 0xAA}}};
    };
    agent::PortBinding port;
    port.number = 1;
    port.path = "/dev/a";
    std::size_t registered = 0;
    agent::AgentCore::Options options;
    options.verbose = true;
    options.log = [&](const std::string& line) {
        if (line.find(" is device ") != std::string::npos) ++registered;
    };
    agent::AgentCore core(bus, timers, links, {port}, options);

    const MessageId init = bus.registerMessage(agent::kMsgInit), str = bus.registerMessage(agent::kMsgSendString),
                    reg = bus.registerMessage(agent::kMsgRegistration);
    std::uint8_t device = 0;
    int replies = 0;
    auto client = bus.createWindow([&](const Message& m) {
        if (m.id == init && agent::byte2(m.wParam) == 0) device = agent::byte3(m.wParam);
        if (m.id == str && agent::byte2(m.wParam) == agent::byte3(m.wParam)) ++replies;
    });
    bus.broadcast(client->handle(), reg, client->handle(), 0);
    ASSERT_TRUE(waitFor([&] { return device != 0; }, 10000));
    auto request = [&] { bus.send(client->handle(), core.handle(), str, agent::pack(device, 1, 1, 0), 0x01110000); };
    request();
    ASSERT_TRUE(waitFor([&] { return replies == 1; }, 10000));

    QDBusConnection intruder = raw(QStringLiteral("many-names"));
    constexpr std::uint32_t names = 255;
    for (std::uint32_t k = 0; k < names; ++k) {
        const WindowHandle h = 0x3a000001u + k;
        ASSERT_TRUE(claim(intruder, h));
        intruder.send(broadcastSignal(h, agent::kMsgRegistration, h, 0));
    }
    ASSERT_TRUE(waitFor([&] { return registered == 1 + names; }, 30000)) << registered << " registrations";
    EXPECT_EQ(core.clientCount(), 1 + agent::AgentCore::kMaxClientsPerPeer);
    request();
    ASSERT_TRUE(waitFor([&] { return replies == 2; }, 10000)) << "the client's request is still served";
    const std::uint8_t before = device;
    bus.broadcast(client->handle(), reg, client->handle(), 0);
    request();
    ASSERT_TRUE(waitFor([&] { return replies == 3; }, 10000));
    EXPECT_EQ(device, before);
}

// The agent link itself on the session bus, with an agent and an intruder that are other
// connections of the same user.
class HostileLinkTest : public HostileBusTest {
protected:
    QtTimerService timers;
    agentlink::TFormAgent fa{bus, timers};
    std::vector<std::string> events;
    const WindowHandle agentHandle = 0x1a6e0001, intruderHandle = 0x1a6e0002;

    void SetUp() override {
        fa.OnRegistration = [this](agentlink::TFormAgent*, int d, WindowHandle h) {
            events.push_back("registration " + std::to_string(d) + " " + std::to_string(h));
        };
        fa.OnSendString = [this](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
            events.push_back("reply " + std::to_string(r.size()));
        };
        fa.OnError = [this](agentlink::TFormAgent*, std::uint8_t e) {
            if (e != 5) events.push_back("error " + std::to_string(e));
        };
        fa.SetEnableMBMonitoring(false);
    }
};

TEST_F(HostileLinkTest, NoTakeoverWhileTheAgentLivesAndNoBeliefInItsNameAfterItDies) {
    QDBusConnection agent = raw(QStringLiteral("agent"));
    QDBusConnection intruder = raw(QStringLiteral("intruder"));
    ASSERT_TRUE(claim(agent, agentHandle));
    ASSERT_TRUE(claim(intruder, intruderHandle));
    const WindowHandle me = fa.handle();

    // Answers that name no window, or another window, are ignored.
    agent.send(sendCall(me, agentHandle, "WM_VYSKINIT", 0x01000000, 0));
    agent.send(sendCall(me, agentHandle, "WM_VYSKINIT", 0x01000000, intruderHandle));
    ASSERT_TRUE(waitFor([&] { return fa.Ignored().BadRegistrations == 2; }));
    EXPECT_EQ(fa.AgentHandle(), 0u);

    agent.send(sendCall(me, agentHandle, "WM_VYSKINIT", 0x01000000, agentHandle));
    ASSERT_TRUE(waitFor([&] { return fa.AgentHandle() == agentHandle; }));

    // Takeover by Send and by Broadcast: ignored and counted.
    intruder.send(sendCall(me, intruderHandle, "WM_VYSKINIT", 0x09000000, intruderHandle));
    intruder.send(broadcastSignal(intruderHandle, "WM_VYSKINIT", 0x09000000, intruderHandle));
    ASSERT_TRUE(waitFor([&] { return fa.Ignored().ForeignRegistrations == 2; }));
    EXPECT_EQ(fa.AgentHandle(), agentHandle);
    EXPECT_EQ(fa.DeviceNumber(), 1);

    // Unrequested replies and errors from the agent itself: dropped, counted.
    agent.send(sendCall(me, agentHandle, "WM_VYSKSENDSTRING", 0x01010000, 0x2411AABB));
    agent.send(sendCall(me, agentHandle, "WM_VYSKERROR", 2, 0));
    ASSERT_TRUE(waitFor([&] { return fa.Ignored().Unrequested == 2; }));

    // The agent dies; whoever claims its name afterwards is not believed.
    release(agent, agentHandle);
    ASSERT_TRUE(waitFor([&] { return fa.AgentHandle() == 0; }));
    QDBusConnection heir = raw(QStringLiteral("heir"));
    ASSERT_TRUE(claim(heir, agentHandle));
    heir.send(sendCall(me, agentHandle, "WM_VYSKSENDSTRING", 0x01010000, 0x2411AABB));
    heir.send(sendCall(me, agentHandle, "WM_VYSKINIT", 0x00030000, 9));
    ASSERT_TRUE(waitFor([&] { return fa.Ignored().ForeignMessages == 2; }));
    EXPECT_TRUE(fa.Ports().empty());
    EXPECT_EQ(events, std::vector<std::string>{"registration 1 " + std::to_string(agentHandle)});
}

} // namespace
