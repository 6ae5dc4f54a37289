// SendBatch: several messages to one window in one call. The receiver must see exactly what
// single Sends would have given it (order, bits, sender), a batch passes the same sender
// check and inbox bound, and a peer that has only Send keeps getting every message.
#include "platform/dbus/DBusBus.h"
#include "platform/dbus/WindowObject.h"
#include "tests/dbus/ForeignPeers.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace platform;

namespace {

// A window of an older program: it exports Send and nothing else.
class SendOnlyPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vysk.Window")
public:
    // One Send call as this peer received it, with the message name kept as text so the test can
    // compare it directly.
    struct Got {
        uint from;
        QString name;
        uint w, l;
    };
    std::vector<Got> got;

public Q_SLOTS:
    // Q_SCRIPTABLE is what ExportScriptableSlots exports in the test below; Q_NOREPLY makes the
    // method one-way, like the window interface's Send.
    Q_SCRIPTABLE Q_NOREPLY void Send(uint from, const QString& message, uint wParam, uint lParam) {
        got.push_back({from, message, wParam, lParam});
    }
};

// Everything a receiver can tell apart about a message, as one tuple, so batch and single
// deliveries compare field by field in a single assertion.
auto key(const Message& m) { return std::make_tuple(m.id, m.wParam, m.lParam, m.sender); }

class DBusBatchTest : public testbus::ForeignPeerTest {
protected:
    // Builds a SendBatch call by hand, so a foreign connection can send a batch of any length
    // under any claimed sender, with no splitting by DBusBus.
    static QDBusMessage rawBatch(WindowHandle to, std::uint32_t from, const BatchEntries& entries) {
        QDBusMessage m = windowCall(to, "SendBatch");
        m << uint(from) << QVariant::fromValue(entries);
        return m;
    }

    DBusBus bus;
};

// A two-message batch first shows delivery while support is still unknown. Each case then sends
// the same messages singly and as a batch to the same receiver and compares what arrived.
TEST_F(DBusBatchTest, ABatchArrivesInOrderExactlyAsSingleSendsWould) {
    const MessageId chunk = bus.registerMessage("WM_VYSKSENDSTRING");
    const MessageId init = bus.registerMessage("WM_VYSKINIT");
    std::vector<Message> got;
    auto sender = bus.createWindow([](const Message&) {});
    auto receiver = bus.createWindow([&](const Message& m) { if (m.id != WindowGone) got.push_back(m); });
    const WindowHandle from = sender->handle(), to = receiver->handle();

    // The first batch to a peer goes as single Sends while the bus asks whether it has SendBatch.
    const OutMessage two[] = {{init, 0x01050000, 0}, {init, 0x01000000, 0}};
    bus.sendBatch(from, to, two);
    // The probe's answer and the two deliveries arrive independently, so both are awaited
    // together.
    ASSERT_TRUE(testbus::waitUntil([&] { return bus.peerTakesBatches(to) == true && got.size() == 2; }, 10000));
    // Zero batch calls: that first batch travelled as single Sends.
    EXPECT_EQ(bus.batchesSent(), 0u);
    EXPECT_EQ(got[0].wParam, 0x01050000u);
    EXPECT_EQ(got[1].wParam, 0x01000000u);

    struct Case {
        const char* what;
        std::vector<OutMessage> messages;
        std::uint64_t calls;
    };
    std::vector<OutMessage> reply, mixed, huge;
    // wParam puts 130 and k in separate bytes and lParam varies with k, so any reorder or lost bit
    // changes a key.
    for (std::uint32_t k = 1; k <= 130; ++k) reply.push_back({chunk, 0x01u << 24 | 130u << 16 | k << 8 | 3u, ~k * 0x9E3779B9u});
    mixed = {{init, 0xFFFFFFFF, 0}, {chunk, 1, 2}, {chunk, 3, 4}, {init, 0, 0xFFFFFFFF}, {chunk, 5, 6}};
    // MaxBatch + 3 messages cannot fit one call, so the case expects two SendBatch calls.
    for (std::uint32_t k = 0; k < DBusBus::MaxBatch + 3; ++k) huge.push_back({chunk, k, k});
    const Case cases[] = {
        {"a 519-byte reply: 130 chunks", reply, 1},
        {"different messages, all bits set", mixed, 1},
        {"more than one call can carry", huge, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        got.clear();
        // Sent singly first, to record the reference result on this same receiver.
        for (const OutMessage& m : c.messages) bus.send(from, to, m.id, m.wParam, m.lParam);
        ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == c.messages.size(); }, 30000));
        const std::vector<Message> single = got;
        got.clear();
        // batchesSent counts calls, so the difference is how many SendBatch calls this batch
        // needed.
        const std::uint64_t before = bus.batchesSent();
        bus.sendBatch(from, to, c.messages);
        ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == c.messages.size(); }, 30000));
        EXPECT_EQ(bus.batchesSent() - before, c.calls);
        ASSERT_EQ(got.size(), single.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(key(got[i]), key(single[i])) << "message " << i;
    }

    // Singles and batches keep their order among each other.
    got.clear();
    // The batch sits between two single sends and must neither overtake nor fall behind them, so
    // wParams 1 to 4 must arrive in that order.
    bus.send(from, to, chunk, 1, 0);
    const OutMessage mid[] = {{chunk, 2, 0}, {chunk, 3, 0}};
    bus.sendBatch(from, to, mid);
    bus.send(from, to, chunk, 4, 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == 4; }, 10000));
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].wParam, i + 1);
    // None of the messages in this test may have been dropped as forged, unknown or over the inbox
    // bound.
    EXPECT_EQ(bus.forgedMessages() + bus.unknownMessages() + bus.overflowMessages(), 0u);
}

TEST_F(DBusBatchTest, APeerWithOnlySendGetsEveryMessageSinglyAndIsNotAskedAgain) {
    const MessageId chunk = bus.registerMessage("WM_VYSKSENDSTRING");
    auto sender = bus.createWindow([](const Message&) {});
    QDBusConnection old = raw(QStringLiteral("send-only-peer"));
    SendOnlyPeer peer;
    ASSERT_TRUE(old.registerObject(QStringLiteral("/org/vysk/Window"), &peer, QDBusConnection::ExportScriptableSlots));
    // A made-up handle whose bus name the raw connection claims, so the bus meets a peer that
    // exports only Send.
    const WindowHandle to = 0x01d0beef;
    ASSERT_TRUE(claim(old, to));

    std::vector<OutMessage> reply;
    for (std::uint32_t k = 1; k <= 130; ++k) reply.push_back({chunk, 130u << 16 | k << 8, k});
    bus.sendBatch(sender->handle(), to, reply);
    // The probe must settle on false and all 130 messages must still arrive, one Send each.
    ASSERT_TRUE(testbus::waitUntil([&] { return bus.peerTakesBatches(to) == false && peer.got.size() == 130; }, 10000))
        << peer.got.size() << " messages";
    // A second batch to the same peer also arrives in full; batchesSent staying 0 shows no
    // SendBatch call went out.
    bus.sendBatch(sender->handle(), to, reply);
    ASSERT_TRUE(testbus::waitUntil([&] { return peer.got.size() == 260; }, 10000)) << peer.got.size() << " messages";
    EXPECT_EQ(bus.batchesSent(), 0u);
    for (std::size_t i = 0; i < peer.got.size(); ++i) {
        const auto& g = peer.got[i];
        EXPECT_EQ(g.from, sender->handle());
        EXPECT_EQ(g.name, QStringLiteral("WM_VYSKSENDSTRING"));
        // Two identical batches of 130, so message i carries index i % 130 + 1: for i = 131,
        // lParam is 2.
        EXPECT_EQ(g.l, i % 130 + 1) << "message " << i;
        EXPECT_EQ(g.w, 130u << 16 | (i % 130 + 1) << 8);
    }
    old.unregisterObject(QStringLiteral("/org/vysk/Window"));
}

TEST_F(DBusBatchTest, ABatchPassesTheSenderCheckAsAWholeAndEachNameOnItsOwn) {
    const MessageId chunk = bus.registerMessage("WM_VYSKSENDSTRING");
    std::vector<Message> got;
    auto victim = bus.createWindow([&](const Message& m) { if (m.id == chunk) got.push_back(m); });
    auto other = bus.createWindow([](const Message&) {});
    QDBusConnection peer = raw(QStringLiteral("batch-forger"));
    const WindowHandle own = 0x0ba7c400;
    ASSERT_TRUE(claim(peer, own));
    // Five identical entries. If a forged batch were read entry by entry, forgedMessages would
    // rise by five instead of one.
    const BatchEntries five(5, BatchEntry{QStringLiteral("WM_VYSKSENDSTRING"), 9, 9});

    struct Case {
        const char* what;
        std::uint32_t from;
    };
    for (const Case c : {Case{"from: a window of another connection", other->handle()},
                         Case{"from: 0", 0}, Case{"from: a window nobody owns", 0x7e570000}}) {
        SCOPED_TRACE(c.what);
        const std::uint64_t forged = bus.forgedMessages(), batches = bus.forgedBatches();
        got.clear();
        // The forged batch goes first, then a genuine Send under the peer's own name. One
        // connection's calls arrive in order, so the genuine one arriving means the batch was
        // already handled.
        peer.send(rawBatch(victim->handle(), c.from, five));
        peer.send(sendCall(victim->handle(), own, "WM_VYSKSENDSTRING", 1, 0));  // marks the end
        ASSERT_TRUE(testbus::waitUntil([&] { return !got.empty(); }, 10000));
        EXPECT_EQ(bus.forgedMessages() - forged, 1u) << "a forged batch is one dropped call, its entries unread";
        EXPECT_EQ(bus.forgedBatches() - batches, 1u);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wParam, 1u);
    }

    // Under its own name: every known message passes, an unknown one is dropped alone.
    got.clear();
    // The unknown name and the empty name are each dropped and counted, while the known entries
    // around them arrive in order.
    const BatchEntries mixed{{QStringLiteral("WM_VYSKSENDSTRING"), 1, 0},
                             {QStringLiteral("WM_NOT_OURS"), 2, 0},
                             {QString(), 3, 0},
                             {QStringLiteral("WM_VYSKSENDSTRING"), 4, 0}};
    const std::uint64_t unknown = bus.unknownMessages();
    peer.send(rawBatch(victim->handle(), own, mixed));
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == 2; }, 10000));
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(got[1].wParam, 4u);
    EXPECT_EQ(got[1].sender, own);
    // Two unknowns: WM_NOT_OURS and the empty name.
    EXPECT_EQ(bus.unknownMessages() - unknown, 2u);
}

// A batch whose sender does not own `from` is dropped before its entries are read, however
// long it is; one from the owner is read no further than its documented maximum.
TEST_F(DBusBatchTest, ForgedBatchesAreDroppedUnreadAndLongOnesAtTheirLimit) {
    const MessageId chunk = bus.registerMessage("WM_VYSKSENDSTRING");
    std::vector<Message> got;
    auto victim = bus.createWindow([&](const Message& m) { if (m.id == chunk) got.push_back(m); });
    auto other = bus.createWindow([](const Message&) {});
    QDBusConnection peer = raw(QStringLiteral("long-batches"));
    const WindowHandle own = 0x0ba7c401;
    ASSERT_TRUE(claim(peer, own));
    // 100000 entries, far above MaxBatch. The forged copies must be rejected on the claimed sender
    // alone.
    BatchEntries longBatch(100000, BatchEntry{QStringLiteral("WM_VYSKSENDSTRING"), 9, 9});
    const BatchEntries atLimit(qsizetype(DBusBus::MaxBatch), BatchEntry{QStringLiteral("WM_VYSKSENDSTRING"), 5, 5});

    constexpr int forgedCalls = 3;
    // All three forged batches go before the owner's two, so they are handled first.
    for (int i = 0; i < forgedCalls; ++i) peer.send(rawBatch(victim->handle(), other->handle(), longBatch));
    peer.send(rawBatch(victim->handle(), own, longBatch));   // its own name, too long
    peer.send(rawBatch(victim->handle(), own, atLimit));     // its own name, at the limit
    // Only the at-limit batch's MaxBatch messages arrive. They carry wParam 5, so any entry of the
    // long batches getting through would show in the loop below.
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() == DBusBus::MaxBatch; }, 60000)) << got.size();
    EXPECT_EQ(bus.forgedBatches(), std::uint64_t(forgedCalls));
    EXPECT_EQ(bus.forgedMessages(), std::uint64_t(forgedCalls));
    // The owner's over-long batch is counted once as oversized, and none of its entries is
    // delivered.
    EXPECT_EQ(bus.oversizedBatches(), 1u);
    for (const Message& m : got) ASSERT_EQ(m.wParam, 5u) << "nothing of the long batches came through";
}

TEST_F(DBusBatchTest, TheInboxBoundCountsEachMessageOfABatch) {
    const MessageId chunk = bus.registerMessage("WM_VYSKSENDSTRING");
    // n is twice the inbox bound, so at least n - limit flood messages must overflow.
    constexpr std::size_t limit = WindowInbox::InboxLimit, n = 2 * limit;
    QDBusConnection flooder = raw(QStringLiteral("batch-flooder"));
    const WindowHandle fh = 0x0f1ba7c0;
    ASSERT_TRUE(claim(flooder, fh));
    // 2 × limit messages in batches of the most a call may carry.
    std::vector<BatchEntries> flood(1);
    // Splits n messages into batches of at most MaxBatch, starting a new batch when the last is
    // full. lParam numbers the messages 1 to n.
    for (std::size_t i = 1; i <= n; ++i) {
        if (std::size_t(flood.back().size()) == DBusBus::MaxBatch) flood.emplace_back();
        flood.back().push_back({QStringLiteral("WM_VYSKSENDSTRING"), 2, uint(i)});
    }
    std::vector<Message> got;
    WindowHandle victimHandle = 0;
    auto victim = bus.createWindow([&](const Message& m) {
        if (m.id != chunk) return;
        got.push_back(m);
        // Only the trigger message (wParam 3) starts the flood; the flood's own messages carry
        // wParam 2.
        if (m.wParam != 3) return;
        // Busy while the batches come in behind this message.
        for (const BatchEntries& b : flood) flooder.send(rawBatch(victimHandle, fh, b));
        QDeadlineTimer deadline(10000);
        while (bus.overflowMessages() < n - limit && !deadline.hasExpired()) QThread::msleep(1);
    });
    // The handler captures this by reference and first runs after this assignment.
    victimHandle = victim->handle();

    flooder.send(sendCall(victim->handle(), fh, "WM_VYSKSENDSTRING", 3, 0));
    // Everything is handled or dropped and counted: batches of 2 × limit messages in all
    // cannot hold more than limit places.
    ASSERT_TRUE(testbus::waitUntil([&] { return got.size() + bus.overflowMessages() == n + 1; }, 60000))
        << got.size() << " handled, " << bus.overflowMessages() << " dropped";
    EXPECT_GE(bus.overflowMessages(), n - limit);
    EXPECT_EQ(got.back().lParam, n) << "the newest message is kept";
    // Surviving flood messages keep their order: each lParam exceeds the one before, with gaps
    // where messages were dropped.
    for (std::size_t i = 1; i < got.size(); ++i)
        if (got[i - 1].wParam == 2) {
            EXPECT_LT(got[i - 1].lParam, got[i].lParam);
        }
}

} // namespace

#include "test_dbus_batch.moc"
