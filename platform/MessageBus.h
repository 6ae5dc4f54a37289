#pragma once
// The seam between the agent link and the operating system's window messages.
//
// A "window" is an endpoint with a non-zero 32-bit handle. Messages are identified by
// registered names: registerMessage gives a process-local identifier, equal names give
// equal identifiers. On Windows this is RegisterWindowMessage/SendMessage; on Linux the
// D-Bus session bus; in tests an in-process bus.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform {

using WindowHandle = std::uint32_t;
using MessageId = std::uint32_t;

struct Message {
    MessageId id = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
    // Handle of the sending window; 0 when the platform cannot tell (Win32).
    WindowHandle sender = 0;
    // The connection that sent it: equal for every window one peer process opens on one bus
    // connection, however many window names it claims. 0 when the platform cannot tell
    // (Win32); trust and fairness belong to this, not to a window name, which costs nothing.
    std::uint64_t peer = 0;
};

using MessageHandler = std::function<void(const Message&)>;

// One message of a batch to a single window.
struct OutMessage {
    MessageId id = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
};

// Not a registered message: the bus itself tells every window that the window `sender` has
// gone (its owner closed it or ended). Only a bus that knows senders sends it; registered
// identifiers start at 0xC000, so it never clashes with one.
constexpr MessageId WindowGone = 0x0002;

// A window owned by its creator; destroying it unregisters the handle.
class BusWindow {
public:
    virtual ~BusWindow() = default;
    virtual WindowHandle handle() const = 0;
};

class MessageBus {
public:
    virtual ~MessageBus() = default;

    // Same name → same identifier; different names → different identifiers.
    virtual MessageId registerMessage(const std::string& name) = 0;

    // Creates a window with a fresh non-zero handle. The handler runs on the
    // user-interface thread for every message sent or broadcast to it.
    virtual std::unique_ptr<BusWindow> createWindow(MessageHandler handler) = 0;

    // Sends to one window. Window 0, or a handle that no longer exists, receives nothing.
    virtual void send(WindowHandle from, WindowHandle to, MessageId id,
                      std::uint32_t wParam, std::uint32_t lParam) = 0;

    // Sends several messages to one window, in order. The receiver handles them exactly as
    // if each had been sent with send(); a transport may carry them in fewer calls.
    virtual void sendBatch(WindowHandle from, WindowHandle to, std::span<const OutMessage> messages) {
        for (const OutMessage& m : messages) send(from, to, m.id, m.wParam, m.lParam);
    }

    // Sends to every window but the sender's own.
    virtual void broadcast(WindowHandle from, MessageId id,
                           std::uint32_t wParam, std::uint32_t lParam) = 0;

    // Whether Message::sender is the real sender (checked by the bus) and WindowGone is
    // sent. False on Win32, where anyone may post anything under no name. Pure, so that a
    // wrapper cannot lose it by forgetting to pass it on.
    virtual bool knowsSenders() const = 0;
};

} // namespace platform
