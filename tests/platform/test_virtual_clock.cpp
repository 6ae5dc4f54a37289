/*
 * Tests for the virtual clock's timers, driven by advance and checked against now. A timer ticks
 * one interval after it is enabled and then once per interval. Re-enabling a running timer keeps
 * its period, while a changed interval or a disable and re-enable restarts it. Timers due at the
 * same moment fire in creation order. A handler may disable another timer or destroy its own.
 */
#include "platform/inproc/VirtualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

TEST(VirtualClock, NewTimerIsDisabledWithOneSecondInterval) {
    VirtualClock clock;
    auto t = clock.createTimer();
    EXPECT_FALSE(t->enabled());
    EXPECT_EQ(t->interval(), 1000);
}

TEST(VirtualClock, TicksAtEveryPeriodAfterEnabling) {
    VirtualClock clock;
    auto t = clock.createTimer();
    std::vector<std::int64_t> at;
    t->setOnTimer([&] { at.push_back(clock.now()); });
    clock.advance(300);
    t->setEnabled(true);
    clock.advance(3000);
    // Enabled at 300 with the default 1000 ms, the timer ticks at 1300, 2300 and 3300; the tick
    // exactly at the end of the advance still fires.
    EXPECT_EQ(at, (std::vector<std::int64_t>{1300, 2300, 3300}));
    EXPECT_EQ(clock.now(), 3300);
}

TEST(VirtualClock, EnablingARunningTimerKeepsItsPeriod) {
    VirtualClock clock;
    auto t = clock.createTimer();
    std::vector<std::int64_t> at;
    t->setOnTimer([&] { at.push_back(clock.now()); });
    t->setEnabled(true);
    clock.advance(600);
    // Enabling an already running timer does not restart it, so the tick stays at 1000 rather than
    // 1600.
    t->setEnabled(true);
    clock.advance(600);
    EXPECT_EQ(at, (std::vector<std::int64_t>{1000}));
}

TEST(VirtualClock, ChangedIntervalRestartsTheRunningPeriodSameValueDoesNot) {
    VirtualClock clock;
    auto t = clock.createTimer();
    std::vector<std::int64_t> at;
    t->setOnTimer([&] { at.push_back(clock.now()); });
    t->setInterval(500);
    t->setEnabled(true);
    clock.advance(400);
    t->setInterval(500);   // unchanged: next tick still at 500
    clock.advance(200);    // 600
    // Changing the interval at 600 restarts the count: 600 + 1000 gives 1600.
    t->setInterval(1000);  // restart: next at 1600
    clock.advance(1100);
    EXPECT_EQ(at, (std::vector<std::int64_t>{500, 1600}));
}

TEST(VirtualClock, DisableAndReEnableStartsAFreshPeriod) {
    VirtualClock clock;
    auto t = clock.createTimer();
    int n = 0;
    t->setOnTimer([&] { ++n; });
    t->setEnabled(true);
    clock.advance(900);
    t->setEnabled(false);
    // Disabling and enabling at 900 restarts the period, so the next tick is at 1900, not 1000.
    t->setEnabled(true);
    clock.advance(900);
    EXPECT_EQ(n, 0);
    clock.advance(100);
    EXPECT_EQ(n, 1);
}

TEST(VirtualClock, SimultaneousTicksFireInCreationOrderAndHandlersMayStopOthers) {
    VirtualClock clock;
    auto a = clock.createTimer();
    auto b = clock.createTimer();
    std::string log;
    a->setOnTimer([&] { log += 'a'; b->setEnabled(false); });
    b->setOnTimer([&] { log += 'b'; });
    b->setEnabled(true);
    // Both are due at 1000; a, created first, fires first and disables b, so b never runs.
    a->setEnabled(true);
    clock.advance(1000);
    EXPECT_EQ(log, "a");
}

TEST(VirtualClock, TimerDestroyedInsideItsHandlerIsSafe) {
    VirtualClock clock;
    auto t = clock.createTimer();
    int n = 0;
    t->setOnTimer([&] { ++n; t.reset(); });
    t->setEnabled(true);
    clock.advance(5000);
    EXPECT_EQ(n, 1);
    // Destroying the timer inside its handler also removes it from the clock's active timers.
    EXPECT_EQ(clock.activeTimers(), 0u);
}

TEST(VirtualClock, ZeroIntervalNeverTicks) {
    VirtualClock clock;
    auto t = clock.createTimer();
    int n = 0;
    t->setOnTimer([&] { ++n; });
    t->setInterval(0);
    // An enabled timer with interval 0 stays silent however far the clock advances.
    t->setEnabled(true);
    clock.advance(10000);
    EXPECT_EQ(n, 0);
}
