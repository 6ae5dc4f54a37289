#pragma once
// TimerService on Win32 timers (SetTimer on a hidden message-only window), for the programs
// that run without a toolkit. Ticks arrive as WM_TIMER through the thread's message loop;
// the service and its timers belong to the thread that created the service.

#include "platform/Timer.h"
#include "platform/win32/Win32Bus.h"

#include <functional>
#include <memory>

namespace platform::win32 {

class Win32TimerService final : public TimerService {
public:
    Win32TimerService();
    ~Win32TimerService() override;
    Win32TimerService(const Win32TimerService&) = delete;
    Win32TimerService& operator=(const Win32TimerService&) = delete;

    // Timers may outlive the service; they then no longer tick.
    std::unique_ptr<Timer> createTimer() override;

    // An exception escaping a tick handler goes here (default: stderr) and the timer goes on.
    void setErrorHook(ErrorHook hook);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The thread's message loop. Dispatches messages until done() holds (checked after each
// message) or timeoutMs have passed; returns done(). Waiting is on the message queue, not a
// sleep: sent messages, posted messages and timer ticks all wake it.
bool runUntil(const std::function<bool()>& done, int timeoutMs);

// Dispatches what is waiting and returns.
void processPendingMessages();

// Runs the loop until WM_QUIT (PostQuitMessage); returns its exit code.
int runMessageLoop();

} // namespace platform::win32
