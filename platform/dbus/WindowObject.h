#pragma once
// The exported object of one window on its own session-bus connection. Internal to the
// D-Bus transport.

#include "platform/MessageBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <unordered_map>
#include <unordered_set>

namespace platform {

class DBusBus;

class WindowObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vysk.Window")

public:
    WindowObject(DBusBus* bus, QDBusConnection connection, WindowHandle handle,
                 MessageHandler handler);
    ~WindowObject() override;

    WindowHandle handle() const { return handle_; }
    void setHandle(WindowHandle h) { handle_ = h; }
    QDBusConnection& connection() { return conn_; }
    const QString& uniqueName() const { return unique_; }

    // Stops all delivery; the object is deleted later, so that a handler may destroy its
    // own window.
    void retire();

    // Runs the window's handler (unless retired).
    void dispatch(const Message& msg);

    // Who owns each window name on the bus (handle → unique connection name), kept from
    // the bus's NameOwnerChanged signals. Kept per window because those signals arrive on
    // this connection in order with the calls they concern: a name is known to be owned
    // before any message its owner sends under it.
    std::unordered_map<WindowHandle, QString>& owners() { return owners_; }
    // Window names that existed before this window subscribed, whose owner is asked of the
    // bus once, when a message first names it.
    std::unordered_set<WindowHandle>& unresolved() { return unresolved_; }
    // More names appeared than are tracked: an unknown handle must be asked of the bus.
    bool ownersOverflowed() const { return overflowed_; }

public Q_SLOTS:
    Q_SCRIPTABLE Q_NOREPLY void Send(uint from, const QString& message, uint wParam, uint lParam);

Q_SIGNALS:
    Q_SCRIPTABLE void Broadcast(uint from, const QString& message, uint wParam, uint lParam);

private Q_SLOTS:
    void onBroadcast(uint from, const QString& message, uint wParam, uint lParam,
                     const QDBusMessage& msg);
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    DBusBus* bus_;
    QDBusConnection conn_;
    QString connName_;
    QString unique_;
    WindowHandle handle_;
    MessageHandler handler_;
    bool retired_ = false;
    std::unordered_map<WindowHandle, QString> owners_;
    std::unordered_set<WindowHandle> unresolved_;
    bool overflowed_ = false;
};

} // namespace platform
