#include "tools/vy2/RecordCommand.h"

#include "app/AgentBus.h"
#include "app/AgentDiscovery.h"
#include "app/TerminationSignals.h"
#include "logfiles/LogIoError.h"
#include "platform/File.h"
#include "platform/qt/QtTimerService.h"
#include "record/OleDate.h"
#include "tools/vy2/Vy2.h"
#ifdef SPECTR_HAVE_PUBLISH
#include "tools/vy2/RecordPublisher.h"
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <ostream>
#include <string>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace spectr::vy2 {
namespace {

double NowAsOleDate() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return CivilToOleDate(CivilTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

bool IsTerminal(const std::ostream& out) {
#ifdef Q_OS_UNIX
    return &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
#else
    (void)out;
    return false;
#endif
}

// Lines from the publisher's threads, written out by the main thread.
class EventLines {
public:
    void Add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string ProgressText(const Recorder& r, const RecordOptions& o) {
    switch (r.CurrentPhase()) {
    case Recorder::Phase::WaitingForAgent:
        return "waiting for the agent";
    case Recorder::Phase::Identifying:
        return "identifying the meter at port " + std::to_string(o.Port) + ", address " + std::to_string(o.NetAddr);
    case Recorder::Phase::Recording:
    case Recorder::Phase::Finished:
        break;
    }
    std::string lost;
    if (r.LostRequests() != 0)
        lost = " (" + std::to_string(r.LostRequests()) + " unanswered, registered again)";
    return "records " + std::to_string(r.Records()) + ", errors " + std::to_string(r.Errors()) + lost + ", file " +
           r.CurrentFile().string();
}

} // namespace

int RunRecord(const RecordOptions& options, std::ostream& out, std::ostream& err,
              const publish::PublishOptions* publishOptions) {
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vy2";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // An output that is no file is refused before anything else is done.
    if (!options.Rotates())
        if (const std::error_code ec = platform::NotWritableAsFile(options.Output)) {
            err << "vy2: cannot create " << options.Output.string() << ": " << ec.message() << "\n";
            return kExitFailed;
        }
    const AgentBus agentBus = ConnectAgentBus();
    if (!agentBus.problem.isEmpty()) {
        err << "vy2: the agent cannot be reached: " << agentBus.problem.toStdString() << "\n";
        return kExitFailed;
    }
    platform::QtTimerService timers;
    Recorder recorder(*agentBus.bus, timers, options, LogWriter::SteadyNowMs, NowAsOleDate);

    const bool terminal = IsTerminal(out);
    std::string problem;
    recorder.OnFinished = [] { QCoreApplication::exit(kExitOk); };
    recorder.OnFailure = [&](const std::string& p) {
        problem = p;
        QCoreApplication::exit(kExitFailed);
    };
    recorder.OnAgentSearch = [&] {
        // As the window does: next to the program, then in ../Agent/.
        const QString dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        const QString agent = FindAgentExecutable(dir);
        if (agent.isEmpty()) {
            const QStringList places = AgentCandidates(dir + DirSeparator(), DirSeparator(), AgentExecutableName());
            recorder.OnFailure("no agent answered, and none was found (looked for " +
                               places.join(QStringLiteral(" and ")).toStdString() + ")");
            return;
        }
        qint64 pid = 0;
        if (!StartAgentDetached(agent, &pid)) {
            recorder.OnFailure("no agent answered, and " + agent.toStdString() + " could not be started");
            return;
        }
        if (terminal)
            out << "\r\x1b[K";
        out << "vy2: no agent answered; started " << agent.toStdString() << " (pid " << pid << ")\n" << std::flush;
        recorder.AgentStarted();
    };
    recorder.OnAgentLost = [&] {
        if (terminal)
            out << "\r\x1b[K";
        out << "vy2: the agent went away; looking for it again (records so far: " << recorder.Records() << ")\n"
            << std::flush;
    };
    recorder.OnRequestLost = [&] {
        if (terminal)
            out << "\r\x1b[K" << std::flush;
        err << "vy2: the agent answered a request neither with a reply nor with an error within "
            << (recorder.StallTimeoutMs() + 999) / 1000 << " s; registering again (records so far: "
            << recorder.Records() << ", unanswered: " << recorder.LostRequests() << ")\n"
            << std::flush;
    };
    EventLines events;
#ifdef SPECTR_HAVE_PUBLISH
    // Publishing on threads of its own: the recording never waits for the broker.
    std::unique_ptr<RecordPublisher> publisher;
    if (publishOptions) {
        publish::PublishOptions po = *publishOptions;
        po.port = options.Port;
        po.clientId = "spectr-record-" + std::to_string(::getpid());
        publisher = std::make_unique<RecordPublisher>(timers, options, po, [] {
            return static_cast<std::int64_t>(QDateTime::currentMSecsSinceEpoch());
        });
        publisher->OnEvent = [&events](const std::string& line) { events.Add(line); };
        publisher->Attach(recorder);
    }
#else
    if (publishOptions) {
        err << "vy2: this vy2 is built without MQTT publishing\n";
        return kExitFailed;
    }
#endif
    auto tell = [&] {
        for (const std::string& line : events.Take()) {
            if (terminal)
                out << "\r\x1b[K";
            out << "vy2: " << line << "\n";
        }
        out << std::flush;
    };
    auto publishText = [&]() -> std::string {
#ifdef SPECTR_HAVE_PUBLISH
        if (publisher)
            if (const auto s = publisher->Stats())
                return ", published " + std::to_string(s->acked) + " of " + std::to_string(s->records) +
                       (s->logsAhead ? " (" + s->log.filename().string() + ")" : std::string()) +
                       (s->connected ? std::string() : " (broker away)");
#endif
        return {};
    };
    // A signal ignored at the start (nohup) stays ignored; a second signal ends at once.
    TerminationSignals termination([&recorder](int) { recorder.Stop(); }, nullptr, true);

    try {
        recorder.Start();
    } catch (const LogIoError& e) {
        err << "vy2: " << e.what() << "\n";
        if (e.code() == std::errc::file_exists)
            err << "vy2: record never overwrites a file: choose another name (with --rotate-size or "
                   "--rotate-time the numbering goes on after the existing files)\n";
        return kExitFailed;
    } catch (const std::exception& e) {
        err << "vy2: " << e.what() << "\n";
        return kExitFailed;
    }

    // On a terminal one line, rewritten every second; otherwise (a log, a pipe) a line a
    // minute and one for every new file.
    std::string lastFile;
    int ticks = 0;
    QTimer progress;
    progress.setInterval(1000);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        tell();
        const std::string text = ProgressText(recorder, options) + publishText();
        const bool newFile = recorder.CurrentPhase() == Recorder::Phase::Recording &&
                             recorder.CurrentFile().string() != lastFile;
        if (terminal) {
            out << "\r\x1b[K" << text << std::flush;
        } else if (++ticks >= 60 || newFile) {
            ticks = 0;
            out << QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() << " " << text << "\n"
                << std::flush;
        }
        if (newFile)
            lastFile = recorder.CurrentFile().string();
    });
    progress.start();
    if (!terminal)
        out << ProgressText(recorder, options) << "\n" << std::flush;

    const int rc = QCoreApplication::exec();
    progress.stop();
#ifdef SPECTR_HAVE_PUBLISH
    if (publisher) {
        // The recording is over: what the broker has not acknowledged yet gets a moment, the
        // rest goes out at the next start (the cursors keep the place).
        publisher->Stop(std::chrono::seconds(3));
        tell();
    }
#endif
    if (terminal)
        out << "\r\x1b[K";
    const std::string files = recorder.Files() > 1
                                  ? std::to_string(recorder.Files()) + " files, " + recorder.FirstFile().string() +
                                        " to " + recorder.CurrentFile().string()
                                  : "file " + recorder.CurrentFile().string();
    out << "vy2: recorded " << recorder.Records() << " records, errors " << recorder.Errors() << ", " << files << "\n"
        << std::flush;
    if (rc != kExitOk)
        err << "vy2: recording ended: " << problem << "\n";
    return rc == kExitOk ? kExitOk : kExitFailed;
}

} // namespace spectr::vy2
