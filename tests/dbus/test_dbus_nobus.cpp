/*
 * Points the session bus at a path that does not exist, then checks that DBusBus both reports the
 * reason in advance and throws BusUnavailable with it on construction.
 */
#include "platform/dbus/DBusBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(DBusBusWithoutBus, ConstructionSaysTheSessionBusIsNotAvailable) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/spectr-no-bus");
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    auto why = platform::DBusBus::unavailableReason();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("session bus is not available"), std::string::npos) << *why;
    try {
        platform::DBusBus bus;
        // Reached only when construction returns instead of throwing.
        FAIL() << "constructed without a bus";
    } catch (const platform::BusUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("session bus is not available"), std::string::npos);
    }
}
