/*
 * Implements the bus on window messages. Each bus window is a hidden top-level window of one
 * registered class, whose procedure passes messages numbered WM_USER and above to that window's
 * handler. send is synchronous, broadcast goes to HWND_BROADCAST with a timeout, and post queues.
 * One State, shared by the bus and all its windows, holds the error hook and the broadcast in
 * progress.
 */
#include "platform/win32/Win32Bus.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace platform::win32 {

WindowHandle toHandle(const void* hwnd) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd));
}

void* toHwnd(WindowHandle handle) {
    // Through int32_t, so a handle with its top bit set sign-extends: 0x80001234 becomes
    // 0xFFFFFFFF80001234 on a 64-bit build.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle)));
}

namespace {

// Only std::exception gives a text; anything else gets the bare line.
void defaultErrorHook(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error in a message handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "error in a message handler\n");
    }
}

} // namespace

struct Win32Bus::State {
    ErrorHook errorHook = defaultErrorHook;
    // The window whose broadcast is under way: it does not receive its own message.
    HWND broadcastFrom = nullptr;
    UINT broadcastId = 0;
};

namespace {

// Owned by the Window object; busWindowProc finds it through GWLP_USERDATA.
struct WindowData {
    std::shared_ptr<MessageHandler> handler;
    std::shared_ptr<Win32Bus::State> state;
};

const wchar_t kClassName[] = L"SpectrBusWindow";

LRESULT CALLBACK busWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE carries the create parameters before the later creation messages, so storing
    // them here lets those messages find their WindowData.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    auto* data = reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // System messages, and anything arriving once the destructor has cleared the pointer, get
    // default handling.
    if (msg < WM_USER || data == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);

    // Copies: the handler may destroy its own window (and with it `data`).
    std::shared_ptr<Win32Bus::State> state = data->state;
    std::shared_ptr<MessageHandler> handler = data->handler;
    // A broadcast reaches the sender's own window too and is skipped here. The id is compared as
    // well, so other messages sent to that window during the broadcast still arrive.
    if (state->broadcastFrom == hwnd && state->broadcastId == msg) return 0;
    if (!*handler) return 0;

    // A 32-bit sender's lParam arrives sign-extended: keep the low 32 bits of both.
    Message m{msg, static_cast<std::uint32_t>(wParam),
              static_cast<std::uint32_t>(static_cast<std::uintptr_t>(lParam)), 0};
    try {
        (*handler)(m);
    } catch (...) {
        // Unwinding through the system's frames is undefined; report it here and go on.
        if (state->errorHook) state->errorHook(std::current_exception());
    }
    // Always 0, so a sender learns nothing from the result.
    return 0;
}

void registerClassOnce() {
    // The static is set once per process. If the lambda throws, it stays unset, and the next call
    // tries again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = busWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        // A class already registered under this name counts as success.
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw std::runtime_error("RegisterClassEx failed for the bus window");
        return true;
    }();
    (void)registered;
}

class Window final : public BusWindow {
public:
    Window(HWND hwnd, std::unique_ptr<WindowData> data) : hwnd_(hwnd), data_(std::move(data)) {}
    ~Window() override {
        // Cleared first, so any message during destruction finds null data and never reaches
        // data_, which is freed after this body.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    WindowHandle handle() const override { return toHandle(hwnd_); }

private:
    HWND hwnd_;
    std::unique_ptr<WindowData> data_;
};

} // namespace

Win32Bus::Win32Bus() : state_(std::make_shared<State>()) { registerClassOnce(); }

Win32Bus::~Win32Bus() = default;

MessageId Win32Bus::registerMessage(const std::string& name) {
    // The same name gives the same identifier across processes; 0 means failure.
    UINT id = RegisterWindowMessageA(name.c_str());
    if (id == 0) throw std::runtime_error("RegisterWindowMessage failed for " + name);
    return id;
}

std::unique_ptr<BusWindow> Win32Bus::createWindow(MessageHandler handler) {
    auto data = std::make_unique<WindowData>();
    data->handler = std::make_shared<MessageHandler>(std::move(handler));
    // Shared, so the windows keep the hook and broadcast state even if they outlive the bus.
    data->state = state_;
    // Top-level (no parent, not HWND_MESSAGE) and never shown: WS_POPUP without WS_VISIBLE;
    // WS_EX_TOOLWINDOW keeps it off the task bar should anything show it.
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), data.get());
    if (hwnd == nullptr) throw std::runtime_error("CreateWindowEx failed for a bus window");
    return std::make_unique<Window>(hwnd, std::move(data));
}

void Win32Bus::send(WindowHandle /*from*/, WindowHandle to, MessageId id,
                    std::uint32_t wParam, std::uint32_t lParam) {
    if (to == 0) return;
    HWND hwnd = static_cast<HWND>(toHwnd(to));
    // Stale or reused-away handles are skipped instead of sending to nothing.
    if (!IsWindow(hwnd)) return;
    // lParam is sign-extended from 32 bits; the procedure keeps only the low 32 bits again.
    SendMessageW(hwnd, id, static_cast<WPARAM>(wParam),
                 static_cast<LPARAM>(static_cast<std::int32_t>(lParam)));
}

void Win32Bus::broadcast(WindowHandle from, MessageId id,
                         std::uint32_t wParam, std::uint32_t lParam) {
    // The previous values are saved and restored, so a broadcast made from inside a handler leaves
    // the outer broadcast's self-skip intact.
    HWND prevFrom = state_->broadcastFrom;
    UINT prevId = state_->broadcastId;
    state_->broadcastFrom = static_cast<HWND>(toHwnd(from));
    state_->broadcastId = id;
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG skips hung windows instead of waiting for them; the result is not used.
    SendMessageTimeoutW(HWND_BROADCAST, id, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(static_cast<std::int32_t>(lParam)),
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, kBroadcastTimeoutMs, &result);
    state_->broadcastFrom = prevFrom;
    state_->broadcastId = prevId;
}

bool Win32Bus::post(WindowHandle to, MessageId id, std::uint32_t wParam, std::uint32_t lParam) {
    if (to == 0) return false;
    // Unlike send, there is no IsWindow check; a bad handle just makes PostMessageW return FALSE.
    return PostMessageW(static_cast<HWND>(toHwnd(to)), id, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(static_cast<std::int32_t>(lParam))) != FALSE;
}

// The hook lives in the shared State, so it applies at once to every window, including those made
// earlier.
void Win32Bus::setErrorHook(ErrorHook hook) { state_->errorHook = std::move(hook); }

} // namespace platform::win32
