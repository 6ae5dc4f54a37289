#pragma once
// An in-process MessageBus for tests and benchmarks.
//
// Synchronous mode (the default) delivers inside send()/broadcast(), re-entrantly, as
// SendMessage does within one thread. Queued mode appends to a FIFO that deliverQueued()
// drains in order, as the session bus does.

#include "platform/MessageBus.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace platform {

class InProcBus final : public MessageBus {
public:
    InProcBus();
    ~InProcBus() override;

    MessageId registerMessage(const std::string& name) override;
    std::unique_ptr<BusWindow> createWindow(MessageHandler handler) override;
    void send(WindowHandle from, WindowHandle to, MessageId id,
              std::uint32_t wParam, std::uint32_t lParam) override;
    void broadcast(WindowHandle from, MessageId id,
                   std::uint32_t wParam, std::uint32_t lParam) override;

    // Name for an identifier this bus handed out; empty when unknown.
    std::string messageName(MessageId id) const;

    void setQueued(bool queued) { queued_ = queued; }
    bool queued() const { return queued_; }
    // Delivers queued messages in order, including those queued while delivering;
    // returns how many were delivered.
    std::size_t deliverQueued();
    std::size_t pending() const { return queue_.size(); }

    // Whether `sender` is reported to receivers and WindowGone sent when a window is
    // destroyed; off models Win32, where neither happens.
    void setSenderKnown(bool known) { senderKnown_ = known; }
    bool knowsSenders() const override { return senderKnown_; }

    bool exists(WindowHandle h) const { return windows_.count(h) != 0; }

    // Every window is a connection of its own (Message::peer = its handle) unless it joins
    // another's: then its messages carry that window's peer, as the windows of one process on
    // one session-bus connection do.
    void joinPeer(WindowHandle window, WindowHandle sameConnectionAs) { peers_[window] = peerOf(sameConnectionAs); }

private:
    class Window;
    struct Pending {
        WindowHandle to;     // 0: broadcast
        WindowHandle from;
        Message msg;
    };

    void deliver(WindowHandle to, const Message& msg);
    std::uint64_t peerOf(WindowHandle h) const {
        auto it = peers_.find(h);
        return it == peers_.end() ? h : it->second;
    }
    Message stamped(WindowHandle from, MessageId id, std::uint32_t wParam, std::uint32_t lParam) const {
        return senderKnown_ ? Message{id, wParam, lParam, from, peerOf(from)} : Message{id, wParam, lParam, 0, 0};
    }
    void deliverBroadcast(WindowHandle from, const Message& msg);
    void unregister(WindowHandle h);

    std::map<std::string, MessageId> ids_;
    std::map<MessageId, std::string> names_;
    MessageId nextId_ = 0xC000;
    // Handlers are shared so that a window destroyed from inside its own handler stays alive
    // until that handler returns.
    std::map<WindowHandle, std::shared_ptr<MessageHandler>> windows_;
    std::map<WindowHandle, std::uint64_t> peers_;
    WindowHandle nextHandle_ = 0x00010000;
    std::deque<Pending> queue_;
    bool queued_ = false;
    bool senderKnown_ = true;
    std::shared_ptr<bool> alive_;
};

} // namespace platform
