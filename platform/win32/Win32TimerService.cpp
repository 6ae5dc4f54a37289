#include "platform/win32/Win32TimerService.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

namespace platform::win32 {

namespace {
class Win32Timer;
const wchar_t kClassName[] = L"SpectrTimerWindow";
} // namespace

struct Win32TimerService::State {
    HWND hwnd = nullptr;
    std::map<UINT_PTR, Win32Timer*> timers;
    UINT_PTR nextId = 1;
    ErrorHook errorHook;
};

namespace {

class Win32Timer final : public Timer {
public:
    Win32Timer(std::shared_ptr<Win32TimerService::State> state, UINT_PTR id)
        : state_(std::move(state)), id_(id), handler_(std::make_shared<std::function<void()>>()) {
        state_->timers.emplace(id_, this);
    }
    ~Win32Timer() override {
        stop();
        state_->timers.erase(id_);
    }

    void setEnabled(bool enabled) override {
        if (enabled == enabled_) return;
        enabled_ = enabled;
        if (enabled_) start(); else stop();
    }
    bool enabled() const override { return enabled_; }

    void setInterval(int ms) override {
        if (ms == interval_) return;
        interval_ = ms;
        if (enabled_) start();  // SetTimer on a running id restarts its period
    }
    int interval() const override { return interval_; }

    void setOnTimer(std::function<void()> handler) override {
        handler_ = std::make_shared<std::function<void()>>(std::move(handler));
    }

    // WM_TIMER for this timer. A tick already queued when the timer was stopped is dropped.
    void tick() {
        if (!enabled_ || interval_ <= 0) return;
        std::shared_ptr<std::function<void()>> handler = handler_;  // the handler may free us
        std::shared_ptr<Win32TimerService::State> state = state_;
        if (!*handler) return;
        try {
            (*handler)();
        } catch (...) {
            if (state->errorHook) state->errorHook(std::current_exception());
            else std::fprintf(stderr, "error in a timer handler\n");
        }
    }

private:
    void start() {
        // As with TTimer, an interval of 0 or less means no ticks. Windows raises intervals
        // below 10 ms (USER_TIMER_MINIMUM) to 10 ms.
        if (interval_ <= 0 || state_->hwnd == nullptr) {
            stop();
            return;
        }
        SetTimer(state_->hwnd, id_, static_cast<UINT>(interval_), nullptr);
    }
    void stop() {
        if (state_->hwnd != nullptr) KillTimer(state_->hwnd, id_);
    }

    std::shared_ptr<Win32TimerService::State> state_;
    UINT_PTR id_;
    bool enabled_ = false;
    int interval_ = 1000;
    std::shared_ptr<std::function<void()>> handler_;
};

LRESULT CALLBACK timerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == WM_TIMER) {
        auto* state = reinterpret_cast<Win32TimerService::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (state != nullptr) {
            auto it = state->timers.find(wParam);
            if (it != state->timers.end()) it->second->tick();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void registerClassOnce() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = timerWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw std::runtime_error("RegisterClassEx failed for the timer window");
        return true;
    }();
    (void)registered;
}

} // namespace

Win32TimerService::Win32TimerService() : state_(std::make_shared<State>()) {
    registerClassOnce();
    // Timers need no broadcast, so a message-only window will do.
    state_->hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), state_.get());
    if (state_->hwnd == nullptr) throw std::runtime_error("CreateWindowEx failed for the timer window");
}

Win32TimerService::~Win32TimerService() {
    SetWindowLongPtrW(state_->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(state_->hwnd);  // kills its timers
    state_->hwnd = nullptr;
}

std::unique_ptr<Timer> Win32TimerService::createTimer() {
    return std::make_unique<Win32Timer>(state_, state_->nextId++);
}

void Win32TimerService::setErrorHook(ErrorHook hook) { state_->errorHook = std::move(hook); }

namespace {

// Dispatches queued messages until the queue is empty, done() holds or the deadline has
// passed (a timer that fires faster than its ticks are handled never empties the queue).
// False when WM_QUIT came; it is posted again for the outer loop.
bool dispatchWaiting(const std::function<bool()>* done, ULONGLONG deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (done != nullptr && (*done)()) return true;
        if (GetTickCount64() >= deadline) return true;
    }
    return true;
}

} // namespace

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    while (!done()) {
        if (!dispatchWaiting(&done, deadline)) return done();
        if (done()) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Wakes for sent messages too; they are handled inside PeekMessage above.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
    return true;
}

void processPendingMessages() {
    // Bounded, for the same reason as above.
    dispatchWaiting(nullptr, GetTickCount64() + 1000);
}

int runMessageLoop() {
    MSG msg;
    BOOL r;
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (r == -1) return 1;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

} // namespace platform::win32
