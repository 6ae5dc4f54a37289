#include "platform/dbus/WindowObject.h"

#include "platform/dbus/DBusBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace platform {

QDBusArgument& operator<<(QDBusArgument& arg, const BatchEntry& e) {
    arg.beginStructure();
    arg << e.message << e.wParam << e.lParam;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, BatchEntry& e) {
    arg.beginStructure();
    arg >> e.message >> e.wParam >> e.lParam;
    arg.endStructure();
    return arg;
}

void registerBatchTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<BatchEntry>();
        qDBusRegisterMetaType<BatchEntries>();
        // QtDBus finds a slot's argument types by the names moc wrote down.
        qRegisterMetaType<BatchEntries>("QList<platform::BatchEntry>");
        return true;
    }();
    (void)once;
}

// --- WindowInbox ----------------------------------------------------------------------------

bool WindowInbox::push(const Message& msg) {
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return true;
        if (queue_.size() >= InboxLimit) {
            // The sender holding the most places gives up its oldest: a flood pays for
            // itself, and the peer that sends a message now and then keeps its place.
            auto top = std::max_element(perSender_.begin(), perSender_.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
            const WindowHandle victim = top->first;
            auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [victim](const Message& m) { return m.sender == victim; });
            if (--perSender_[victim] == 0) perSender_.erase(victim);
            queue_.erase(it);
            ++overflow_;
            dropped = true;
        }
        queue_.push_back(msg);
        ++perSender_[msg.sender];
        if (wakePending_) return !dropped;
        wakePending_ = true;
    }
    // One wake-up in flight at a time: the event queue of the user-interface thread never
    // holds more than one entry per window.
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    return !dropped;
}

void WindowInbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    perSender_.clear();
}

void WindowInbox::drain() {
    // At most what is there now, so a steady stream cannot starve timers and input; the
    // rest gets a fresh wake-up behind them.
    std::size_t budget;
    {
        std::lock_guard lock(mutex_);
        budget = queue_.size();
    }
    // The handler may destroy this window (and close the inbox): keep it alive.
    MessageHandler h = handler_;
    while (budget-- > 0) {
        Message m;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || queue_.empty()) break;
            m = queue_.front();
            queue_.pop_front();
            if (--perSender_[m.sender] == 0) perSender_.erase(m.sender);
        }
        if (h) h(m);
    }
    std::lock_guard lock(mutex_);
    if (closed_) {
        handler_ = nullptr;
        return;
    }
    if (queue_.empty()) {
        wakePending_ = false;
        return;
    }
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

// --- WindowObject ---------------------------------------------------------------------------

WindowObject::WindowObject(DBusBus* bus, QDBusConnection connection, std::shared_ptr<WindowInbox> inbox)
    : bus_(bus), conn_(std::move(connection)), unique_(conn_.baseService()), inbox_(std::move(inbox)) {}

WindowObject::~WindowObject() = default;

void WindowObject::retire() {
    if (retired_.exchange(true)) return;
    inbox_->close();
    // Give the name back now: from here on nothing reaches this window. The bus library
    // forgets the object here, on this thread: were it still watching, deleting the object
    // on its own thread would wait for a thread that may be waiting for the bus.
    const QString path = QString::fromLatin1(DBusBus::ObjectPath);
    conn_.disconnect(QString(), path, QString::fromLatin1(DBusBus::Interface), QStringLiteral("Broadcast"), this,
                     SLOT(onBroadcast(uint, QString, uint, uint, QDBusMessage)));
    conn_.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                     SLOT(onNameOwnerChanged(QString, QString, QString)));
    conn_.unregisterObject(path);
    conn_.interface()->unregisterService(QString::fromStdString(DBusBus::busName(handle())));
    QDBusConnection::disconnectFromBus(conn_.name());
    // Deleted on this thread: the bus library watches its objects' destruction with a
    // blocking call to this thread, which deadlocks while this thread waits for the bus.
    // The connection thread finishes what it is doing with the object and hands it back.
    if (QThread* home = QThread::currentThread(); thread() != home) {
        // With the bus library's thread already gone (program exit), nobody can hand it
        // back: leave it, the process is ending.
        if (!thread() || !thread()->isRunning()) return;
        QMetaObject::invokeMethod(this, [this, home] { moveToThread(home); }, Qt::BlockingQueuedConnection);
    }
    deleteLater();
}

void WindowObject::dispatch(const Message& msg) {
    if (retired_.load()) return;
    if (!inbox_->push(msg)) bus_->noteOverflow();
}

void WindowObject::Send(uint from, const QString& message, uint wParam, uint lParam) {
    if (retired_.load()) return;
    bus_->deliver(*this, from, message, wParam, lParam, QDBusContext::message().service(), false);
}

void WindowObject::SendBatch(uint from, const BatchEntries& messages) {
    if (retired_.load() || messages.isEmpty()) return;
    bus_->deliverBatch(*this, from, messages, QDBusContext::message().service());
}

void WindowObject::onBroadcast(uint from, const QString& message, uint wParam, uint lParam,
                               const QDBusMessage& msg) {
    // A connection receives the signals it sent itself: a window does not handle its own
    // broadcast.
    if (retired_.load() || msg.service() == unique_) return;
    bus_->deliver(*this, from, message, wParam, lParam, msg.service(), true);
}

void WindowObject::onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    static const QString prefix = QString::fromLatin1(DBusBus::NamePrefix);
    if (retired_.load() || !name.startsWith(prefix) || name.size() != prefix.size() + 8) return;
    bool ok = false;
    const uint h = name.mid(prefix.size()).toUInt(&ok, 16);
    if (!ok || h == 0) return;
    if (newOwner.isEmpty()) {
        owners_.erase(h);
        // Whoever takes the name next may speak another version of the contract.
        bus_->forgetPeer(h);
        // The window has gone: tell ours, so that it stops trusting that peer.
        if (!oldOwner.isEmpty() && h != handle()) dispatch(Message{WindowGone, 0, 0, h});
        return;
    }
    auto it = owners_.find(h);
    if (it != owners_.end())
        it->second = newOwner;
    else if (owners_.size() < DBusBus::MaxTrackedNames)
        owners_.emplace(h, newOwner);
}

} // namespace platform
