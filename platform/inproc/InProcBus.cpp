/*
 * Implements the in-process bus on plain maps. Registering a name gives an identifier that counts
 * up, kept in both directions. Each created window gets a shared handler in windows_. send and
 * broadcast either call handlers at once or append to queue_, which deliverQueued drains. A Window
 * unregisters itself on destruction only while the alive_ flag it shares with the bus is still
 * true.
 */
#include "platform/inproc/InProcBus.h"

#include <vector>

namespace platform {

class InProcBus::Window final : public BusWindow {
public:
    Window(InProcBus* bus, std::shared_ptr<bool> alive, WindowHandle h)
        : bus_(bus), alive_(std::move(alive)), handle_(h) {}
    ~Window() override {
        // The bus destructor sets the shared flag to false, so a window destroyed after its bus
        // skips unregister instead of calling into the freed bus.
        if (*alive_) bus_->unregister(handle_);
    }
    WindowHandle handle() const override { return handle_; }

private:
    InProcBus* bus_;
    std::shared_ptr<bool> alive_;
    WindowHandle handle_;
};

InProcBus::InProcBus() : alive_(std::make_shared<bool>(true)) {}

InProcBus::~InProcBus() { *alive_ = false; }

// Repeats return the first identifier: registering "A", "B", "A" gives 0xC000, 0xC001, 0xC000.
MessageId InProcBus::registerMessage(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    MessageId id = nextId_++;
    ids_.emplace(name, id);
    names_.emplace(id, name);
    return id;
}

std::string InProcBus::messageName(MessageId id) const {
    auto it = names_.find(id);
    return it == names_.end() ? std::string() : it->second;
}

std::unique_ptr<BusWindow> InProcBus::createWindow(MessageHandler handler) {
    // Handles count up from 0x00010000 and are never reused, so a stale handle can never reach a
    // newer window.
    WindowHandle h = nextHandle_++;
    windows_.emplace(h, std::make_shared<MessageHandler>(std::move(handler)));
    return std::make_unique<Window>(this, alive_, h);
}

void InProcBus::unregister(WindowHandle h) {
    // Read before the erase: once the entry is gone, peerOf falls back to the handle itself.
    const std::uint64_t peer = peerOf(h);
    peers_.erase(h);
    // The window is already out of windows_, so the WindowGone broadcast cannot reach it even
    // apart from the from == h skip.
    if (windows_.erase(h) == 0 || !senderKnown_) return;
    // As the session bus announces a name that lost its owner: to every other window.
    const Message gone{WindowGone, 0, 0, h, peer};
    if (queued_) {
        queue_.push_back({0, h, gone});
        return;
    }
    deliverBroadcast(h, gone);
}

void InProcBus::send(WindowHandle from, WindowHandle to, MessageId id,
                     std::uint32_t wParam, std::uint32_t lParam) {
    const Message msg = stamped(from, id, wParam, lParam);
    // A Pending with to == 0 means broadcast, so a send to 0 is dropped here rather than queued
    // and later turned into a broadcast.
    if (to == 0) return;
    if (queued_) {
        queue_.push_back({to, from, msg});
        return;
    }
    deliver(to, msg);
}

void InProcBus::broadcast(WindowHandle from, MessageId id,
                          std::uint32_t wParam, std::uint32_t lParam) {
    const Message msg = stamped(from, id, wParam, lParam);
    if (queued_) {
        queue_.push_back({0, from, msg});
        return;
    }
    deliverBroadcast(from, msg);
}

void InProcBus::deliver(WindowHandle to, const Message& msg) {
    auto it = windows_.find(to);
    // Messages for a window destroyed while they waited in the queue are dropped silently.
    if (it == windows_.end()) return;
    std::shared_ptr<MessageHandler> handler = it->second;  // keeps it alive through re-entry
    if (*handler) (*handler)(msg);
}

void InProcBus::deliverBroadcast(WindowHandle from, const Message& msg) {
    // Snapshot the receivers: windows created or destroyed by a handler do not disturb the walk.
    std::vector<WindowHandle> targets;
    targets.reserve(windows_.size());
    for (const auto& [h, _] : windows_)
        if (h != from) targets.push_back(h);
    for (WindowHandle h : targets) deliver(h, msg);
}

std::size_t InProcBus::deliverQueued() {
    std::size_t n = 0;
    // Emptiness is checked each round, so messages that handlers queue during delivery go out in
    // this same call, after the ones already waiting.
    while (!queue_.empty()) {
        // Copied out because pop_front destroys the element before delivery begins.
        Pending p = queue_.front();
        queue_.pop_front();
        if (p.to == 0)
            deliverBroadcast(p.from, p.msg);
        else
            deliver(p.to, p.msg);
        ++n;
    }
    return n;
}

} // namespace platform
