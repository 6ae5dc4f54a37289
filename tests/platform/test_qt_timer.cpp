// The Qt timers behind platform::Timer keep the TTimer rules the window relies on.
#include "platform/qt/QtTimerService.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// An interval of 0 leaves an enabled TTimer silent; no QTimer runs then, and the timer must
// still report and change its enabled state like any other.
TEST(QtTimer, IntervalZeroTimerCanBeDisabledAgain) {
    platform::QtTimerService service;
    const auto t = service.createTimer();
    t->setInterval(0);
    t->setEnabled(true);
    EXPECT_TRUE(t->enabled());
    t->setEnabled(false);
    EXPECT_FALSE(t->enabled());
    // Disabled for good: a later interval does not start it.
    t->setInterval(100);
    EXPECT_FALSE(t->enabled());
}

TEST(QtTimer, IntervalChangesKeepTheEnabledState) {
    platform::QtTimerService service;
    const auto t = service.createTimer();
    t->setEnabled(true);
    t->setInterval(0);
    EXPECT_TRUE(t->enabled());
    t->setInterval(50);
    EXPECT_TRUE(t->enabled());
    t->setEnabled(false);
    t->setInterval(0);
    EXPECT_FALSE(t->enabled());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
