#pragma once
// main() of a test program whose tests start programs (vyagent, vy2) that must meet on a session
// bus of the program's own: they inherit its address.

#include "tests/dbus/PrivateSessionBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace testbus {

// `started` says whether the bus runs; the tests that need it skip otherwise.
inline int RunTestsOnPrivateBus(int argc, char** argv, bool& started) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    started = tryStartPrivateBus();
    return RUN_ALL_TESTS();
}

} // namespace testbus
