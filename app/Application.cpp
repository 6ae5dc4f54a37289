#include "app/Application.h"

#include <QMessageBox>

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

QString CurrentExceptionText() {
    try {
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
    return inner_.createWindow([h = std::move(handler)](const platform::Message& m) { Guarded([&] { h(m); }); });
}

} // namespace spectr
