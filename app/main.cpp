// spectr: the service tool for the VYSK flow meter.
//
// Sets the start values, connects to the session bus (the agent's transport on Linux), builds
// the main window and runs the event loop until the window is closed.

#include "app/Application.h"
#include "app/Diagnostics.h"
#include "app/spectr.h"
#include "platform/inproc/InProcBus.h"
#include "platform/qt/QtTimerService.h"

#ifdef SPECTR_HAVE_DBUS
#include "platform/dbus/DBusBus.h"
#endif

#include <QDir>
#include <QTimer>

#include <memory>

int main(int argc, char** argv) {
    spectr::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("spectr"));

    spectr::ResetProgramState();
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        spectr::ParamStrs.push_back(args[i].toStdString());
    spectr::ProgramDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());

    platform::QtTimerService timers;
    std::unique_ptr<platform::MessageBus> bus;
    QString busProblem;
#ifdef SPECTR_HAVE_DBUS
    try {
        bus = std::make_unique<platform::DBusBus>();
    } catch (const std::exception& e) {
        busProblem = QString::fromUtf8(e.what());
    }
#endif
    if (!bus) {
        // No transport to an agent: the window still works for log files. An in-process bus
        // with nobody on it stands in, so the agent link simply never hears an answer.
        bus = std::make_unique<platform::InProcBus>();
    }

    int rc = 0;
    {
        spectr::TForm1 form(*bus, timers);
        if (!busProblem.isEmpty()) {
            // No agent can be reached, so none is searched for either.
            form.SearchAgentTimer->setEnabled(false);
            QTimer::singleShot(0, &form, [busProblem] {
                spectr::ShowMessage(busProblem + QStringLiteral(
                    "\nСвязь с агентом невозможна. Приложение будет работать только в режиме просмотра."));
            });
        }
        spectr::InstallDiagnostics(form);
        form.show();
        rc = app.exec();
    }
    spectr::ResetProgramState(); // releases the loaded records and a paused recording's file
    return rc;
}
