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

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(CurrentExceptionText());
        return false;
    }
}

} // namespace spectr
