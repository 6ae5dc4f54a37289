#pragma once
// MessageBus over registered window messages (RegisterWindowMessage / SendMessage).
//
// Each window is a hidden top-level window. It must not be a message-only window: a send to
// HWND_BROADCAST reaches top-level windows only, and the agent finds its clients that way.
// Messages from WM_USER up (registered messages live at 0xC000..0xFFFF) go to the window's
// handler; system messages go to DefWindowProc.
//
// Differences from the session-bus transport:
//  - sends are synchronous: send() returns after the receiving window procedure has
//    returned, and while it waits, messages sent to this thread's windows (a reply the
//    peer sends from inside its handler) are handled re-entrantly;
//  - the sender is unknown: Message::sender is always 0.
//
// wParam and lParam are 32-bit on the bus. A 64-bit receiver sees a 32-bit sender's lParam
// sign-extended (LPARAM is signed) and its wParam zero-extended, so both are read as their
// low 32 bits, and this bus sends them the same way a 32-bit program would.
//
// Everything runs on the thread that created the bus; windows and the bus belong to it.

#include "platform/MessageBus.h"

#include <exception>
#include <functional>
#include <memory>

namespace platform::win32 {

// Called with an exception that a handler let escape; the window procedure must not unwind
// through the system's frames. The default prints what() to stderr and goes on.
using ErrorHook = std::function<void(std::exception_ptr)>;

class Win32Bus final : public MessageBus {
public:
    // Per window the broadcast waits at most this long; windows of hung programs are skipped
    // at once (SMTO_ABORTIFHUNG), so one hung window on the desktop cannot hang us.
    static constexpr unsigned kBroadcastTimeoutMs = 1000;

    Win32Bus();
    ~Win32Bus() override;
    Win32Bus(const Win32Bus&) = delete;
    Win32Bus& operator=(const Win32Bus&) = delete;

    MessageId registerMessage(const std::string& name) override;
    std::unique_ptr<BusWindow> createWindow(MessageHandler handler) override;
    void send(WindowHandle from, WindowHandle to, MessageId id,
              std::uint32_t wParam, std::uint32_t lParam) override;
    // HWND_BROADCAST through SendMessageTimeout(SMTO_ABORTIFHUNG). The sender's own window is
    // skipped; every other top-level window of the desktop gets it, ours included.
    void broadcast(WindowHandle from, MessageId id,
                   std::uint32_t wParam, std::uint32_t lParam) override;
    // A window message carries no sender.
    bool knowsSenders() const override { return false; }

    // PostMessage: queued for the receiver's message loop, returns at once. For a program's
    // messages to itself ("answer later"); false when nothing was queued.
    bool post(WindowHandle to, MessageId id, std::uint32_t wParam, std::uint32_t lParam);

    void setErrorHook(ErrorHook hook);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The 32-bit handle of a window and back. Window handles fit in 32 bits on 64-bit Windows too
// (that is how 32- and 64-bit programs exchange them); widening sign-extends, as Windows does.
WindowHandle toHandle(const void* hwnd);
void* toHwnd(WindowHandle handle);

} // namespace platform::win32
