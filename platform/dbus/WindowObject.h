#pragma once
// The exported object of one window on its own session-bus connection, and the bounded
// inbox that carries its messages to the user-interface thread. Internal to the D-Bus
// transport.
//
// The object lives in the bus library's own connection thread, so every call and signal is
// checked (sender, message name) the moment it is read off the socket, at O(1), and a
// forged one is dropped there without being queued anywhere. What passes goes into the
// window's inbox, which holds at most InboxLimit messages: a peer that floods under its own
// name, while the user-interface thread is busy, loses its own oldest messages first.

#include "platform/MessageBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

class DBusBus;

// One element of SendBatch's a(suu): message name, wParam, lParam.
struct BatchEntry {
    QString message;
    uint wParam = 0;
    uint lParam = 0;
};
QDBusArgument& operator<<(QDBusArgument& arg, const BatchEntry& e);
const QDBusArgument& operator>>(const QDBusArgument& arg, BatchEntry& e);
using BatchEntries = QList<BatchEntry>;
// Registers the batch types with QtDBus (once per process, before an object is exported).
void registerBatchTypes();

// Messages that passed the checks, waiting for the user-interface thread. Filled from the
// connection thread, drained on the thread it was created on.
class WindowInbox : public QObject {
    Q_OBJECT
public:
    explicit WindowInbox(MessageHandler handler) : handler_(std::move(handler)) {}

    static constexpr std::size_t InboxLimit = 4096;

    // Any thread. Returns false when a message had to be dropped to make room.
    bool push(const Message& msg);
    // User-interface thread: no more deliveries.
    void close();
    std::uint64_t overflowDropped() const { return overflow_.load(); }

private:
    void drain();

    std::mutex mutex_;
    std::deque<Message> queue_;
    std::unordered_map<WindowHandle, std::size_t> perSender_;
    bool wakePending_ = false;
    bool closed_ = false;
    MessageHandler handler_;  // touched only on the user-interface thread
    std::atomic<std::uint64_t> overflow_{0};
};

class WindowObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vysk.Window")

public:
    WindowObject(DBusBus* bus, QDBusConnection connection, std::shared_ptr<WindowInbox> inbox);
    ~WindowObject() override;

    WindowHandle handle() const { return handle_.load(); }
    void setHandle(WindowHandle h) { handle_.store(h); }
    QDBusConnection& connection() { return conn_; }
    const QString& uniqueName() const { return unique_; }
    WindowInbox& inbox() { return *inbox_; }

    // Stops all delivery and gives the name back; the object is deleted later, on its own
    // thread. Called on the user-interface thread.
    void retire();

    // Hands a checked message to the user-interface thread (unless retired).
    void dispatch(const Message& msg);

    // Who owns each window name on the bus (handle → unique connection name): filled when
    // the window opens and kept from the bus's NameOwnerChanged signals, which arrive on this
    // connection in order with the calls they concern, so a name is known to be owned before
    // any message its owner sends under it. Touched only on the object's thread.
    std::unordered_map<WindowHandle, QString>& owners() { return owners_; }

public Q_SLOTS:
    Q_SCRIPTABLE Q_NOREPLY void Send(uint from, const QString& message, uint wParam, uint lParam);
    // Called without a reply wanted, except by a sender asking whether we have it (empty).
    Q_SCRIPTABLE void SendBatch(uint from, const QList<platform::BatchEntry>& messages);

Q_SIGNALS:
    Q_SCRIPTABLE void Broadcast(uint from, const QString& message, uint wParam, uint lParam);

private Q_SLOTS:
    void onBroadcast(uint from, const QString& message, uint wParam, uint lParam,
                     const QDBusMessage& msg);
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    DBusBus* bus_;
    QDBusConnection conn_;
    QString unique_;
    std::atomic<WindowHandle> handle_{0};
    std::shared_ptr<WindowInbox> inbox_;
    std::atomic<bool> retired_{false};
    std::unordered_map<WindowHandle, QString> owners_;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::BatchEntry)
