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

private:
    class Window;
    struct Pending {
        WindowHandle to;     // 0: broadcast
        WindowHandle from;
        Message msg;
    };

    void deliver(WindowHandle to, const Message& msg);
    void deliverBroadcast(WindowHandle from, const Message& msg);
    void unregister(WindowHandle h);

    std::map<std::string, MessageId> ids_;
    std::map<MessageId, std::string> names_;
    MessageId nextId_ = 0xC000;
    // Handlers are shared so that a window destroyed from inside its own handler stays alive
    // until that handler returns.
    std::map<WindowHandle, std::shared_ptr<MessageHandler>> windows_;
    WindowHandle nextHandle_ = 0x00010000;
    std::deque<Pending> queue_;
    bool queued_ = false;
    bool senderKnown_ = true;
    std::shared_ptr<bool> alive_;
};

} // namespace platform
