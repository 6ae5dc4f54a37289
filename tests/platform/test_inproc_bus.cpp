/*
 * Tests for the in-process bus, which delivers window messages to handlers registered with
 * createWindow. Covered are message ids registered by name, targeted send with the sender's
 * handle, and broadcast. Sends made inside a handler nest in synchronous mode and queue behind
 * earlier ones in queued mode, where deliverQueued pumps them. A window destroyed during delivery
 * gets nothing more.
 */
#include "platform/inproc/InProcBus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {
// Records which window got a message, labelled 1 or 2 by its handler rather than by handle,
// together with the message.
struct Rec {
    WindowHandle at;
    Message msg;
};
}  // namespace

TEST(InProcBus, EqualNamesGiveEqualIdsAndDifferentNamesDiffer) {
    InProcBus bus;
    MessageId a = bus.registerMessage("WM_VYSKINIT");
    MessageId b = bus.registerMessage("WM_VYSKERROR");
    EXPECT_EQ(a, bus.registerMessage("WM_VYSKINIT"));
    EXPECT_NE(a, b);
    // Registered ids start at 0xC000, the range Win32 gives registered window messages.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(bus.messageName(b), "WM_VYSKERROR");
}

TEST(InProcBus, SendReachesOnlyTheTargetWithTheSender) {
    InProcBus bus;
    std::vector<Rec> got;
    auto w1 = bus.createWindow([&](const Message& m) { got.push_back({1, m}); });
    auto w2 = bus.createWindow([&](const Message& m) { got.push_back({2, m}); });
    ASSERT_NE(w1->handle(), 0u);
    ASSERT_NE(w1->handle(), w2->handle());
    // Parameters with the top bit set must arrive unchanged.
    bus.send(w1->handle(), w2->handle(), 0xC001, 0x80000001u, 0xFFFFFFFFu);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at, 2u);
    EXPECT_EQ(got[0].msg.sender, w1->handle());
    EXPECT_EQ(got[0].msg.wParam, 0x80000001u);
    EXPECT_EQ(got[0].msg.lParam, 0xFFFFFFFFu);
}

TEST(InProcBus, HandleZeroAndDestroyedWindowsReceiveNothing) {
    InProcBus bus;
    int calls = 0;
    auto w = bus.createWindow([&](const Message&) { ++calls; });
    WindowHandle h = w->handle();
    // Handle 0 names no window, so the send from handle 1 reaches nobody.
    bus.send(1, 0, 0xC000, 0, 0);
    w.reset();
    // After the window is destroyed, its old handle delivers nothing.
    bus.send(1, h, 0xC000, 0, 0);
    EXPECT_EQ(calls, 0);
}

TEST(InProcBus, BroadcastSkipsTheSender) {
    InProcBus bus;
    int a = 0, b = 0, c = 0;
    auto w1 = bus.createWindow([&](const Message&) { ++a; });
    auto w2 = bus.createWindow([&](const Message&) { ++b; });
    auto w3 = bus.createWindow([&](const Message&) { ++c; });
    bus.broadcast(w1->handle(), 0xC000, 0, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
}

TEST(InProcBus, SynchronousDeliveryIsReentrant) {
    InProcBus bus;
    std::vector<int> order;
    // Both pointers exist before the handlers so each lambda can capture the other's window by
    // reference.
    std::unique_ptr<BusWindow> w1, w2;
    w2 = bus.createWindow([&](const Message& m) {
        order.push_back(20 + static_cast<int>(m.wParam));
        if (m.wParam == 1) bus.send(w2->handle(), w1->handle(), 0xC000, 2, 0);  // reply inside the send
        order.push_back(30 + static_cast<int>(m.wParam));
    });
    w1 = bus.createWindow([&](const Message& m) { order.push_back(10 + static_cast<int>(m.wParam)); });
    bus.send(w1->handle(), w2->handle(), 0xC000, 1, 0);
    // Window 2 logs 21, its nested send runs window 1's handler (12) to completion, then window 2
    // finishes with 31.
    EXPECT_EQ(order, (std::vector<int>{21, 12, 31}));
}

TEST(InProcBus, QueuedDeliveryKeepsOrderAndRunsOnlyWhenPumped) {
    InProcBus bus;
    bus.setQueued(true);
    std::vector<std::uint32_t> got;
    std::unique_ptr<BusWindow> w1, w2;
    w1 = bus.createWindow([&](const Message& m) {
        got.push_back(m.wParam);
        // In queued mode this send goes to the back of the queue, behind the sends carrying 2 and
        // 3.
        if (m.wParam == 1) bus.send(w1->handle(), w2->handle(), 0xC000, 9, 0);  // queued behind 2, 3
    });
    w2 = bus.createWindow([&](const Message& m) { got.push_back(100 + m.wParam); });
    for (std::uint32_t i = 1; i <= 3; ++i) bus.send(w2->handle(), w1->handle(), 0xC000, i, 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(bus.pending(), 3u);
    // Four deliveries: the three queued sends plus the one queued during delivery, so pumping goes
    // on until the queue is empty.
    EXPECT_EQ(bus.deliverQueued(), 4u);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 2, 3, 109}));
}

TEST(InProcBus, WindowDestroyedInsideItsOwnHandlerIsSafe) {
    InProcBus bus;
    int calls = 0;
    std::unique_ptr<BusWindow> w;
    w = bus.createWindow([&](const Message&) {
        ++calls;
        // The handler destroys its own window, so the second send below must reach nothing.
        w.reset();
    });
    WindowHandle h = w->handle();
    bus.send(0, h, 0xC000, 0, 0);
    bus.send(0, h, 0xC000, 0, 0);
    EXPECT_EQ(calls, 1);
}

TEST(InProcBus, UnknownSenderModelsWin32) {
    InProcBus bus;
    bus.setSenderKnown(false);
    // Starting at 123 proves the handler wrote 0 rather than left the value alone.
    WindowHandle seen = 123;
    auto w1 = bus.createWindow([](const Message&) {});
    auto w2 = bus.createWindow([&](const Message& m) { seen = m.sender; });
    bus.send(w1->handle(), w2->handle(), 0xC000, 0, 0);
    EXPECT_EQ(seen, 0u);
}
