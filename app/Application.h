#pragma once
// The application object and the central error display.
//
// An exception that escapes an event handler (a conversion, a file operation) ends up here:
// the user sees its text in an error message box titled with the application's title, and
// the program goes on. Application catches what escapes Qt's event delivery; Guarded wraps
// the callbacks that do not come through it (timer ticks of the virtual clock, bus events).

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace spectr {

// "spectr", the program's own name, as the platform names an application by its executable.
QString ApplicationTitle();

// Message boxes go through these so that tests can see them instead of a modal window.
// kind: 0 information (ShowMessage), 1 error (ShowException).
using MessageBoxHook = std::function<void(int kind, const QString& title, const QString& text)>;
void SetMessageBoxHook(MessageBoxHook hook);  // empty: real message boxes

// A modal information box with an OK button, titled with the application's title.
void ShowMessage(const QString& text);
// The application's error display.
void ShowException(const QString& text);

// What a termination signal does to the main window: close it as the close box does, then
// leave every event loop, a modal one (a message box, a dialog) included, so that the
// program ends.
void CloseOnSignal(QWidget& mainWindow);
// The text of the exception being handled (call inside a catch block).
QString CurrentExceptionText();

// Runs f; an exception that escapes it is shown and swallowed.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        ShowException(CurrentExceptionText());
    }
}

// The error display once the running handler has returned: the text waits in the event loop.
// A modal box shown inside an agent link handler would hold the command cycle (it is ready
// again only when the handler returns) for as long as the box stays open. Boxes of this kind
// come one at a time; a text already waiting or on screen is not queued again.
void ShowExceptionLater(const QString& text);

// As Guarded, with the error shown later (ShowExceptionLater): for bus message handlers.
template <class F>
void GuardedLater(F&& f) {
    try {
        f();
    } catch (...) {
        ShowExceptionLater(CurrentExceptionText());
    }
}

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace spectr

#include "platform/MessageBus.h"
#include "platform/Timer.h"

namespace spectr {

// Timers whose tick handlers run guarded: an exception from a tick is shown, not thrown
// into the event loop (or the virtual clock).
class GuardedTimerService final : public platform::TimerService {
public:
    explicit GuardedTimerService(platform::TimerService& inner) : inner_(inner) {}
    std::unique_ptr<platform::Timer> createTimer() override;

private:
    platform::TimerService& inner_;
};

// A bus whose windows' message handlers run guarded.
class GuardedBus final : public platform::MessageBus {
public:
    explicit GuardedBus(platform::MessageBus& inner) : inner_(inner) {}
    platform::MessageId registerMessage(const std::string& name) override { return inner_.registerMessage(name); }
    std::unique_ptr<platform::BusWindow> createWindow(platform::MessageHandler handler) override;
    void send(platform::WindowHandle from, platform::WindowHandle to, platform::MessageId id,
              std::uint32_t wParam, std::uint32_t lParam) override {
        inner_.send(from, to, id, wParam, lParam);
    }
    void sendBatch(platform::WindowHandle from, platform::WindowHandle to,
                   std::span<const platform::OutMessage> messages) override {
        inner_.sendBatch(from, to, messages);
    }
    void broadcast(platform::WindowHandle from, platform::MessageId id, std::uint32_t wParam,
                   std::uint32_t lParam) override {
        inner_.broadcast(from, id, wParam, lParam);
    }
    bool knowsSenders() const override { return inner_.knowsSenders(); }

private:
    platform::MessageBus& inner_;
};

} // namespace spectr
