// The registered-window-message transport and the Win32 timers, in one process and between
// two (bus-peer.exe). Waiting is on the message loop, bounded by a generous limit.
#include "ChildProcess.h"

#include "platform/win32/Win32Bus.h"
#include "platform/win32/Win32TimerService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace platform;
using platform::win32::Win32Bus;

namespace {

constexpr int kLimitMs = 5000;  // only ever reached when something is broken

// The two 32-bit parameters of one message; kValues pairs them so each send carries a known wParam
// and lParam to compare on arrival.
struct Values {
    std::uint32_t wParam, lParam;
};

// Top bit set in either or both, all ones, and plain values: a 64-bit receiver sees a 32-bit
// sender's lParam sign-extended, and a transport that kept it would corrupt these.
const Values kValues[] = {
    {0x00000000u, 0x00000000u}, {0x80000000u, 0xFFFFFFFFu}, {0xC8820104u, 0x80000001u},
    {0x7FFFFFFFu, 0xFE0102A5u}, {0xFFFFFFFFu, 0x7FFFFFFFu},
};


// Registering a name a second time must give back its first identifier, and another name a
// different one; the two-process tests below check the same agreement across processes.
TEST(Win32Bus, RegisterMessageGivesOneIdentifierPerName) {
    Win32Bus bus;
    MessageId a = bus.registerMessage("SPECTR_TEST_A");
    MessageId b = bus.registerMessage("SPECTR_TEST_B");
    EXPECT_EQ(a, bus.registerMessage("SPECTR_TEST_A"));
    EXPECT_NE(a, b);
    // Registered messages live in 0xC000..0xFFFF.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
}

// toHandle must undo toHwnd, so a 32-bit handle that passes through an HWND comes back unchanged:
// 0x80001234 widens to 0xFFFFFFFF80001234 and narrows back to 0x80001234, while 0x00401234, top
// bit clear, widens with zero high bits.
TEST(Win32Bus, HandleWidensBySignExtension) {
    // 32-bit handles become 64-bit HWNDs by sign extension, the rule Windows uses between
    // 32- and 64-bit programs.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(win32::toHwnd(0x80001234u)), 0xFFFFFFFF80001234ull);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(win32::toHwnd(0x00401234u)), 0x0000000000401234ull);
    EXPECT_EQ(win32::toHandle(win32::toHwnd(0x80001234u)), 0x80001234u);
}

// Each of the five kValues pairs must arrive bit for bit and in the order sent, with the
// registered id. The sender field must read 0 even though the sending window's handle was passed
// to send.
TEST(Win32Bus, SendDeliversBothValuesIntactAndNoSender) {
    Win32Bus bus;
    MessageId id = bus.registerMessage("SPECTR_TEST_VALUES");
    std::vector<Message> got;
    auto receiver = bus.createWindow([&](const Message& m) { got.push_back(m); });
    auto sender = bus.createWindow([](const Message&) {});
    ASSERT_NE(receiver->handle(), 0u);
    ASSERT_NE(receiver->handle(), sender->handle());

    for (const Values& v : kValues) bus.send(sender->handle(), receiver->handle(), id, v.wParam, v.lParam);

    ASSERT_EQ(got.size(), std::size(kValues));  // synchronous: handled before send returned
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, id);
        EXPECT_EQ(got[i].wParam, kValues[i].wParam);
        EXPECT_EQ(got[i].lParam, kValues[i].lParam);
        EXPECT_EQ(got[i].sender, 0u);
    }
}

// Handle 0 and the handle of a destroyed window are both taken without a call: send just returns,
// post reports false for 0, and the handler counted by calls is never reached. window.reset() is
// what turns gone into a handle whose window no longer exists.
TEST(Win32Bus, SendToNoWindowOrAGoneWindowDeliversNothing) {
    Win32Bus bus;
    MessageId id = bus.registerMessage("SPECTR_TEST_GONE");
    int calls = 0;
    auto window = bus.createWindow([&](const Message&) { ++calls; });
    WindowHandle gone = window->handle();
    window.reset();

    bus.send(0, 0, id, 1, 2);
    bus.send(0, gone, id, 1, 2);
    EXPECT_FALSE(bus.post(0, id, 1, 2));
    EXPECT_EQ(calls, 0);
}

// The sender's own handle travels as wParam, as greet does below, and 0x80000000 as lParam to
// check that its top bit survives. The sender's handler must not see its own broadcast.
TEST(Win32Bus, BroadcastReachesOtherWindowsButNotTheSender) {
    Win32Bus bus;
    MessageId id = bus.registerMessage("SPECTR_TEST_BROADCAST");
    std::vector<Message> atSender, atOther;
    auto sender = bus.createWindow([&](const Message& m) { atSender.push_back(m); });
    auto other = bus.createWindow([&](const Message& m) { atOther.push_back(m); });

    bus.broadcast(sender->handle(), id, sender->handle(), 0x80000000u);

    EXPECT_TRUE(atSender.empty());
    ASSERT_EQ(atOther.size(), 1u);
    EXPECT_EQ(atOther[0].wParam, sender->handle());
    EXPECT_EQ(atOther[0].lParam, 0x80000000u);

    // The sender still gets ordinary sends of the same message afterwards.
    bus.send(other->handle(), sender->handle(), id, 7, 8);
    EXPECT_EQ(atSender.size(), 1u);
}

// The handler resets the unique_ptr that owns its window from inside its own call. The second send
// then goes to a handle whose window is gone, so calls must stay at 1 and nothing may reach the
// freed window.
TEST(Win32Bus, HandlerMayDestroyItsOwnWindow) {
    Win32Bus bus;
    MessageId id = bus.registerMessage("SPECTR_TEST_SELF_DESTROY");
    std::unique_ptr<BusWindow> window;
    int calls = 0;
    window = bus.createWindow([&](const Message&) {
        ++calls;
        window.reset();
    });
    WindowHandle h = window->handle();
    bus.send(0, h, id, 0, 0);
    bus.send(0, h, id, 0, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(window, nullptr);
}

// A handler's exception must not leave send: the bus passes it to the hook as an exception_ptr,
// which this hook rethrows to read what(). The second send, with wParam 2, shows the window still
// works after the throw, so calls is 2 with one error recorded.
TEST(Win32Bus, ExceptionFromHandlerGoesToTheHookAndTheBusGoesOn) {
    Win32Bus bus;
    std::vector<std::string> errors;
    bus.setErrorHook([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.emplace_back(x.what());
        }
    });
    MessageId id = bus.registerMessage("SPECTR_TEST_THROW");
    int calls = 0;
    auto window = bus.createWindow([&](const Message& m) {
        ++calls;
        if (m.wParam == 1) throw std::invalid_argument("bad hex");
    });
    bus.send(0, window->handle(), id, 1, 0);
    bus.send(0, window->handle(), id, 2, 0);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "bad hex");
}

// post only queues the message: got is still empty when post returns, and the handler runs once
// runUntil pumps the message loop. Both values have the top bit set, to show they also travel
// intact this way.
TEST(Win32Bus, PostArrivesThroughTheLoopAfterPostReturns) {
    Win32Bus bus;
    MessageId id = bus.registerMessage("SPECTR_TEST_POST");
    std::vector<Message> got;
    auto window = bus.createWindow([&](const Message& m) { got.push_back(m); });
    ASSERT_TRUE(bus.post(window->handle(), id, 0x80000002u, 0xFFFFFFFEu));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(win32::runUntil([&] { return !got.empty(); }, kLimitMs));
    EXPECT_EQ(got[0].wParam, 0x80000002u);
    EXPECT_EQ(got[0].lParam, 0xFFFFFFFEu);
}

// ---- Timers: a slower reference timer marks "later", so nothing depends on a stopwatch.

TEST(Win32Timers, TimerStoppedInsideItsTickTicksOnce) {
    // Disabling fast inside its own tick must prevent any second tick. The 150 ms reference gives
    // a 10 ms timer room for many ticks, so a count of 1 shows the stop took effect.
    win32::Win32TimerService service;
    auto fast = service.createTimer();
    auto reference = service.createTimer();
    int fastTicks = 0;
    bool referenceTicked = false;
    fast->setInterval(10);
    fast->setOnTimer([&] {
        ++fastTicks;
        fast->setEnabled(false);
    });
    reference->setInterval(150);
    reference->setOnTimer([&] { referenceTicked = true; });
    fast->setEnabled(true);
    reference->setEnabled(true);

    ASSERT_TRUE(win32::runUntil([&] { return referenceTicked; }, kLimitMs));
    EXPECT_EQ(fastTicks, 1);
    EXPECT_FALSE(fast->enabled());
}

// Interval 0 keeps a timer silent even when enabled, and selfFreeing destroys its own timer object
// inside its tick. By the reference tick, zeroTicks must still be 0, selfTicks 1, and no further
// tick may reach the freed timer.
TEST(Win32Timers, ZeroIntervalNeverTicksAndATimerMayFreeItselfInItsTick) {
    win32::Win32TimerService service;
    auto zero = service.createTimer();
    auto selfFreeing = service.createTimer();
    auto reference = service.createTimer();
    int zeroTicks = 0, selfTicks = 0;
    bool referenceTicked = false;
    zero->setInterval(0);
    zero->setOnTimer([&] { ++zeroTicks; });
    zero->setEnabled(true);
    selfFreeing->setInterval(10);
    selfFreeing->setOnTimer([&] {
        ++selfTicks;
        selfFreeing.reset();
    });
    selfFreeing->setEnabled(true);
    reference->setInterval(150);
    reference->setOnTimer([&] { referenceTicked = true; });
    reference->setEnabled(true);

    ASSERT_TRUE(win32::runUntil([&] { return referenceTicked; }, kLimitMs));
    EXPECT_EQ(zeroTicks, 0);
    EXPECT_EQ(selfTicks, 1);
    EXPECT_EQ(selfFreeing, nullptr);
}

// The defaults a caller gets without setting anything: disabled, with a 1000 ms interval.
TEST(Win32Timers, NewTimerIsStoppedWithOneSecondInterval) {
    win32::Win32TimerService service;
    auto t = service.createTimer();
    EXPECT_FALSE(t->enabled());
    EXPECT_EQ(t->interval(), 1000);
}

// ---- Two processes.

struct PeerInfo {
    WindowHandle window = 0;
    MessageId hello = 0, ack = 0, echo = 0, echoLater = 0, echoed = 0;
};

// One bus-peer.exe serves the whole suite. SetUpTestSuite starts it and parses its "ready" line,
// which gives the peer's window handle and five message identifiers in hex. Each test then
// registers the same five names on its own bus and creates a window whose handler records every
// message in got_.
class Win32BusPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new wintest::ChildProcess;
        std::string line = peer_->start(wintest::siblingPath("bus-peer.exe"), {});
        PeerInfo p;
        int n = std::sscanf(line.c_str(), "ready %x %x %x %x %x %x", &p.window, &p.hello, &p.ack,
                            &p.echo, &p.echoLater, &p.echoed);
        ASSERT_EQ(n, 6) << line;
        info_ = p;
    }
    static void TearDownTestSuite() {
        delete peer_;  // stops it by its own process handle
        peer_ = nullptr;
    }

    void SetUp() override {
        hello_ = bus_.registerMessage("SPECTR_TEST_HELLO");
        ack_ = bus_.registerMessage("SPECTR_TEST_ACK");
        echo_ = bus_.registerMessage("SPECTR_TEST_ECHO");
        echoLater_ = bus_.registerMessage("SPECTR_TEST_ECHO_LATER");
        echoed_ = bus_.registerMessage("SPECTR_TEST_ECHOED");
        window_ = bus_.createWindow([this](const Message& m) { got_.push_back(m); });
    }

    // Introduces our window to the peer by broadcast and waits for its answer.
    bool greet() {
        // Our handle goes as wParam so the peer has somewhere to answer. The ack it sends back,
        // checked in the broadcast test, carries the peer's window as wParam and our hello
        // identifier as lParam.
        bus_.broadcast(window_->handle(), hello_, window_->handle(), 0);
        return win32::runUntil([&] { return countOf(ack_) > 0; }, kLimitMs);
    }
    // n += bool adds 1 for each recorded message whose identifier is id.
    std::size_t countOf(MessageId id) const {
        std::size_t n = 0;
        for (const auto& m : got_) n += m.id == id;
        return n;
    }

    // Static so that the one child process and the identifiers it announced outlive each test's
    // fixture; peer_ is created and deleted only by the suite hooks.
    static inline wintest::ChildProcess* peer_ = nullptr;
    static inline PeerInfo info_;
    Win32Bus bus_;
    MessageId hello_ = 0, ack_ = 0, echo_ = 0, echoLater_ = 0, echoed_ = 0;
    std::unique_ptr<BusWindow> window_;
    std::vector<Message> got_;
};

// Identifiers come from the names alone, so the values the peer printed must equal those this
// process registered for the same names.
TEST_F(Win32BusPeer, IdentifiersAreEqualInBothProcesses) {
    EXPECT_EQ(info_.hello, hello_);
    EXPECT_EQ(info_.ack, ack_);
    EXPECT_EQ(info_.echo, echo_);
    EXPECT_EQ(info_.echoLater, echoLater_);
    EXPECT_EQ(info_.echoed, echoed_);
}

TEST_F(Win32BusPeer, BroadcastReachesTheHiddenWindowOfAnotherProcess) {
    ASSERT_TRUE(greet());
    const Message& a = got_.at(0);
    EXPECT_EQ(a.id, ack_);
    EXPECT_EQ(a.wParam, info_.window);
    EXPECT_EQ(a.lParam, info_.hello);
    EXPECT_EQ(a.sender, 0u);
}

TEST_F(Win32BusPeer, HungWindowDoesNotHoldUpTheBroadcast) {
    // A program that no longer pumps its messages: a plain SendMessage to HWND_BROADCAST
    // would wait for it for ever (this test would then hang until scripts/test-wine's limit).
    // With the time-out the broadcast moves on and the other peer still answers.
    wintest::ChildProcess hung;
    hung.start(wintest::siblingPath("bus-peer.exe"), {"--hang"});
    EXPECT_TRUE(greet());
    hung.stop();
}

// echo makes the peer answer with echoed while our send is still waiting, so got_ holds the answer
// when send returns, without runUntil. got_.clear() drops the greet ack and earlier answers, so
// index 0 is this pair's echo.
TEST_F(Win32BusPeer, AnswerSentFromInsideOurSendIsHandledBeforeTheSendReturns) {
    ASSERT_TRUE(greet());
    for (const Values& v : kValues) {
        SCOPED_TRACE(v.lParam);
        got_.clear();
        bus_.send(window_->handle(), info_.window, echo_, v.wParam, v.lParam);
        ASSERT_EQ(got_.size(), 1u);  // re-entrant delivery while SendMessage waited
        EXPECT_EQ(got_[0].id, echoed_);
        EXPECT_EQ(got_[0].wParam, v.wParam);
        EXPECT_EQ(got_[0].lParam, v.lParam);
    }
}

// With echoLater the answers come through the message loop instead, so runUntil waits for all
// five. They must arrive in the order sent, each pair intact, and no more than five.
TEST_F(Win32BusPeer, AnswerSentLaterArrivesThroughTheLoopInOrder) {
    ASSERT_TRUE(greet());
    got_.clear();
    for (const Values& v : kValues) bus_.send(window_->handle(), info_.window, echoLater_, v.wParam, v.lParam);
    ASSERT_TRUE(win32::runUntil([&] { return got_.size() >= std::size(kValues); }, kLimitMs));
    ASSERT_EQ(got_.size(), std::size(kValues));
    for (std::size_t i = 0; i < got_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got_[i].wParam, kValues[i].wParam);
        EXPECT_EQ(got_[i].lParam, kValues[i].lParam);
    }
}

} // namespace
