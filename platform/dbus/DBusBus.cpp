#include "platform/dbus/DBusBus.h"

#include "platform/dbus/WindowObject.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <vector>

namespace platform {
namespace {

const QString kPath = QString::fromLatin1(DBusBus::ObjectPath);
const QString kInterface = QString::fromLatin1(DBusBus::Interface);

// Names of dropped messages are quoted in diagnostics; keep a peer's junk short.
std::string shortText(const QString& s) {
    QString t = s.left(64);
    return t.toStdString() + (s.size() > 64 ? "..." : "");
}

std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

} // namespace

class DBusBus::Window final : public BusWindow {
public:
    Window(DBusBus* bus, std::shared_ptr<bool> alive, WindowObject* obj)
        : bus_(bus), alive_(std::move(alive)), obj_(obj), handle_(obj->handle()) {}
    ~Window() override {
        if (!*alive_) return;  // the bus retired every window when it went
        bus_->windows_.erase(handle_);
        obj_->retire();
    }
    WindowHandle handle() const override { return handle_; }

private:
    DBusBus* bus_;
    std::shared_ptr<bool> alive_;
    WindowObject* obj_;  // deleted on its own thread only after retire()
    WindowHandle handle_;
};

std::optional<std::string> DBusBus::unavailableReason() {
    if (!QCoreApplication::instance())
        return std::string("the session bus is not available: the program has no event loop");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) return std::nullopt;
    std::string why = bus.lastError().message().toStdString();
    if (why.empty())
        why = qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
                  ? "DBUS_SESSION_BUS_ADDRESS is not set and no bus was found"
                  : "the bus does not answer";
    return "the session bus is not available: " + why;
}

DBusBus::DBusBus(std::optional<std::uint32_t> seed)
    : rng_(seed ? *seed : std::random_device{}()), alive_(std::make_shared<bool>(true)) {
    if (auto why = unavailableReason()) throw BusUnavailable(*why);
    singleSends_ = qEnvironmentVariableIsSet("VYSK_BUS_SINGLE_SENDS");
}

DBusBus::~DBusBus() {
    *alive_ = false;
    // Windows still open belong to their creators; with the bus gone they deliver nothing.
    for (auto& [_, obj] : windows_) obj->retire();
    // A message being checked on the connection thread right now still uses this object:
    // wait until that thread has finished what it is doing.
    if (connThread_ && connThread_ != QThread::currentThread() && connThread_->isRunning()) {
        auto* probe = new QObject;
        probe->moveToThread(connThread_);
        QMetaObject::invokeMethod(probe, [probe] { delete probe; }, Qt::BlockingQueuedConnection);
    }
}

std::string DBusBus::busName(WindowHandle h) { return NamePrefix + hex8(h); }

MessageId DBusBus::registerMessage(const std::string& name) {
    std::lock_guard lock(idsMutex_);
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    const MessageId id = nextId_++;
    ids_.emplace(name, id);
    names_.emplace(id, name);
    return id;
}

std::unique_ptr<BusWindow> DBusBus::createWindow(MessageHandler handler) {
    // Connection names are per process: several bus objects must not share one.
    static std::atomic<unsigned> serial{0};
    const QString connName = QStringLiteral("spectr-window-%1").arg(++serial);
    QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connName);
    if (!conn.isConnected()) {
        const std::string why = conn.lastError().message().toStdString();
        QDBusConnection::disconnectFromBus(connName);
        throw BusUnavailable("the session bus is not available: " + why);
    }
    // Deleted on the user-interface thread, whichever side lets go of it last.
    std::shared_ptr<WindowInbox> inbox(new WindowInbox(std::move(handler)), [](WindowInbox* p) { p->deleteLater(); });
    registerBatchTypes();
    auto* obj = new WindowObject(this, conn, inbox);
    auto fail = [&](const std::string& why) {
        delete obj;
        QDBusConnection::disconnectFromBus(connName);
        throw BusUnavailable("cannot open a window on the session bus: " + why);
    };
    // Export and subscribe before the name is claimed, so nothing sent to the name is lost.
    if (!conn.registerVirtualObject(kPath, obj))
        fail("the object path is taken");
    conn.connect(QString(), kPath, kInterface, QStringLiteral("Broadcast"), obj,
                 SLOT(onBroadcast(uint, QString, uint, uint, QDBusMessage)));
    conn.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), obj,
                 SLOT(onNameOwnerChanged(QString, QString, QString)));
    // From here on the object lives on the connection's own thread: every call is checked
    // there as it is read, and only what passes is queued for us.
    if (QThread* connThread = conn.interface()->thread(); connThread && connThread != obj->thread()) {
        obj->moveToThread(connThread);
        connThread_ = connThread;
    }
    // The window names that exist now: one question, answered on the object's thread while
    // the window already serves, however many names there are. Their owners are asked when
    // a message comes under one (once per name); later changes come from the signal.
    QMetaObject::invokeMethod(obj, [obj] { obj->listExistingNames(); }, Qt::QueuedConnection);

    // A random handle, claimed with "do not queue"; on a clash pick again.
    for (int attempt = 0; attempt < 64; ++attempt) {
        WindowHandle h = 0;
        while (h == 0 || windows_.count(h)) h = static_cast<WindowHandle>(rng_());
        QDBusReply<QDBusConnectionInterface::RegisterServiceReply> r = conn.interface()->registerService(
            QString::fromStdString(busName(h)), QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        if (!r.isValid()) fail(r.error().message().toStdString());
        if (r.value() != QDBusConnectionInterface::ServiceRegistered) continue;
        obj->setHandle(h);
        windows_.emplace(h, obj);
        return std::make_unique<Window>(this, alive_, obj);
    }
    fail("no free window name after 64 attempts");
    return nullptr;
}

WindowObject* DBusBus::findWindow(WindowHandle h) const {
    auto it = windows_.find(h);
    return it == windows_.end() ? nullptr : it->second;
}

namespace {

QDBusMessage windowCall(WindowHandle to, const QString& name, std::uint32_t from,
                        std::uint32_t wParam, std::uint32_t lParam) {
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(DBusBus::busName(to)),
                                                    kPath, kInterface, QStringLiteral("Send"));
    m << uint(from) << name << uint(wParam) << uint(lParam);
    m.setAutoStartService(false);
    return m;
}

} // namespace

void DBusBus::send(WindowHandle from, WindowHandle to, MessageId id,
                   std::uint32_t wParam, std::uint32_t lParam) {
    if (to == 0) return;
    QString qname;
    {
        std::lock_guard lock(idsMutex_);
        auto name = names_.find(id);
        if (name == names_.end()) return;  // never registered here: nothing to name it by
        qname = QString::fromStdString(name->second);
    }
    // Sent from the window's own connection, so the receiver can check it; a handle that
    // is not ours goes out on the plain session connection, and receivers drop it.
    WindowObject* w = findWindow(from);
    QDBusConnection conn = w ? w->connection() : QDBusConnection::sessionBus();
    // QDBusConnection::send marks method calls "no reply expected": the sender never waits,
    // and a name without owner costs nothing.
    conn.send(windowCall(to, qname, from, wParam, lParam));
}

void DBusBus::sendSingly(WindowHandle from, WindowHandle to, std::span<const OutMessage> messages) {
    for (const OutMessage& m : messages) send(from, to, m.id, m.wParam, m.lParam);
}

std::optional<bool> DBusBus::peerTakesBatches(WindowHandle to) const {
    std::lock_guard lock(peersMutex_);
    auto it = peers_.find(to);
    return it == peers_.end() ? std::nullopt : it->second.takes;
}

void DBusBus::forgetPeer(WindowHandle h) {
    std::lock_guard lock(peersMutex_);
    peers_.erase(h);
}

void DBusBus::sendBatch(WindowHandle from, WindowHandle to, std::span<const OutMessage> messages) {
    if (to == 0 || messages.empty()) return;
    WindowObject* w = findWindow(from);
    if (messages.size() == 1 || !w || singleSends_) return sendSingly(from, to, messages);

    bool ask = false;
    std::uint64_t question = 0;
    {
        std::lock_guard lock(peersMutex_);
        auto [it, fresh] = peers_.try_emplace(to);
        if (fresh) {
            ask = true;
            question = it->second.asked = ++questions_;
        } else if (it->second.takes == true) {
            // Known to take batches: one call per MaxBatch messages.
            QString lastName;
            MessageId lastId = 0;
            for (std::size_t at = 0; at < messages.size(); at += MaxBatch) {
                BatchEntries entries;
                const std::size_t n = std::min(MaxBatch, messages.size() - at);
                entries.reserve(qsizetype(n));
                for (const OutMessage& m : messages.subspan(at, n)) {
                    if (m.id != lastId || lastName.isEmpty()) {
                        std::lock_guard idLock(idsMutex_);
                        auto name = names_.find(m.id);
                        lastName = name == names_.end() ? QString() : QString::fromStdString(name->second);
                        lastId = m.id;
                    }
                    if (lastName.isEmpty()) continue;  // never registered here: as send() does
                    entries.push_back(BatchEntry{lastName, m.wParam, m.lParam});
                }
                if (entries.isEmpty()) continue;
                QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(busName(to)), kPath,
                                                                   kInterface, QStringLiteral("SendBatch"));
                call << uint(from) << QVariant::fromValue(entries);
                call.setAutoStartService(false);
                w->connection().send(call);  // no reply expected, as with Send
                ++batchesSent_;
            }
            return;
        }
    }
    // Until the peer has said it has SendBatch, single Sends; they and the question travel on
    // the same connection, so order is kept whichever way the answer goes.
    sendSingly(from, to, messages);
    if (!ask) return;
    // The question is an empty batch with a reply wanted: a peer with the method answers
    // it (and does nothing), one without answers UnknownMethod. Never waited for.
    QDBusMessage q = QDBusMessage::createMethodCall(QString::fromStdString(busName(to)), kPath, kInterface,
                                                    QStringLiteral("SendBatch"));
    q << uint(from) << QVariant::fromValue(BatchEntries{});
    q.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(w->connection().asyncCall(q, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, alive = std::weak_ptr<bool>(alive_), to, question](QDBusPendingCallWatcher* self) {
                         self->deleteLater();
                         auto a = alive.lock();
                         if (!a || !*a) return;
                         const QDBusMessage r = self->reply();
                         std::lock_guard lock(peersMutex_);
                         auto it = peers_.find(to);
                         if (it == peers_.end() || it->second.asked != question) return;  // another owner now
                         if (r.type() == QDBusMessage::ReplyMessage) {
                             it->second.takes = true;
                             return;
                         }
                         const QString err = r.errorName();
                         if (err == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                             err == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
                             err == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
                             err == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"))
                             it->second.takes = false;
                         else
                             peers_.erase(it);  // no answer, or no owner: ask again next time
                     });
}

void DBusBus::broadcast(WindowHandle from, MessageId id,
                        std::uint32_t wParam, std::uint32_t lParam) {
    QString qname;
    {
        std::lock_guard lock(idsMutex_);
        auto name = names_.find(id);
        if (name == names_.end()) return;
        qname = QString::fromStdString(name->second);
    }
    WindowObject* w = findWindow(from);
    QDBusConnection conn = w ? w->connection() : QDBusConnection::sessionBus();
    QDBusMessage m = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Broadcast"));
    m << uint(from) << qname << uint(wParam) << uint(lParam);
    conn.send(m);
}

void DBusBus::drop(const std::string& why) {
    if (!diag_) return;
    // Runs on a connection thread; the sink is the program's, on its own thread. A flood
    // must not queue a line per message: beyond a few hundred waiting, lines are left out.
    if (diagPending_.fetch_add(1) >= 256) {
        --diagPending_;
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = std::weak_ptr<bool>(alive_), why] {
            auto a = alive.lock();
            if (!a || !*a) return;
            --diagPending_;
            if (diag_) diag_(why);
        },
        Qt::QueuedConnection);
}

std::uint64_t DBusBus::peerId(const QString& uniqueName) {
    // dbus-daemon names its connections ":A.B", A and B decimal: exact and without a table.
    const int dot = uniqueName.indexOf(QLatin1Char('.'));
    if (uniqueName.startsWith(QLatin1Char(':')) && dot > 1) {
        bool okA = false, okB = false;
        const std::uint64_t a = uniqueName.mid(1, dot - 1).toUInt(&okA);
        const std::uint64_t b = uniqueName.mid(dot + 1).toUInt(&okB);
        if (okA && okB && a < (1u << 31) && (a | b) != 0) return a << 32 | b;
    }
    std::lock_guard lock(peerIdsMutex_);
    auto [it, fresh] = otherPeerIds_.try_emplace(uniqueName.toStdString(), 0);
    if (fresh) it->second = (std::uint64_t(1) << 63) | otherPeerIds_.size();
    return it->second;
}

void DBusBus::noteForged(std::uint32_t from, const QString& senderConnection, const char* kind, bool batch) {
    ++forged_;
    if (batch) ++forgedBatches_;
    if (diag_)
        drop(std::string("dropped a forged ") + kind + ": " + senderConnection.toStdString() + " does not own " +
             busName(from));
}

void DBusBus::noteOversized(std::uint32_t from) {
    ++oversized_;
    if (diag_)
        drop("dropped a batch of more than " + std::to_string(MaxBatch) + " messages from " + busName(from));
}

void DBusBus::noteUnresolved(std::uint32_t from) {
    ++unresolved_;
    if (diag_) drop("dropped a message from " + busName(from) + ": too many wait for their owner to be known");
}

void DBusBus::deliverBatch(WindowObject& receiver, std::uint32_t from, const BatchEntries& messages,
                           const QString& senderConnection) {
    // Checked as a whole; every message in it is counted and queued as if it had come by
    // Send, so the inbox bound and the counters see no difference.
    const std::uint64_t peer = peerId(senderConnection);
    // A reply's chunks all carry one name: look it up once per run of equal names.
    const QString* lastName = nullptr;
    MessageId lastId = 0;
    for (const BatchEntry& e : messages) {
        if (!lastName || e.message != *lastName) {
            lastName = &e.message;
            lastId = idOf(e.message);
        }
        if (lastId == 0) {
            ++unknown_;
            if (diag_)
                drop("dropped a batched call of unknown message \"" + shortText(e.message) + "\" from " +
                     busName(from));
            continue;
        }
        receiver.dispatch(Message{lastId, e.wParam, e.lParam, from, peer});
    }
}

MessageId DBusBus::idOf(const QString& name) {
    const std::string n = name.toStdString();
    std::lock_guard lock(idsMutex_);
    auto it = ids_.find(n);
    return it == ids_.end() ? 0 : it->second;
}

void DBusBus::deliver(WindowObject& receiver, std::uint32_t from, const QString& name,
                      std::uint32_t wParam, std::uint32_t lParam, const QString& senderConnection,
                      bool isBroadcast) {
    // On the connection's thread, as the message is read, its sender checked already.
    const MessageId id = idOf(name);
    if (id == 0) {
        ++unknown_;
        if (diag_)
            drop(std::string("dropped a ") + (isBroadcast ? "broadcast" : "call") + " of unknown message \"" +
                 shortText(name) + "\" from " + busName(from));
        return;
    }
    receiver.dispatch(Message{id, wParam, lParam, from, peerId(senderConnection)});
}

} // namespace platform
