#include "platform/dbus/WindowObject.h"

#include "platform/dbus/DBusBus.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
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

namespace {

const QString kDBusService = QStringLiteral("org.freedesktop.DBus");
const QString kDBusPath = QStringLiteral("/org/freedesktop/DBus");

// Reads a batch's entries, at most DBusBus::MaxBatch of them: a longer batch is refused
// after reading MaxBatch + 1, whatever length it claims.
bool unpackBatch(const QVariant& v, BatchEntries& out) {
    if (v.metaType() == QMetaType::fromType<BatchEntries>()) {
        out = v.value<BatchEntries>();
        return std::size_t(out.size()) <= DBusBus::MaxBatch;
    }
    if (v.metaType() != QMetaType::fromType<QDBusArgument>()) return false;
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        if (std::size_t(out.size()) >= DBusBus::MaxBatch) {
            // Leave the array properly even unread: the reader it opened holds the message.
            arg.endArray();
            return false;
        }
        BatchEntry e;
        arg >> e;
        out.push_back(std::move(e));
    }
    arg.endArray();
    return true;
}

bool parseWindowName(const QString& name, WindowHandle& h) {
    static const QString prefix = QString::fromLatin1(DBusBus::NamePrefix);
    if (!name.startsWith(prefix) || name.size() != prefix.size() + 8) return false;
    bool ok = false;
    h = name.mid(prefix.size()).toUInt(&ok, 16);
    return ok && h != 0;
}

} // namespace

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
    conn_.disconnect(kDBusService, kDBusPath, kDBusService, QStringLiteral("NameOwnerChanged"), this,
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

QString WindowObject::introspect(const QString&) const {
    return QStringLiteral(
        "  <interface name=\"org.vysk.Window\">\n"
        "    <method name=\"Send\">\n"
        "      <arg name=\"from\" type=\"u\" direction=\"in\"/>\n"
        "      <arg name=\"message\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"wParam\" type=\"u\" direction=\"in\"/>\n"
        "      <arg name=\"lParam\" type=\"u\" direction=\"in\"/>\n"
        "      <annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>\n"
        "    </method>\n"
        "    <method name=\"SendBatch\">\n"
        "      <arg name=\"from\" type=\"u\" direction=\"in\"/>\n"
        "      <arg name=\"messages\" type=\"a(suu)\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <signal name=\"Broadcast\">\n"
        "      <arg name=\"from\" type=\"u\"/>\n"
        "      <arg name=\"message\" type=\"s\"/>\n"
        "      <arg name=\"wParam\" type=\"u\"/>\n"
        "      <arg name=\"lParam\" type=\"u\"/>\n"
        "    </signal>\n"
        "  </interface>\n");
}

bool WindowObject::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    // Called by the bus library on its connection thread as it reads the call. The basic
    // arguments are read already; a batch's entries are still the raw message.
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(DBusBus::Interface)) return false;
    const bool batch = message.member() == QLatin1String("SendBatch");
    if (!batch && message.member() != QLatin1String("Send")) return false;
    if (message.signature() != QLatin1String(batch ? "ua(suu)" : "usuu")) return false;
    // Nothing to return: a caller that wants a reply (the batch question) gets an empty one.
    if (message.isReplyRequired()) conn_.send(message.createReply());
    if (retired_.load()) return true;
    const QList<QVariant> args = message.arguments();
    Held m;
    m.batch = batch;
    m.from = args.at(0).toUInt();
    m.sender = message.service();
    // Sender and `from` first: a forged call costs one table lookup, whatever it carries.
    const SenderVerdict v = verdict(m.from, m.sender);
    if (v == SenderVerdict::Forged) {
        bus_->noteForged(m.from, m.sender, batch ? "batch" : "call", batch);
        return true;
    }
    if (batch) {
        if (!unpackBatch(args.at(1), m.entries)) {
            bus_->noteOversized(m.from);
            return true;
        }
        if (m.entries.isEmpty()) return true;
    } else {
        m.name = args.at(1).toString();
        m.wParam = args.at(2).toUInt();
        m.lParam = args.at(3).toUInt();
    }
    if (v == SenderVerdict::Unknown)
        hold(std::move(m));
    else
        receive(std::move(m));
    return true;
}

void WindowObject::onBroadcast(uint from, const QString& message, uint wParam, uint lParam,
                               const QDBusMessage& msg) {
    // A connection receives the signals it sent itself: a window does not handle its own
    // broadcast.
    if (retired_.load() || msg.service() == unique_) return;
    Held m;
    m.broadcast = true;
    m.from = from;
    m.sender = msg.service();
    const SenderVerdict v = verdict(from, m.sender);
    if (v == SenderVerdict::Forged) {
        bus_->noteForged(from, m.sender, "broadcast", false);
        return;
    }
    m.name = message;
    m.wParam = wParam;
    m.lParam = lParam;
    if (v == SenderVerdict::Unknown)
        hold(std::move(m));
    else
        receive(std::move(m));
}

SenderVerdict WindowObject::verdict(WindowHandle from, const QString& senderConnection) const {
    if (from == 0 || senderConnection.isEmpty()) return SenderVerdict::Forged;
    // The owners of all window names are known, or the name is one that existed when the
    // window opened: a handle in neither has no owner, dropped at the cost of one lookup.
    auto it = owners_.find(from);
    if (it != owners_.end()) return it->second == senderConnection ? SenderVerdict::Owner : SenderVerdict::Forged;
    return listPending_ || unresolved_.count(from) ? SenderVerdict::Unknown : SenderVerdict::Forged;
}

void WindowObject::listExistingNames() {
    if (retired_.load()) return;
    QDBusMessage q = QDBusMessage::createMethodCall(kDBusService, kDBusPath, kDBusService, QStringLiteral("ListNames"));
    auto* watcher = new QDBusPendingCallWatcher(conn_.asyncCall(q, 25000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        if (retired_.load()) return;
        const QDBusMessage r = self->reply();
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
            listExistingNames();  // no answer in time: ask again, holding what comes meanwhile
            return;
        }
        // The answer comes after every NameOwnerChanged sent before it: a name the table
        // has is known already; one that went before the answer is not in it.
        for (const QString& n : r.arguments().front().toStringList()) {
            WindowHandle h = 0;
            if (parseWindowName(n, h) && !owners_.count(h)) unresolved_.insert(h);
        }
        listPending_ = false;
    });
}

void WindowObject::receive(Held&& m) {
    if (m.batch)
        bus_->deliverBatch(*this, m.from, m.entries, m.sender);
    else
        bus_->deliver(*this, m.from, m.name, m.wParam, m.lParam, m.sender, m.broadcast);
}

// The name existed when the window opened and nobody has said who owns it: the message
// waits while the bus is asked, once per name however many messages come under it.
void WindowObject::hold(Held&& m) {
    auto it = questions_.find(m.from);
    if (it == questions_.end()) {
        if (questions_.size() >= MaxQuestions) {
            bus_->noteUnresolved(m.from);
            return;
        }
        it = questions_.emplace(m.from, Question{}).first;
        ask(m.from);
    }
    const std::size_t n = m.batch ? std::size_t(m.entries.size()) : 1;
    if (it->second.messages + n > MaxHeldPerName || held_ + n > MaxHeld) {
        bus_->noteUnresolved(m.from);
        return;
    }
    it->second.held.push_back(std::move(m));
    it->second.messages += n;
    held_ += n;
}

void WindowObject::ask(WindowHandle h) {
    const std::uint64_t serial = questions_[h].serial = ++serial_;
    QDBusMessage q = QDBusMessage::createMethodCall(kDBusService, kDBusPath, kDBusService, QStringLiteral("GetNameOwner"));
    q << QString::fromStdString(DBusBus::busName(h));
    bus_->noteOwnerQuery();
    auto* watcher = new QDBusPendingCallWatcher(conn_.asyncCall(q, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, h, serial](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        auto it = questions_.find(h);
        // Settled meanwhile by NameOwnerChanged, which the bus sent before this answer.
        if (retired_.load() || it == questions_.end() || it->second.serial != serial) return;
        const QDBusMessage r = self->reply();
        if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()) {
            settle(h, r.arguments().front().toString());
        } else if (r.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            settle(h, QString());
        } else {
            // No answer in time, or the bus refused for now: the held messages wait for the
            // next answer; nothing is dropped on a time-out.
            ask(h);
        }
    });
}

void WindowObject::settle(WindowHandle h, const QString& owner) {
    unresolved_.erase(h);
    auto it = questions_.find(h);
    if (it == questions_.end()) {
        if (!owner.isEmpty()) learnOwner(h, owner);
        return;
    }
    std::vector<Held> held = std::move(it->second.held);
    held_ -= it->second.messages;
    questions_.erase(it);
    if (!owner.isEmpty()) learnOwner(h, owner);
    for (Held& m : held) release(m, owner);
}

void WindowObject::release(Held& m, const QString& owner) {
    if (!owner.isEmpty() && m.sender == owner)
        receive(std::move(m));
    else
        bus_->noteForged(m.from, m.sender, m.broadcast ? "broadcast" : m.batch ? "batch" : "call", m.batch);
}

void WindowObject::learnOwner(WindowHandle h, const QString& owner) {
    auto it = owners_.find(h);
    if (it != owners_.end()) {
        if (it->second == owner) return;
        forgetOwner(h);
    }
    // A peer may claim as many names as it likes; beyond its share they are not tracked and
    // messages under them are dropped, so the table keeps room for everyone else's windows.
    std::size_t& mine = namesPerOwner_[owner];
    if (mine >= DBusBus::MaxNamesPerPeer || owners_.size() >= DBusBus::MaxTrackedNames) {
        if (mine == 0) namesPerOwner_.erase(owner);
        return;
    }
    ++mine;
    owners_.emplace(h, owner);
}

void WindowObject::forgetOwner(WindowHandle h) {
    auto it = owners_.find(h);
    if (it == owners_.end()) return;
    auto n = namesPerOwner_.find(it->second);
    if (n != namesPerOwner_.end() && --n->second == 0) namesPerOwner_.erase(n);
    owners_.erase(it);
}

void WindowObject::onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    WindowHandle h = 0;
    if (retired_.load() || !parseWindowName(name, h)) return;
    // Messages held for this name came before this change: they are judged by the owner
    // the name had until now.
    if (questions_.count(h)) settle(h, oldOwner);
    unresolved_.erase(h);
    if (newOwner.isEmpty()) {
        forgetOwner(h);
        // Whoever takes the name next may speak another version of the contract.
        bus_->forgetPeer(h);
        // The window has gone: tell ours, so that it stops trusting that peer.
        if (!oldOwner.isEmpty() && h != handle()) dispatch(Message{WindowGone, 0, 0, h, bus_->peerId(oldOwner)});
        return;
    }
    learnOwner(h, newOwner);
}

} // namespace platform
