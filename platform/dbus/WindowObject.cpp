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

void WindowObject::onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    static const QString prefix = QString::fromLatin1(DBusBus::NamePrefix);
    if (retired_ || !name.startsWith(prefix) || name.size() != prefix.size() + 8) return;
    bool ok = false;
    const uint h = name.mid(prefix.size()).toUInt(&ok, 16);
    if (!ok || h == 0) return;
    unresolved_.erase(h);
    if (newOwner.isEmpty()) {
        owners_.erase(h);
        // The window has gone: tell ours, so that it stops trusting that peer.
        if (!oldOwner.isEmpty() && h != handle_) dispatch(Message{WindowGone, 0, 0, h});
        return;
    }
    auto it = owners_.find(h);
    if (it != owners_.end()) {
        it->second = newOwner;
    } else if (owners_.size() < DBusBus::MaxTrackedNames) {
        owners_.emplace(h, newOwner);
    } else {
        overflowed_ = true;
    }
}

} // namespace platform
