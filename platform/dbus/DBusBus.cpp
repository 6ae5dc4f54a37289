#include "platform/dbus/DBusBus.h"

#include "platform/dbus/WindowObject.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPointer>

#include <atomic>
#include <cstdio>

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
        if (*alive_) bus_->windows_.erase(handle_);
        if (obj_) obj_->retire();
    }
    WindowHandle handle() const override { return handle_; }

private:
    DBusBus* bus_;
    std::shared_ptr<bool> alive_;
    QPointer<WindowObject> obj_;  // the bus may have retired it (and the loop deleted it)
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
}

DBusBus::~DBusBus() {
    *alive_ = false;
    // Windows still open belong to their creators; with the bus gone they deliver nothing.
    for (auto& [_, obj] : windows_) obj->retire();
}

std::string DBusBus::busName(WindowHandle h) { return NamePrefix + hex8(h); }

MessageId DBusBus::registerMessage(const std::string& name) {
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
    auto* obj = new WindowObject(this, conn, 0, std::move(handler));
    auto fail = [&](const std::string& why) {
        delete obj;
        throw BusUnavailable("cannot open a window on the session bus: " + why);
    };
    // Export and subscribe before the name is claimed, so nothing sent to the name is lost.
    if (!conn.registerObject(kPath, obj, QDBusConnection::ExportScriptableSlots |
                                             QDBusConnection::ExportScriptableSignals))
        fail("the object path is taken");
    conn.connect(QString(), kPath, kInterface, QStringLiteral("Broadcast"), obj,
                 SLOT(onBroadcast(uint, QString, uint, uint, QDBusMessage)));
    conn.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), obj,
                 SLOT(onNameOwnerChanged(QString, QString, QString)));
    // The window names that exist now; later changes come from the signal just subscribed.
    // Their owners are asked only if one of them ever writes to us.
    {
        const QDBusReply<QStringList> names = conn.interface()->registeredServiceNames();
        const QString prefix = QString::fromLatin1(NamePrefix);
        if (names.isValid())
            for (const QString& n : names.value()) {
                if (!n.startsWith(prefix) || n.size() != prefix.size() + 8) continue;
                bool ok = false;
                const uint h = n.mid(prefix.size()).toUInt(&ok, 16);
                if (ok && h != 0 && obj->unresolved().size() < MaxTrackedNames) obj->unresolved().insert(h);
            }
    }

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
    auto name = names_.find(id);
    if (name == names_.end()) return;  // never registered here: nothing to name it by
    const QString qname = QString::fromStdString(name->second);
    // Sent from the window's own connection, so the receiver can check it; a handle that
    // is not ours goes out on the plain session connection, and receivers drop it.
    WindowObject* w = findWindow(from);
    QDBusConnection conn = w ? w->connection() : QDBusConnection::sessionBus();
    // QDBusConnection::send marks method calls "no reply expected": the sender never waits,
    // and a name without owner costs nothing.
    conn.send(windowCall(to, qname, from, wParam, lParam));
}

void DBusBus::broadcast(WindowHandle from, MessageId id,
                        std::uint32_t wParam, std::uint32_t lParam) {
    auto name = names_.find(id);
    if (name == names_.end()) return;
    WindowObject* w = findWindow(from);
    QDBusConnection conn = w ? w->connection() : QDBusConnection::sessionBus();
    QDBusMessage m = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Broadcast"));
    m << uint(from) << QString::fromStdString(name->second) << uint(wParam) << uint(lParam);
    conn.send(m);
}

void DBusBus::drop(const std::string& why) {
    if (diag_) diag_(why);
}

namespace {

// The bus daemon's answer to GetNameOwner; empty when the name has no owner. Asked of the
// daemon, which never calls us back: blocking here cannot deadlock.
QString askNameOwner(QDBusConnection& conn, std::uint32_t h) {
    QDBusMessage q = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    q << QString::fromStdString(DBusBus::busName(h));
    QDBusMessage r = conn.call(q, QDBus::Block, 5000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    return r.arguments().front().toString();
}

} // namespace

bool DBusBus::senderOwnsHandle(WindowObject& receiver, std::uint32_t from,
                               const QString& senderConnection) {
    if (from == 0 || senderConnection.isEmpty()) return false;
    // The owners of all window names are kept from the bus's signals, so a handle that is
    // not in the table has no owner: dropped at the cost of one lookup, keeping nothing.
    auto& owners = receiver.owners();
    if (auto it = owners.find(from); it != owners.end()) return it->second == senderConnection;
    // Names that were there before this window subscribed: asked once each. Their number
    // is fixed when the window opens, so a flood cannot make this path repeat.
    if (receiver.unresolved().erase(from) != 0) {
        ++ownerQueries_;
        const QString owner = askNameOwner(receiver.connection(), from);
        if (owner.isEmpty()) return false;
        owners.emplace(from, owner);
        return owner == senderConnection;
    }
    if (receiver.ownersOverflowed()) {
        ++ownerQueries_;
        return askNameOwner(receiver.connection(), from) == senderConnection;
    }
    return false;
}

void DBusBus::deliver(WindowObject& receiver, std::uint32_t from, const QString& name,
                      std::uint32_t wParam, std::uint32_t lParam, const QString& senderConnection,
                      bool isBroadcast) {
    const char* kind = isBroadcast ? "broadcast" : "call";
    if (!senderOwnsHandle(receiver, from, senderConnection)) {
        ++forged_;
        drop(std::string("dropped a forged ") + kind + ": " + senderConnection.toStdString() +
             " does not own " + busName(from));
        return;
    }
    auto it = ids_.find(name.toStdString());
    if (it == ids_.end()) {
        ++unknown_;
        drop(std::string("dropped a ") + kind + " of unknown message \"" + shortText(name) +
             "\" from " + busName(from));
        return;
    }
    receiver.dispatch(Message{it->second, wParam, lParam, from});
}

} // namespace platform
