/*
 * Routes message boxes and errors for the application. ShowMessage and ShowException go to the
 * test hook when one is set, otherwise to modal boxes. ShowExceptionLater queues texts in a static
 * deque, and ShowWaitingExceptions shows them one at a time from the event loop. notify,
 * GuardedTimer and GuardedBus catch what escapes event delivery, timer ticks and bus handlers, and
 * pass its text on.
 */
#include "app/Application.h"

#include <QMessageBox>
#include <QWidget>
#include <QMetaObject>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace spectr {

namespace {
MessageBoxHook& hookRef() {
    static MessageBoxHook hook;
    return hook;
}
} // namespace

QString ApplicationTitle() { return QStringLiteral("spectr"); }

void SetMessageBoxHook(MessageBoxHook hook) { hookRef() = std::move(hook); }

void ShowMessage(const QString& text) {
    if (hookRef()) {
        hookRef()(0, ApplicationTitle(), text);
        return;
    }
    QMessageBox::information(nullptr, ApplicationTitle(), text, QMessageBox::Ok);
}

void ShowException(const QString& text) {
    if (hookRef()) {
        hookRef()(1, ApplicationTitle(), text);
        return;
    }
    QMessageBox::critical(nullptr, ApplicationTitle(), text, QMessageBox::Ok);
}

namespace {
struct LaterBoxes {
    std::deque<QString> waiting;
    QString onScreen;
    bool showing = false;
};
LaterBoxes& laterBoxes() {
    static LaterBoxes b;
    return b;
}

void ShowWaitingExceptions() {
    LaterBoxes& b = laterBoxes();
    if (b.showing)
        return; // the loop below is running further up the stack and takes what is new
    b.showing = true;
    while (!b.waiting.empty()) {
        // The text stays in onScreen while its box is open, so that ShowExceptionLater can drop a
        // duplicate of it.
        b.onScreen = b.waiting.front();
        b.waiting.pop_front();
        ShowException(b.onScreen);
    }
    b.onScreen.clear();
    b.showing = false;
}
} // namespace

void ShowExceptionLater(const QString& text) {
    LaterBoxes& b = laterBoxes();
    // A text equal to the one on screen or to any waiting one is dropped; the same failure
    // reported by three handlers while its box is open adds nothing to the queue.
    if ((b.showing && b.onScreen == text) ||
        std::find(b.waiting.begin(), b.waiting.end(), text) != b.waiting.end())
        return;
    b.waiting.push_back(text);
    // Only the first waiting text schedules a drain, and later texts are taken by that drain's
    // loop. Without an application instance the drain runs at once.
    if (b.waiting.size() == 1 && !b.showing) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &ShowWaitingExceptions, Qt::QueuedConnection);
        else
            ShowWaitingExceptions();
    }
}

QString CurrentExceptionText() {
    try {
        // Rethrows the exception being handled, so this must be called inside a catch block; with
        // no active exception the rethrow calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(CurrentExceptionText());
        // False tells Qt the event was not handled; the program carries on once the box is closed.
        return false;
    }
}

} // namespace spectr

namespace spectr {

namespace {
class GuardedTimer final : public platform::Timer {
public:
    explicit GuardedTimer(std::unique_ptr<platform::Timer> inner) : inner_(std::move(inner)) {}
    void setEnabled(bool enabled) override { inner_->setEnabled(enabled); }
    bool enabled() const override { return inner_->enabled(); }
    void setInterval(int ms) override { inner_->setInterval(ms); }
    int interval() const override { return inner_->interval(); }
    void setOnTimer(std::function<void()> handler) override {
        // An empty handler is passed on as null rather than wrapped, so the inner timer has no
        // handler at all.
        if (!handler) {
            inner_->setOnTimer(nullptr);
            return;
        }
        inner_->setOnTimer([h = std::move(handler)] { Guarded(h); });
    }

private:
    std::unique_ptr<platform::Timer> inner_;
};
} // namespace

std::unique_ptr<platform::Timer> GuardedTimerService::createTimer() {
    return std::make_unique<GuardedTimer>(inner_.createTimer());
}

std::unique_ptr<platform::BusWindow> GuardedBus::createWindow(platform::MessageHandler handler) {
    // GuardedLater runs its lambda at once, so capturing m by reference is valid. An error is only
    // queued, so the handler returns before any box appears.
    return inner_.createWindow([h = std::move(handler)](const platform::Message& m) { GuardedLater([&] { h(m); }); });
}

void CloseOnSignal(QWidget& mainWindow) {
    // close runs the same close handling as the close box before exit(0) leaves the event loops.
    mainWindow.close();
    QCoreApplication::exit(0);
}

} // namespace spectr
