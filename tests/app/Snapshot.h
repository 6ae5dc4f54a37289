#pragma once
// What the picture-making programs share: the program's state in a temporary folder, no agent
// started and message boxes printed instead of shown; and saving a window once it is shown.

#include "app/Application.h"
#include "app/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace snapshot {

class ProgramState {
public:
    explicit ProgramState(const char* program) {
        spectr::ResetProgramState();
        spectr::ProgramDir = dir_.path();
        spectr::StartAgentProcess = [](const QString&) { return true; };
        spectr::SetMessageBoxHook([program](int, const QString&, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", program, text.toLocal8Bit().constData());
        });
    }
    ~ProgramState() { spectr::ResetProgramState(); }
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;

    // A path in the program's temporary folder (where spectr.ini is looked for).
    QString filePath(const QString& name) const { return QDir(dir_.path()).filePath(name); }

private:
    QTemporaryDir dir_;
};

// Runs the event loop for `delayMs`, then saves what `w` shows into `out`, prints its size and
// ends the loop. The program's exit code: 0 when the picture was written.
inline int SaveWhenShown(QWidget& w, const QString& out, int delayMs) {
    int rc = 1;
    QTimer::singleShot(delayMs, &w, [&] {
        if (w.grab().save(out))
            rc = 0;
        std::printf("saved %dx%d\n", w.width(), w.height());
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return rc;
}

} // namespace snapshot
