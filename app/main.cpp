// spectr: the service tool for the VYSK flow meter.
//
// Sets the start values, connects to the session bus (the agent's transport on Linux), builds
// the main window and runs the event loop until the window is closed.

#include "app/Application.h"
#include "app/Diagnostics.h"
#include "app/MainWindow.h"
#include "app/AgentBus.h"
#include "app/TerminationSignals.h"
#include "app/Translations.h"
#include "platform/qt/QtTimerService.h"

#include <QDir>
#include <QTimer>

#include <memory>

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("spectr"));
    spectr::InstallQtTranslations(app, spectr::InterfaceLanguage());

    spectr::ResetProgramState();
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        spectr::commandLineArgs.push_back(args[i].toStdString());
    spectr::ProgramDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());

    platform::QtTimerService timers;
    spectr::AgentBus agentBus = spectr::ConnectAgentBus();
    const QString busProblem = agentBus.problem;
    platform::MessageBus* bus = agentBus.bus.get();

    int rc = 0;
    {
        spectr::TForm1 form(*bus, timers);
        // Logout, kill and Ctrl+C close the window as its close box does.
        spectr::TerminationSignals termination([&form](int) { spectr::CloseOnSignal(form); });
        if (!busProblem.isEmpty()) {
            // No agent can be reached, so none is searched for either.
            form.SearchAgentTimer->setEnabled(false);
            QTimer::singleShot(0, &form, [busProblem] {
                spectr::ShowMessage(spectr::NoAgentBusMessage(busProblem));
            });
        }
        spectr::InstallDiagnostics(form);
        form.show();
        rc = app.exec();
    }
    spectr::ResetProgramState(); // releases the loaded records and a paused recording's file
    return rc;
}
