#pragma once
// The exported object of one window on its own session-bus connection, and the bounded
// inbox that carries its messages to the user-interface thread. Internal to the D-Bus
// transport.
//
// The object lives in the bus library's own connection thread, so every call and signal is
// checked (sender, then message name) the moment it is read off the socket, at O(1), and a
// forged one is dropped there without being queued anywhere. It is a virtual object: it
// gets the raw call, so a batch's entries are read only after the check, and no further
// than the batch limit. What passes goes into the
// window's inbox, which holds at most InboxLimit messages: a peer that floods under its own
// name, while the user-interface thread is busy, loses its own oldest messages first.

#include "platform/MessageBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// What a window does with a call or signal whose sender it has checked.
enum class SenderVerdict {
    Owner,    // the sender owns the name of `from`: deliver
    Forged,   // someone else owns it, or nobody: drop and count
    Unknown,  // the name existed before the window opened and its owner is not known yet
};

class WindowObject : public QDBusVirtualObject {
    Q_OBJECT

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

    // Asks the bus, without waiting, for the window names that exist now (once, on the
    // object's thread, after the signal is subscribed). Their owners are asked only when a
    // message comes under one; until the list is in, every name not in the table counts as
    // one of them, so start-up costs the same however many names there are.
    void listExistingNames();

    // Who owns each window name on the bus (handle → unique connection name): kept from the
    // bus's NameOwnerChanged signals, which arrive on this connection in order with the calls
    // they concern, so a name is known to be owned before any message its owner sends under
    // it; names that existed before the window opened are asked of the bus once, when the
    // first message under one arrives. Touched only on the object's thread.
    SenderVerdict verdict(WindowHandle from, const QString& senderConnection) const;

    // The exported interface: Send and SendBatch. The sender and `from` (the first argument)
    // are checked before a batch's entries are unpacked.
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Names whose owner is being asked at most at once, and messages held for them.
    // Messages (each of a batch counts) held per name as many as an inbox holds.
    static constexpr std::size_t MaxQuestions = 256;
    static constexpr std::size_t MaxHeldPerName = WindowInbox::InboxLimit;
    static constexpr std::size_t MaxHeld = 4 * WindowInbox::InboxLimit;

private Q_SLOTS:
    void onBroadcast(uint from, const QString& message, uint wParam, uint lParam,
                     const QDBusMessage& msg);
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    // A message that waits for the owner of its `from` to be known.
    struct Held {
        bool broadcast = false;
        bool batch = false;
        uint from = 0;
        QString name;
        uint wParam = 0, lParam = 0;
        QList<BatchEntry> entries;
        QString sender;
    };
    struct Question {
        std::vector<Held> held;
        std::size_t messages = 0;  // held, each message of a batch counted
        std::uint64_t serial = 0;
    };
    void receive(Held&& m);
    void hold(Held&& m);
    void ask(WindowHandle h);
    void settle(WindowHandle h, const QString& owner);
    void release(Held& m, const QString& owner);
    void learnOwner(WindowHandle h, const QString& owner);
    void forgetOwner(WindowHandle h);

    DBusBus* bus_;
    QDBusConnection conn_;
    QString unique_;
    std::atomic<WindowHandle> handle_{0};
    std::shared_ptr<WindowInbox> inbox_;
    std::atomic<bool> retired_{false};
    std::unordered_map<WindowHandle, QString> owners_;
    std::unordered_map<QString, std::size_t> namesPerOwner_;
    std::unordered_set<WindowHandle> unresolved_;
    bool listPending_ = true;
    std::unordered_map<WindowHandle, Question> questions_;
    std::size_t held_ = 0;
    std::uint64_t serial_ = 0;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::BatchEntry)
