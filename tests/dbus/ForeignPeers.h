#pragma once
// A fixture for bus tests with peers that are no window of ours: plain connections to the
// test's own session bus that claim what names they like and send whatever they like.
// Every connection opened is closed at the end of the test.

#include "platform/dbus/DBusBus.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <vector>

namespace testbus {

class ForeignPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startPrivateBus(); }

    QDBusConnection raw(const QString& name) {
        QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        EXPECT_TRUE(c.isConnected());
        opened_.push_back(name);
        return c;
    }
    static bool claim(QDBusConnection& c, platform::WindowHandle h) {
        return c.interface()->registerService(QString::fromStdString(platform::DBusBus::busName(h)),
                                              QDBusConnectionInterface::DontQueueService).value() ==
               QDBusConnectionInterface::ServiceRegistered;
    }
    static void release(QDBusConnection& c, platform::WindowHandle h) {
        c.interface()->unregisterService(QString::fromStdString(platform::DBusBus::busName(h)));
    }
    // A call of `member` on window `to`, arguments still to add.
    static QDBusMessage windowCall(platform::WindowHandle to, const char* member) {
        return QDBusMessage::createMethodCall(QString::fromStdString(platform::DBusBus::busName(to)),
                                              QStringLiteral("/org/vysk/Window"), QStringLiteral("org.vysk.Window"),
                                              QString::fromLatin1(member));
    }
    static QDBusMessage sendCall(platform::WindowHandle to, std::uint32_t from, const char* name, std::uint32_t w,
                                 std::uint32_t l) {
        QDBusMessage m = windowCall(to, "Send");
        m << uint(from) << QString::fromLatin1(name) << uint(w) << uint(l);
        return m;
    }
    void TearDown() override {
        for (const QString& n : opened_) QDBusConnection::disconnectFromBus(n);
    }

    std::vector<QString> opened_;
};

} // namespace testbus
