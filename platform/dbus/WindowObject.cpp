#include "platform/dbus/WindowObject.h"

#include "platform/dbus/DBusBus.h"

#include <QDBusConnectionInterface>

namespace platform {

WindowObject::WindowObject(DBusBus* bus, QDBusConnection connection, WindowHandle handle,
                           MessageHandler handler)
    : bus_(bus), conn_(std::move(connection)), connName_(conn_.name()),
      unique_(conn_.baseService()), handle_(handle), handler_(std::move(handler)) {}

WindowObject::~WindowObject() {
    conn_.unregisterObject(QString::fromLatin1(DBusBus::ObjectPath));
    QDBusConnection::disconnectFromBus(connName_);
}

void WindowObject::retire() {
    if (retired_) return;
    retired_ = true;
    handler_ = nullptr;
    // Give the name back now: from here on nothing reaches this window. The connection
    // itself closes when the object goes.
    conn_.unregisterObject(QString::fromLatin1(DBusBus::ObjectPath));
    conn_.interface()->unregisterService(QString::fromStdString(DBusBus::busName(handle_)));
    deleteLater();
}

void WindowObject::dispatch(const Message& msg) {
    if (retired_ || !handler_) return;
    // The handler may destroy this window; keep the callable alive through the call.
    MessageHandler h = handler_;
    h(msg);
}

void WindowObject::Send(uint from, const QString& message, uint wParam, uint lParam) {
    if (retired_) return;
    bus_->deliver(*this, from, message, wParam, lParam, QDBusContext::message().service(), false);
}

void WindowObject::onBroadcast(uint from, const QString& message, uint wParam, uint lParam,
                               const QDBusMessage& msg) {
    // A connection receives the signals it sent itself: a window does not handle its own
    // broadcast.
    if (retired_ || msg.service() == unique_) return;
    bus_->deliver(*this, from, message, wParam, lParam, msg.service(), true);
}

void WindowObject::onNameOwnerChanged(const QString& name, const QString&, const QString&) {
    static const QString prefix = QString::fromLatin1(DBusBus::NamePrefix);
    if (!name.startsWith(prefix)) return;
    bool ok = false;
    const uint h = name.mid(prefix.size()).toUInt(&ok, 16);
    if (ok) owners_.erase(h);
}

} // namespace platform
