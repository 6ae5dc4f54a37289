// The publishing thread's loop: wake-ups from other threads, calls run on its thread, and a
// task removed is never run again, even when it was running at that moment.
#include "publish/NetworkLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace spectr::publish {
namespace {

using namespace std::chrono_literals;

struct CountingTask : NetworkLoop::Task {
    std::atomic<int> runs{0};
    std::atomic<bool> onLoopThread{true};
    NetworkLoop* loop = nullptr;
    std::function<void()> during; // inside Run, after counting
    int Socket(short&) override { return -1; }
    NetworkLoop::Clock::time_point Run(short) override {
        ++runs;
        if (!loop->OnLoopThread()) onLoopThread = false;
        if (during) during();
        return NetworkLoop::kNever;
    }
};

// Waits until the loop has gone round once more: the sentinel, woken now, runs in a round
// after every task woken before it, or in the same one after them (it was added last).
void Settle(NetworkLoop& loop, CountingTask& sentinel) {
    const int before = sentinel.runs;
    loop.Wake(&sentinel);
    for (int i = 0; i < 5000 && sentinel.runs == before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(sentinel.runs, before) << "the loop does not go round";
}

TEST(NetworkLoop, WakeUpsRunTheTaskOnItsThreadOnceForSeveral) {
    NetworkLoop loop;
    CountingTask t, sentinel;
    t.loop = sentinel.loop = &loop;
    loop.Add(&t);
    loop.Add(&sentinel);
    Settle(loop, sentinel);
    EXPECT_EQ(t.runs, 1) << "a task added runs at once";
    // Three wake-ups while the loop is busy with a call: one run.
    loop.Call([&] {
        loop.Wake(&t);
        loop.Wake(&t);
        loop.Wake(&t);
    });
    Settle(loop, sentinel);
    EXPECT_EQ(t.runs, 2);
    // From other threads, one after the other: a run each at least.
    for (int i = 0; i < 3; ++i) {
        std::thread([&] { loop.Wake(&t); }).join();
        Settle(loop, sentinel);
    }
    EXPECT_EQ(t.runs, 5);
    EXPECT_TRUE(t.onLoopThread);
    bool inLoop = false;
    loop.Call([&] { inLoop = loop.OnLoopThread(); });
    EXPECT_TRUE(inLoop);
    loop.Remove(&t);
    loop.Remove(&sentinel);
}

TEST(NetworkLoop, RemoveWaitsForARunInProgressAndNoneComesAfter) {
    NetworkLoop loop;
    CountingTask t, other, sentinel;
    t.loop = other.loop = sentinel.loop = &loop;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    t.during = [&] {
        if (!first) return;
        first = false;
        entered.set_value();
        released.wait();
    };
    loop.Add(&other);
    loop.Add(&t);
    loop.Add(&sentinel);
    entered.get_future().wait(); // t's Run is in progress
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        loop.Remove(&t);
        removed = true;
    });
    std::this_thread::sleep_for(50ms); // room for a Remove that does not wait to return
    EXPECT_FALSE(removed) << "Remove returned while the task was running";
    release.set_value();
    remover.join();
    const int runs = t.runs;
    loop.Wake(&t); // a late wake-up of a task removed is ignored
    loop.Wake(&other);
    Settle(loop, sentinel);
    EXPECT_EQ(t.runs, runs);
    EXPECT_GE(other.runs, 2) << "the other task is still served";
    loop.Remove(&other);
    loop.Remove(&sentinel);
}

TEST(NetworkLoop, TheSharedLoopLastsWhileItIsHeld) {
    auto a = NetworkLoop::Shared();
    auto b = NetworkLoop::Shared();
    EXPECT_EQ(a.get(), b.get());
    std::weak_ptr<NetworkLoop> weak = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(weak.expired()) << "the thread outlives every publisher";
}

} // namespace
} // namespace spectr::publish
