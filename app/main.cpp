// spectr: the service tool for the VYSK flow meter.
//
// Sets the start values, connects to the session bus (the agent's transport on Linux), builds
// the main window and runs the event loop until the window is closed.

#include "app/Application.h"
#include "app/OpenDialog.h"
#include "app/core/CommandLine.h"
#include "app/core/IniFile.h"
#include "agentlink/Traffic.h"
#include "app/core/Language.h"
#include "app/core/Settings.h"
#include "app/core/SettingsPath.h"
#include "app/Diagnostics.h"
#include "app/MainWindow.h"
#include "app/AgentBus.h"
#include "app/TerminationSignals.h"
#include "logfiles/LogText.h"
#include "app/Translations.h"
#include "platform/qt/QtTimerService.h"

#include <QDir>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifndef SPECTR_VERSION
#define SPECTR_VERSION "0"
#endif

namespace {

const char* const kUsage =
    "Usage: spectr [FILE.vy2...]\n"
    "       spectr TOP LEFT HEIGHT WIDTH PORT ADDRESS\n"
    "The service tool of the VYSK flow meter: polls the meter through the agent (vyagent),\n"
    "shows its signal spectrum live, records .vy2 logs and replays them.\n"
    "\n"
    "  FILE.vy2        open this log file in the viewing mode; several files, or one file of\n"
    "                  a rotation set (night-001.vy2, ...), open as one log in time order\n"
    "  TOP LEFT HEIGHT WIDTH PORT ADDRESS\n"
    "                  embedded start: a compact plot panel at this place and size that\n"
    "                  polls port PORT, network address ADDRESS, and saves no window settings\n"
    "  --lang LANG     the window's language: ru (the default) or en; before the others\n"
    "  --help          show this text and exit (only as the sole parameter)\n"
    "  --version       show the version and exit (only as the sole parameter)\n"
    "\n"
    "Settings: spectr.ini next to the program when that directory holds it or is writable\n"
    "(not for an installed program), otherwise $XDG_CONFIG_HOME/spectr/spectr.ini;\n"
    "Language=en in its section [Main] chooses the English window.\n"
    "The agent is looked for next to the program, then in ../Agent/. An agent started\n"
    "here writes its log to $XDG_STATE_HOME/spectr/vyagent.log (~/.local/state/spectr/\n"
    "vyagent.log): it says why a port could not be opened.\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before the window system is touched, so that they work without a display.
    switch (spectr::CommandLine::FromArgv(argc, argv).infoRequested()) {
    case spectr::CommandLine::Info::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case spectr::CommandLine::Info::Version:
        std::printf("spectr %s\n", SPECTR_VERSION);
        return 0;
    case spectr::CommandLine::Info::None:
        break;
    }
    spectr::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("spectr"));

    spectr::ResetProgramState();
    const QStringList args = QCoreApplication::arguments();
    std::vector<std::string> params;
    for (qsizetype i = 1; i < args.size(); ++i)
        params.push_back(args[i].toStdString());
    const spectr::LanguageOption languageOption = spectr::TakeLanguageOption(params);
    spectr::commandLineArgs = params;
    spectr::ProgramDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());

    // The language is in force before the window is built: its texts are set once.
    const spectr::IniFile ini(spectr::LocateSettingsFile(spectr::ToPath(spectr::ProgramDir)));
    const spectr::LanguageChoice language = spectr::ChooseLanguage(
        languageOption, spectr::Read(ini, spectr::settings::kLanguage));
    if (!language.problem.empty())
        std::fprintf(stderr, "spectr: %s; using %s\n", language.problem.c_str(),
                     language.language == spectr::Language::English ? "English" : "Russian");
    spectr::InstallLanguage(language.language);
    spectr::SetLogTextLanguage(language.language); // the log files' messages too
    agentlink::SetTrafficLanguage(language.language); // and the traffic's lines
#ifdef LC_MESSAGES
    // The system's reasons inside those messages ("No such file or directory") in English too,
    // not in the language of a Russian desktop; in Russian they stay the system's.
    if (language.language == spectr::Language::English)
        std::setlocale(LC_MESSAGES, "C");
#endif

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
