#pragma once
// platform::MessageBus over the D-Bus session bus.
//
// Every window gets a bus connection of its own and owns the well-known name
// "org.vysk.window.h" + 8 lower-case hex digits of its handle. It exports the object
// /org/vysk/Window with interface org.vysk.Window:
//   method Send(u from, s message, u wParam, u lParam)      called without waiting for a reply
//   method SendBatch(u from, a(suu) messages)             several Sends in one call
//   signal Broadcast(u from, s message, u wParam, u lParam)  the broadcast to all windows
// A receiver accepts a call or signal only from the connection that owns the name of the
// handle given as `from`; anything else is dropped and counted. The owners come from the
// bus's NameOwnerChanged signals (and, for names that existed when the window opened, one
// question per name when it is first used), so the check is one table lookup on the
// connection's own thread, made on the sender and `from` before a batch is unpacked and
// before anything is queued. Delivered messages carry the sending connection
// (Message::peer). Message identifiers are process-local (0xC000 up); the name travels on
// the bus.
//
// Needs a QCoreApplication; messages are delivered from its event loop, one at a time, in
// the order one sender sent them, through a bounded inbox per window.

#include "platform/MessageBus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <random>
#include <stdexcept>
#include <string>

#include <QList>

class QString;
class QThread;

namespace platform {

class WindowObject;
struct BatchEntry;

// The session bus cannot be reached (or a window cannot be set up on it). what() says why,
// in a form the program can show to its user.
class BusUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DBusBus final : public MessageBus {
public:
    static constexpr const char* NamePrefix = "org.vysk.window.h";
    static constexpr const char* ObjectPath = "/org/vysk/Window";
    static constexpr const char* Interface = "org.vysk.Window";

    // Nothing when the session bus answers; otherwise the reason, for the user.
    static std::optional<std::string> unavailableReason();

    // Throws BusUnavailable when there is no session bus or no QCoreApplication.
    // `seed` fixes the sequence of window handles tried (random by default).
    explicit DBusBus(std::optional<std::uint32_t> seed = std::nullopt);
    ~DBusBus() override;
    DBusBus(const DBusBus&) = delete;
    DBusBus& operator=(const DBusBus&) = delete;

    MessageId registerMessage(const std::string& name) override;
    // Throws BusUnavailable when the window's connection or name cannot be set up.
    std::unique_ptr<BusWindow> createWindow(MessageHandler handler) override;
    void send(WindowHandle from, WindowHandle to, MessageId id,
              std::uint32_t wParam, std::uint32_t lParam) override;
    // One SendBatch call when the receiver has the method (asked once per peer, without
    // waiting); single Sends until it has answered, and for good when it has not.
    void sendBatch(WindowHandle from, WindowHandle to, std::span<const OutMessage> messages) override;
    void broadcast(WindowHandle from, MessageId id,
                   std::uint32_t wParam, std::uint32_t lParam) override;

    // With VYSK_BUS_SINGLE_SENDS set in the environment, batches always go as single Sends
    // (to compare the two paths, or to rule the batch out when looking for a fault).
    bool singleSendsOnly() const { return singleSends_; }
    // Whether `to` is known to take SendBatch (true), known not to (false), or not yet known.
    std::optional<bool> peerTakesBatches(WindowHandle to) const;
    // SendBatch calls made, and messages carried in them.
    std::uint64_t batchesSent() const { return batchesSent_.load(); }
    // Messages in one SendBatch call at most; longer batches go in several calls, and a
    // receiver drops a longer one whole.
    static constexpr std::size_t MaxBatch = 1024;

    // The bus name of a handle: "org.vysk.window.h0012abcd".
    static std::string busName(WindowHandle h);

    // Calls and signals dropped because their sender does not own the name of `from` (a
    // batch counts once: it is dropped before its entries are read).
    std::uint64_t forgedMessages() const { return forged_.load(); }
    // Of those, SendBatch calls.
    std::uint64_t forgedBatches() const { return forgedBatches_.load(); }
    // SendBatch calls from the owner of `from` dropped because they carried more than
    // MaxBatch messages (read no further than MaxBatch + 1).
    std::uint64_t oversizedBatches() const { return oversized_.load(); }
    // Name-owner questions asked of the bus: at most one per window name that existed when a
    // window opened, when the first message under it arrives (asked again only when the bus
    // did not answer). Never per message.
    std::uint64_t ownerQueries() const { return ownerQueries_.load(); }
    // Messages under such a name dropped because too many were waiting for owners.
    std::uint64_t unresolvedMessages() const { return unresolved_.load(); }
    // Calls and signals dropped because no one in this process registered their name.
    std::uint64_t unknownMessages() const { return unknown_.load(); }
    // Messages that passed the checks but were dropped because a window's inbox was full.
    std::uint64_t overflowMessages() const { return overflow_.load(); }

    // The number that stands for a bus connection (its unique name) in Message::peer:
    // equal for equal names, never 0.
    std::uint64_t peerId(const QString& uniqueName);

    // Receives one line per dropped message (why it was dropped), on the user-interface
    // thread; for -v logging. Lines beyond a few hundred waiting are left out and counted.
    void setDiagnostics(std::function<void(const std::string&)> sink) { diag_ = std::move(sink); }

    // Window names whose owners a window keeps, in all and of one connection. Only a peer
    // that claims more names than that gets beyond them; messages under the names it could
    // not track are dropped. The share per connection keeps room for everyone else's windows.
    static constexpr std::size_t MaxTrackedNames = 65536;
    static constexpr std::size_t MaxNamesPerPeer = 1024;

    bool knowsSenders() const override { return true; }

private:
    friend class WindowObject;
    class Window;

    // Called by the window objects for each call or signal whose sender they have checked.
    void deliver(WindowObject& receiver, std::uint32_t from, const QString& name,
                 std::uint32_t wParam, std::uint32_t lParam, const QString& senderConnection,
                 bool isBroadcast);
    void deliverBatch(WindowObject& receiver, std::uint32_t from, const QList<BatchEntry>& messages,
                      const QString& senderConnection);
    void noteForged(std::uint32_t from, const QString& senderConnection, const char* kind, bool batch);
    void noteOversized(std::uint32_t from);
    void noteUnresolved(std::uint32_t from);
    void noteOwnerQuery() { ++ownerQueries_; }
    void forgetPeer(WindowHandle h);
    void sendSingly(WindowHandle from, WindowHandle to, std::span<const OutMessage> messages);
    void drop(const std::string& why);
    void noteOverflow() { ++overflow_; }
    MessageId idOf(const QString& name);
    WindowObject* findWindow(WindowHandle h) const;

    // Read on the connection threads, written on the user-interface thread.
    std::mutex idsMutex_;
    std::map<std::string, MessageId> ids_;
    std::map<MessageId, std::string> names_;
    MessageId nextId_ = 0xC000;
    std::map<WindowHandle, WindowObject*> windows_;
    std::mt19937 rng_;
    std::atomic<std::uint64_t> forged_{0};
    std::atomic<std::uint64_t> forgedBatches_{0};
    std::atomic<std::uint64_t> oversized_{0};
    std::atomic<std::uint64_t> unresolved_{0};
    std::atomic<std::uint64_t> unknown_{0};
    std::atomic<std::uint64_t> ownerQueries_{0};
    std::atomic<std::uint64_t> overflow_{0};
    std::atomic<int> diagPending_{0};
    std::atomic<std::uint64_t> batchesSent_{0};
    // What each peer window said to the SendBatch question. Written on the user-interface
    // thread, forgotten from the connection threads when the peer's name loses its owner.
    struct PeerBatch {
        std::optional<bool> takes;  // empty while the question is out
        std::uint64_t asked = 0;    // which question the answer belongs to
    };
    mutable std::mutex peersMutex_;
    std::map<WindowHandle, PeerBatch> peers_;
    std::uint64_t questions_ = 0;
    bool singleSends_ = false;
    // Unique names that do not read ":A.B" (another bus daemon): numbered as they come.
    std::mutex peerIdsMutex_;
    std::map<std::string, std::uint64_t> otherPeerIds_;
    std::function<void(const std::string&)> diag_;
    std::shared_ptr<bool> alive_;
    QThread* connThread_ = nullptr;  // where the window objects live (the bus library's thread)
};

} // namespace platform
