/*
 * Tests DBusBus on a private session bus. Message names registered on a bus object map to ids from
 * 0xC000. Each window owns a bus name built from its handle and serves an introspectable
 * interface. Send calls and Broadcast signals arrive in order, with all bits and the true sender.
 * Raw connections act as foreign peers that forge senders, inherit a freed handle's name or hold a
 * name first, and the bus's counters show what it dropped. Tests await delivery with waitUntil,
 * often behind a marker message, because sends return before the receiver runs.
 */
#include "platform/dbus/DBusBus.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <regex>
#include <vector>

using namespace platform;

namespace {

struct Got {
    Message msg;
};

class DBusBusTest : public ::testing::Test {
protected:
    // Starts the private daemon before any test of the suite connects, so the session bus address
    // points at it.
    static void SetUpTestSuite() { testbus::startPrivateBus(); }

    // A connection that is no window: it can claim names and send whatever it likes.
    static QDBusConnection rawConnection(const QString& name) {
        // Connections are named, and reusing a name returns the same connection; some tests close
        // theirs with disconnectFromBus.
        QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        EXPECT_TRUE(c.isConnected());
        return c;
    }

    // A Send call built by hand, so the claimed sender can be any value rather than a window of
    // this process.
    static QDBusMessage rawSend(WindowHandle to, std::uint32_t from, const QString& name,
                                std::uint32_t w, std::uint32_t l) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QString::fromStdString(DBusBus::busName(to)), QStringLiteral("/org/vysk/Window"),
            QStringLiteral("org.vysk.Window"), QStringLiteral("Send"));
        m << uint(from) << name << uint(w) << uint(l);
        return m;
    }

    DBusBus bus;
};

// Ids belong to each bus object, and every test gets a fresh DBusBus. The first two names get
// 0xC000 and 0xC001, and a repeated name returns its existing id.
TEST_F(DBusBusTest, RegisteredIdentifiersStartAt0xC000AndRepeatForEqualNames) {
    const MessageId a = bus.registerMessage("WM_VYSKINIT");
    const MessageId b = bus.registerMessage("WM_VYSKSENDSTRING");
    EXPECT_EQ(a, 0xC000u);
    EXPECT_EQ(b, 0xC001u);
    EXPECT_EQ(bus.registerMessage("WM_VYSKINIT"), a);
}

TEST_F(DBusBusTest, WindowOwnsItsNameAndIsIntrospectable) {
    auto w = bus.createWindow([](const Message&) {});
    ASSERT_NE(w->handle(), 0u);
    const std::string name = DBusBus::busName(w->handle());
    // A fixed prefix, then h and the handle as eight lowercase hex digits.
    EXPECT_TRUE(std::regex_match(name, std::regex("org\\.vysk\\.window\\.h[0-9a-f]{8}"))) << name;

    QDBusConnection peer = rawConnection("introspect-peer");
    EXPECT_TRUE(peer.interface()->isServiceRegistered(QString::fromStdString(name)).value());

    QDBusMessage q = QDBusMessage::createMethodCall(QString::fromStdString(name),
                                                    QStringLiteral("/org/vysk/Window"),
                                                    QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                    QStringLiteral("Introspect"));
    // Asked without blocking: the window lives in this very process and must be served.
    QDBusPendingCall pending = peer.asyncCall(q, 5000);
    ASSERT_TRUE(testbus::waitUntil([&] { return pending.isFinished(); }));
    QDBusMessage r = pending.reply();
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    const std::string xml = r.arguments().front().toString().toStdString();
    EXPECT_NE(xml.find("<interface name=\"org.vysk.Window\">"), std::string::npos) << xml;
    // Checks Send's signature (u, s, u, u) with its NoReply annotation, then Broadcast's
    // arguments, as another program would see them.
    EXPECT_TRUE(std::regex_search(xml, std::regex(
        "<method name=\"Send\">\\s*<arg name=\"from\" type=\"u\" direction=\"in\"/>\\s*"
        "<arg name=\"message\" type=\"s\" direction=\"in\"/>\\s*"
        "<arg name=\"wParam\" type=\"u\" direction=\"in\"/>\\s*"
        "<arg name=\"lParam\" type=\"u\" direction=\"in\"/>\\s*"
        "<annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>"))) << xml;
    EXPECT_TRUE(std::regex_search(xml, std::regex(
        "<signal name=\"Broadcast\">\\s*<arg name=\"from\" type=\"u\"[^>]*/>\\s*"
        "<arg name=\"message\" type=\"s\"[^>]*/>\\s*<arg name=\"wParam\" type=\"u\"[^>]*/>\\s*"
        "<arg name=\"lParam\" type=\"u\"[^>]*/>"))) << xml;

    // Destroying the window must release its name; the release is asynchronous, hence the wait.
    w.reset();
    EXPECT_TRUE(testbus::waitUntil([&] {
        return !peer.interface()->isServiceRegistered(QString::fromStdString(name)).value();
    })) << "the name outlived its window";
}

TEST_F(DBusBusTest, SendKeepsOrderCarriesAllBitsAndTellsTheSender) {
    const MessageId id = bus.registerMessage("WM_VYSKSENDSTRING");
    std::vector<Message> got;
    auto a = bus.createWindow([](const Message&) {});
    auto b = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    constexpr std::uint32_t n = 300;
    // wParam sets the top byte and lParam is ~i, so high bits and every index must come through
    // unchanged and in order.
    for (std::uint32_t i = 0; i < n; ++i) bus.send(a->handle(), b->handle(), id, 0xFF000000u | i, ~i);
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == n; })) << got.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(got[i].wParam, 0xFF000000u | i) << "out of order at " << i;
        EXPECT_EQ(got[i].lParam, ~i);
        EXPECT_EQ(got[i].id, id);
        EXPECT_EQ(got[i].sender, a->handle());
    }
    EXPECT_EQ(bus.forgedMessages(), 0u);
}

TEST_F(DBusBusTest, HandleZeroAndUnownedNamesReceiveNothingAndAreNoError) {
    const MessageId id = bus.registerMessage("WM_VYSKINIT");
    std::vector<Message> got;
    auto a = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    auto b = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    auto gone = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    const WindowHandle goneHandle = gone->handle();
    // Handle 0, a destroyed window's handle and an unowned handle must all be silently ignored.
    // The send to b comes last from the same sender, so its arrival means the first three were
    // already handled.
    gone.reset();
    bus.send(a->handle(), 0, id, 1, 1);
    bus.send(a->handle(), goneHandle, id, 2, 2);
    bus.send(a->handle(), 0x7ffffffeu, id, 3, 3);
    bus.send(a->handle(), b->handle(), id, 4, 4);  // marker: everything before it is settled
    ASSERT_TRUE(testbus::waitUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 4u);
}

TEST_F(DBusBusTest, BroadcastReachesOtherWindowsButNotItsSender) {
    const MessageId reg = bus.registerMessage("WM_VYSKREGISTRATION");
    const MessageId marker = bus.registerMessage("MARKER");
    std::vector<Message> atA, atB;
    auto a = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) atA.push_back(m); });
    auto b = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) atB.push_back(m); });
    // The Broadcast carries a's own handle in wParam; b gets it and a must not.
    bus.broadcast(a->handle(), reg, a->handle(), 0);
    // A's own connection receives its signal and this call in the order they were sent.
    bus.send(a->handle(), a->handle(), marker, 0, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return atA.size() == 1 && atB.size() == 1; }));
    EXPECT_EQ(atA[0].id, marker);
    EXPECT_EQ(atB[0].id, reg);
    EXPECT_EQ(atB[0].wParam, a->handle());
    EXPECT_EQ(atB[0].sender, a->handle());
}

TEST_F(DBusBusTest, ForgedSendersAreDroppedAndCounted) {
    const MessageId id = bus.registerMessage("WM_VYSKINIT");
    std::vector<Message> got;
    auto agent = bus.createWindow([](const Message&) {});
    auto client = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    QDBusConnection forger = rawConnection("forger");

    struct Case {
        const char* what;
        std::uint32_t claimedFrom;
    } cases[] = {
        {"claims the agent's handle", agent->handle()},
        {"claims an unowned handle", 0x12345678u},
        {"claims handle 0", 0u},
    };
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        // Each raw Send claims a sender the forger's connection does not own, so the receiver
        // counts a drop instead of delivering.
        forger.send(rawSend(client->handle(), c.claimedFrom, QStringLiteral("WM_VYSKINIT"), 7, 7));
        ++expected;
        EXPECT_TRUE(testbus::waitUntil([&] { return bus.forgedMessages() == expected; })) << c.what;
    }
    // The same holds for a broadcast signal.
    QDBusMessage sig = QDBusMessage::createSignal(QStringLiteral("/org/vysk/Window"),
                                                  QStringLiteral("org.vysk.Window"),
                                                  QStringLiteral("Broadcast"));
    sig << uint(agent->handle()) << QStringLiteral("WM_VYSKINIT") << uint(7) << uint(7);
    forger.send(sig);
    // A forged signal reaches every window of this bus, two here, so the count rises by at least
    // two.
    EXPECT_TRUE(testbus::waitUntil([&] { return bus.forgedMessages() >= expected + 2; }))
        << "each of the two windows drops the forged broadcast";
    // A message that goes through the sender's own window is accepted after all of that.
    bus.send(agent->handle(), client->handle(), id, 1, 2);
    ASSERT_TRUE(testbus::waitUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, agent->handle());
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));
}

TEST_F(DBusBusTest, NewOwnerOfAHandleIsBelievedAfterTheOldOneLeaves) {
    // The receiver caches who owns a handle; a stale entry would drop the new owner's calls.
    const MessageId id = bus.registerMessage("WM_VYSKINIT");
    std::vector<Message> got;
    auto client = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    auto old = bus.createWindow([](const Message&) {});
    const WindowHandle h = old->handle();
    bus.send(h, client->handle(), id, 1, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == 1; }));
    // Freeing the old window frees its name. The claim is retried until the bus has processed the
    // release.
    old.reset();

    QDBusConnection heir = rawConnection("heir");
    const QString name = QString::fromStdString(DBusBus::busName(h));
    ASSERT_TRUE(testbus::waitUntil([&] {
        return heir.interface()->registerService(name, QDBusConnectionInterface::DontQueueService).value() ==
               QDBusConnectionInterface::ServiceRegistered;
    }));
    // The heir now owns h, so its Send claiming h is genuine and must be delivered, not counted as
    // forged.
    heir.send(rawSend(client->handle(), h, QStringLiteral("WM_VYSKINIT"), 2, 0));
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1].wParam, 2u);
    EXPECT_EQ(bus.forgedMessages(), 0u);
    QDBusConnection::disconnectFromBus(QStringLiteral("heir"));
}

TEST_F(DBusBusTest, UnknownMessageNamesAreDroppedWithoutGrowingTheTable) {
    std::vector<Message> got;
    std::vector<std::string> diag;
    bus.setDiagnostics([&](const std::string& s) { diag.push_back(s); });
    const MessageId known = bus.registerMessage("WM_VYSKERROR");
    auto a = bus.createWindow([](const Message&) {});
    auto b = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    // A second bus object of the same process holds a name that this one never registered.
    DBusBus other;
    const MessageId strange = other.registerMessage("WM_SOMETHING_ELSE");
    auto c = other.createWindow([](const Message&) {});
    // The strange id means nothing to bus, so b drops it, counts it and reports the name through
    // the diagnostics callback. WM_VYSKERROR is registered on both objects and arrives as bus's
    // own id.
    other.send(c->handle(), b->handle(), strange, 0, 0);
    other.send(c->handle(), b->handle(), other.registerMessage("WM_VYSKERROR"), 9, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, known);
    EXPECT_EQ(got[0].wParam, 9u);
    EXPECT_EQ(bus.unknownMessages(), 1u);
    ASSERT_FALSE(diag.empty());
    EXPECT_NE(diag[0].find("WM_SOMETHING_ELSE"), std::string::npos);
}

TEST_F(DBusBusTest, AWindowMayDestroyItselfFromItsOwnHandler) {
    const MessageId id = bus.registerMessage("WM_VYSKINIT");
    std::unique_ptr<BusWindow> victim;
    int calls = 0;
    // The handler destroys its own window on the first message, so the second queued message must
    // not reach it.
    victim = bus.createWindow([&](const Message&) {
        ++calls;
        victim.reset();
    });
    int markers = 0;
    // Only the marker counts: the victim's going also reaches this window, as WindowGone, and
    // both in one turn of the event loop would carry a plain count past 1.
    auto a = bus.createWindow([&](const Message& m) {
        if (m.id == id) ++markers;
    });
    const WindowHandle v = victim->handle();
    bus.send(a->handle(), v, id, 0, 0);
    bus.send(a->handle(), v, id, 0, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(victim, nullptr);
    // After the window is gone its handle is like any unowned one; the send to a itself marks when
    // this send has been handled.
    bus.send(a->handle(), v, id, 0, 0);
    bus.send(a->handle(), a->handle(), id, 0, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return markers == 1; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(DBusBusTest, AWindowThatOutlivesItsBusIsSilentAndSafeToDestroy) {
    auto other = std::make_unique<DBusBus>();
    int calls = 0;
    auto orphan = other->createWindow([&](const Message&) { ++calls; });
    const WindowHandle h = orphan->handle();
    // The window outlives the DBusBus that made it. Messages to its handle must not run its
    // handler, and it can still be destroyed afterwards.
    other.reset();
    const MessageId id = bus.registerMessage("WM_VYSKINIT");
    int markers = 0;
    auto a = bus.createWindow([&](const Message&) { ++markers; });
    bus.send(a->handle(), h, id, 0, 0);
    bus.send(a->handle(), a->handle(), id, 0, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return markers == 1; }));
    orphan.reset();
    EXPECT_EQ(calls, 0);
}

TEST_F(DBusBusTest, AHandleWhoseNameIsTakenIsNotUsed) {
    // Learn the first handle this seed picks, then have another connection hold its name.
    WindowHandle first = 0;
    {
        // The same seed yields the same handle sequence, so the probe learns which handle
        // seeded(4242) picks first. The probe's window and name are gone by the end of the block.
        DBusBus probe(4242);
        first = probe.createWindow([](const Message&) {})->handle();
    }
    QDBusConnection squatter = rawConnection("squatter");
    const QString name = QString::fromStdString(DBusBus::busName(first));
    // Retried until the bus has processed the probe's release of the name.
    ASSERT_TRUE(testbus::waitUntil([&] {
        return squatter.interface()->registerService(name, QDBusConnectionInterface::DontQueueService).value() ==
               QDBusConnectionInterface::ServiceRegistered;
    }));
    DBusBus seeded(4242);
    auto w = seeded.createWindow([](const Message&) {});
    // The seeded bus must pass over the taken name and pick another handle, leaving the other
    // connection as the name's owner.
    EXPECT_NE(w->handle(), first);
    EXPECT_TRUE(squatter.interface()->isServiceRegistered(QString::fromStdString(DBusBus::busName(w->handle()))).value());
    EXPECT_EQ(squatter.interface()->serviceOwner(name).value(), squatter.baseService()) << "not taken over";
    QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
}

}  // namespace
