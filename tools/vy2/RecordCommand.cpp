/*
 * Runs `vy2 record` around a Recorder. It checks the outputs, reaches the agent over the bus,
 * turns the recorder's callbacks into console lines and the agent search, and can attach one
 * RecordPublisher to each meter. A one-second Qt timer then prints progress until the event loop
 * exits. Publishing threads never write to the streams: their lines go into an EventLines queue
 * that the timer empties on the main thread. After exec returns, the publishers share a
 * three-second grace to flush, and a summary per meter or per run is printed.
 */
#include "tools/vy2/Vy2Common.h"
#include "tools/vy2/RecordCommand.h"

#include "app/AgentBus.h"
#include "app/AgentDiscovery.h"
#include "app/TerminationSignals.h"
#include "app/core/Cp1251.h"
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

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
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

// Local wall time, not UTC, turned into an OLE date; the Recorder gets this function as its date
// source.
double NowAsOleDate() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return CivilToOleDate(CivilTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

// Only std::cout on a Unix tty counts as a terminal. Any other stream, or any non-Unix build, gets
// the line-by-line mode.
bool IsTerminal(const std::ostream& out) {
#ifdef Q_OS_UNIX
    return &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
#else
    (void)out;
    return false;
#endif
}

// Lines from the publishing thread, written out by the main thread.
class EventLines {
public:
    void Add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // Swaps the vector out under the lock, so the caller prints without holding the mutex; an
    // empty result means no line arrived since the last call.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The wall-clock time of a moment `ms` on the recorder's monotonic clock.
std::string ClockTime(std::int64_t ms) {
    // How long ago `ms` was on the steady clock, subtracted from the wall clock. Steady now 50000
    // with ms 20000 is 30 s back, so at 12:00:30 this prints 12:00:00. Only the time of day is
    // shown, so a moment a day or more back shows no date.
    const std::int64_t ago = LogWriter::SteadyNowMs() - ms;
    return QDateTime::currentDateTime().addMSecs(-ago).time().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

std::string QuietText(const Recorder::Meter& m) {
    // The retry interval is shown in whole seconds by integer division: 2500 ms would read "2 s".
    return "not answering since " + ClockTime(m.QuietSinceMs()) + " (" + std::to_string(m.NoAnswers()) +
           " requests in a row unanswered; asked every " + std::to_string(Recorder::kQuietRetryMs / 1000) + " s)";
}

// One meter's state: "records 120, errors 0, file night.vy2". With several meters it names
// the meter ("meter 17: ...").
std::string MeterText(const Recorder::Meter& m, bool several) {
    const RecordOptions& o = m.Options();
    const std::string who = several ? "meter " + std::to_string(o.NetAddr) + ": " : std::string();
    // The first two phases return early without counters. Recording and Finished fall through to
    // the records, errors and file text.
    switch (m.CurrentPhase()) {
    case Recorder::Phase::WaitingForAgent:
        return who + "waiting for the agent";
    case Recorder::Phase::Identifying:
        return who + "identifying the meter at port " + std::to_string(o.Port) + ", address " +
               std::to_string(o.NetAddr) + (m.Quiet() ? ": " + QuietText(m) : std::string());
    case Recorder::Phase::Recording:
    case Recorder::Phase::Finished:
        break;
    }
    std::string lost;
    // The unanswered count is named only when it is nonzero.
    if (m.LostRequests() != 0)
        lost = " (" + std::to_string(m.LostRequests()) + " unanswered, registered again)";
    return who + "records " + std::to_string(m.Records()) + ", errors " + std::to_string(m.Errors()) + lost +
           ", file " + m.CurrentFile().string() + (m.Quiet() ? ", " + QuietText(m) : std::string());
}

// The whole recording of several meters in one line (a terminal's).
std::string SummaryText(const Recorder& r) {
    // Finished meters count in none of the phase totals, so the totals need not add up to
    // MeterCount.
    unsigned recording = 0, identifying = 0, waiting = 0, quiet = 0;
    for (std::size_t i = 0; i < r.MeterCount(); ++i) {
        const Recorder::Meter& m = r.meter(i);
        // Quiet is counted apart from the phase, so one meter can count both as identifying and as
        // not answering.
        quiet += m.Quiet();
        switch (m.CurrentPhase()) {
        case Recorder::Phase::Recording: ++recording; break;
        case Recorder::Phase::Identifying: ++identifying; break;
        case Recorder::Phase::WaitingForAgent: ++waiting; break;
        case Recorder::Phase::Finished: break;
        }
    }
    std::string text = std::to_string(r.MeterCount()) + " meters: " + std::to_string(recording) + " recording";
    if (identifying) text += ", " + std::to_string(identifying) + " identifying";
    if (waiting) text += ", " + std::to_string(waiting) + " waiting for the agent";
    if (quiet) text += ", " + std::to_string(quiet) + " not answering";
    return text + "; records " + std::to_string(r.Records()) + ", errors " + std::to_string(r.Errors());
}

std::string AddressList(const std::vector<std::uint8_t>& addresses) {
    std::string out;
    for (const std::uint8_t a : addresses)
        out += (out.empty() ? "" : ", ") + std::to_string(a);
    return out;
}

} // namespace

int RunRecord(const RecordOptions& options, std::ostream& out, std::ostream& err,
              const publish::PublishOptions* publishOptions) {
    // Kept for the whole run, since the Qt timers, the bus and QCoreApplication::exec below need
    // the application object.
    const std::unique_ptr<QCoreApplication> app = MakeCoreApplication();
    // An output that is no file is refused before anything else is done.
    if (!options.Rotates())
        for (const std::uint8_t address : options.Addresses()) {
            // Each meter's own output path is checked. The first one that cannot be written as a
            // file ends the run with kExitFailed before the agent is contacted; rotating outputs
            // skip this check.
            const std::filesystem::path file = options.ForMeter(address).Output;
            if (const std::error_code ec = platform::NotWritableAsFile(file)) {
                err << "vy2: cannot create " << file.string() << ": " << ec.message() << "\n";
                return kExitFailed;
            }
        }
    const AgentBus agentBus = ConnectAgentBus();
    // A non-empty problem text is the only sign the bus connection failed.
    if (!agentBus.problem.isEmpty()) {
        err << "vy2: the agent cannot be reached: " << agentBus.problem.toStdString() << "\n";
        return kExitFailed;
    }
    platform::QtTimerService timers;
    // The recorder gets the steady clock for its timing and NowAsOleDate as its date source.
    Recorder recorder(*agentBus.bus, timers, options, LogWriter::SteadyNowMs, NowAsOleDate);
    const bool several = recorder.MeterCount() > 1;

    const bool terminal = IsTerminal(out);
    // A line of its own, above the progress line of a terminal.
    auto line = [&](std::ostream& to, const std::string& text) {
        // The progress line is erased on `out` even when the message goes to `err`, so a later
        // rewrite starts on a clean line.
        if (terminal)
            out << "\r\x1b[K" << std::flush;
        to << "vy2: " << text << "\n" << std::flush;
    };
    std::string problem;
    // OnFinished exits with kExitOk. OnFailure keeps its text in `problem`, which is printed after
    // exec returns, and exits with kExitFailed.
    recorder.OnFinished = [] { QCoreApplication::exit(kExitOk); };
    recorder.OnFailure = [&](const std::string& p) {
        problem = p;
        QCoreApplication::exit(kExitFailed);
    };
    // A failure here goes through OnFailure and so ends the event loop. Success is reported with
    // the pid, and the recorder is told through AgentStarted.
    recorder.OnAgentSearch = [&] {
        // As the window does: next to the program, then in ../Agent/.
        const QString dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        const QString agent = FindAgentExecutable(dir);
        if (agent.isEmpty()) {
            // The candidate places serve only the failure message.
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
        line(out, "no agent answered; started " + agent.toStdString() + " (pid " + std::to_string(pid) + ")");
        recorder.AgentStarted();
    };
    recorder.OnAgentLost = [&] {
        line(out, "the agent went away; looking for it again (records so far: " + std::to_string(recorder.Records()) +
                      ")");
    };
    // The stall timeout is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2 s.
    recorder.OnRequestLost = [&](const Recorder::Meter& m) {
        line(err, std::string(several ? "meter " + std::to_string(m.Address()) + ": " : "") +
                      "the agent answered a request neither with a reply nor with an error within " +
                      std::to_string((m.StallTimeoutMs() + 999) / 1000) + " s; registering again (records so far: " +
                      std::to_string(m.Records()) + ", unanswered: " + std::to_string(m.LostRequests()) + ")");
    };
    // Messages for quiet changes and identification exist only with several meters; a single
    // meter's state shows in its progress line.
    if (several)
        for (std::size_t i = 0; i < recorder.MeterCount(); ++i) {
            Recorder::Meter& m = recorder.meter(i);
            const std::string who = "meter " + std::to_string(m.Address()) + ": ";
            // `who` and the meter pointer are copied into each lambda, while `line` and the
            // streams are captured by reference.
            m.OnQuietChanged = [&, who, meter = &m](bool quiet) {
                line(out, who + (quiet ? QuietText(*meter) : std::string("answers again")));
            };
            m.OnIdentified = [&, who, meter = &m] {
                line(out, who + "identified as " + Cp1251ToUtf8(meter->DeviceId()) + ", recording into " +
                              meter->CurrentFile().string());
            };
        }
    EventLines events;
#ifdef SPECTR_HAVE_PUBLISH
    // Publishing on a thread of its own, one for every meter: the recording never waits for
    // the broker. One publisher a meter: its own connection, status and cursors.
    std::vector<std::unique_ptr<RecordPublisher>> publishers;
    if (publishOptions) {
        for (std::size_t i = 0; i < recorder.MeterCount(); ++i) {
            Recorder::Meter& m = recorder.meter(i);
            // Each meter gets its own copy of the options, with the recording's port. Its client
            // id differs by address: pid 4242 and address 17 give "spectr-record-4242-a17".
            publish::PublishOptions po = *publishOptions;
            po.port = options.Port;
            po.clientId = "spectr-record-" + std::to_string(::getpid()) +
                          (several ? "-a" + std::to_string(m.Address()) : std::string());
            auto publisher = std::make_unique<RecordPublisher>(timers, m.Options(), po, [] {
                return static_cast<std::int64_t>(QDateTime::currentMSecsSinceEpoch());
            });
            const std::string who = several ? "meter " + std::to_string(m.Address()) + ": " : std::string();
            // Runs on the publishing thread, so it only queues the line; `tell` prints it on the
            // main thread.
            publisher->OnEvent = [&events, who](const std::string& text) { events.Add(who + text); };
            publisher->Attach(m);
            publishers.push_back(std::move(publisher));
        }
    }
#else
    // Asking a build without publishing to publish fails before anything is recorded.
    if (publishOptions) {
        err << "vy2: this vy2 is built without MQTT publishing\n";
        return kExitFailed;
    }
#endif
    auto tell = [&] {
        for (const std::string& text : events.Take())
            line(out, text);
    };
    // Empty when there is no publisher for that meter or it has no stats yet. Otherwise it looks
    // like ", published 95 of 100 (broker away)".
    auto publishText = [&](std::size_t meter) -> std::string {
#ifdef SPECTR_HAVE_PUBLISH
        if (meter < publishers.size())
            if (const auto s = publishers[meter]->Stats())
                return ", published " + std::to_string(s->acked) + " of " + std::to_string(s->records) +
                       (s->logsAhead ? " (" + s->log.filename().string() + ")" : std::string()) +
                       (s->connected ? std::string() : " (broker away)");
#endif
        (void)meter;
        return {};
    };
    // A signal ignored at the start (nohup) stays ignored; a second signal ends at once.
    TerminationSignals termination([&recorder](int) { recorder.Stop(); }, nullptr, true);

    try {
        // Start can throw. A LogIoError with file_exists gets an extra hint about naming and
        // rotation.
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
    // minute and one for every new file, for each meter.
    std::vector<std::string> lastFile(recorder.MeterCount());
    // Meters that report the same serial number publish under the same topics: said once.
    std::map<std::uint16_t, std::uint8_t> serials;
    int ticks = 0;
    QTimer progress;
    progress.setInterval(1000);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        tell();
        // The timer fires every 1000 ms, so 60 ticks make the minute line; the counter then starts
        // again.
        const bool minute = ++ticks >= 60;
        if (minute)
            ticks = 0;
        for (std::size_t i = 0; i < recorder.MeterCount(); ++i) {
            const Recorder::Meter& m = recorder.meter(i);
            if (several && publishOptions && m.Serial()) {
                // The first address seen for a serial is kept. A second address with the same
                // serial prints the warning once, and the entry is set to 0 so later ticks skip
                // it.
                const auto [at, added] = serials.emplace(*m.Serial(), m.Address());
                if (!added && at->second != m.Address() && at->second != 0) {
                    line(err, "meters " + std::to_string(at->second) + " and " + std::to_string(m.Address()) +
                                  " report the same serial number " + std::to_string(*m.Serial()) +
                                  ": their messages go to the same topics");
                    at->second = 0;
                }
            }
            // A meter's first recording file also counts as new, because lastFile starts empty.
            const bool newFile =
                m.CurrentPhase() == Recorder::Phase::Recording && m.CurrentFile().string() != lastFile[i];
            // With several meters the first file is named when the meter is identified.
            const bool nameIt = newFile && !(several && lastFile[i].empty());
            // Off a terminal, a line is printed each minute and each time a new file is named.
            if (!terminal && (minute || nameIt))
                out << QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() << " "
                    << MeterText(m, several) << publishText(i) << "\n";
            if (newFile)
                lastFile[i] = m.CurrentFile().string();
        }
        // On a terminal, one line is rewritten in place: a summary for several meters, otherwise
        // the single meter's text.
        if (terminal)
            out << "\r\x1b[K" << (several ? SummaryText(recorder) : MeterText(recorder.meter(0), false) + publishText(0));
        out << std::flush;
    });
    progress.start();
    // Off a terminal, one opening line per meter is printed before the first tick.
    if (!terminal) {
        if (several)
            out << "recording " << recorder.MeterCount() << " meters at port " << int(options.Port)
                << ", addresses " << AddressList(options.Addresses()) << "\n";
        for (std::size_t i = 0; i < recorder.MeterCount(); ++i)
            out << MeterText(recorder.meter(i), several) << "\n";
        out << std::flush;
    }

    // Returns the code given to QCoreApplication::exit by OnFinished, OnFailure or the agent
    // search.
    const int rc = QCoreApplication::exec();
    progress.stop();
#ifdef SPECTR_HAVE_PUBLISH
    // The recording is over: what the broker has not acknowledged yet gets a moment, the rest
    // goes out at the next start (the cursors keep the place). The publishers wait side by
    // side, not one after the other.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Each Stop gets what remains of the one deadline, and at least 1 ms. If the first waits 2.4
    // s, the next gets 0.6 s.
    for (auto& p : publishers)
        p->Stop(std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            deadline - std::chrono::steady_clock::now())));
    // Prints the events the publishers queued while stopping.
    tell();
#endif
    if (terminal)
        out << "\r\x1b[K";
    // Names the range of files when the meter rotated, otherwise its one file.
    auto files = [](const Recorder::Meter& m) {
        return m.Files() > 1 ? std::to_string(m.Files()) + " files, " + m.FirstFile().string() + " to " +
                                   m.CurrentFile().string()
                             : "file " + m.CurrentFile().string();
    };
    if (!several) {
        const Recorder::Meter& m = recorder.meter(0);
        out << "vy2: recorded " << m.Records() << " records, errors " << m.Errors() << ", " << files(m) << "\n";
    } else {
        // A meter with an empty DeviceId was never identified. It is counted as silent and left
        // out of "from N of M meters".
        unsigned silent = 0;
        for (std::size_t i = 0; i < recorder.MeterCount(); ++i) {
            const Recorder::Meter& m = recorder.meter(i);
            out << "vy2: meter " << int(m.Address()) << ": recorded " << m.Records() << " records, errors " << m.Errors()
                << ", " << files(m);
            if (m.DeviceId().empty()) {
                ++silent;
                out << "; it never answered (port " << int(options.Port) << ", address " << int(m.Address()) << ")";
            } else if (m.Quiet()) {
                out << "; " << QuietText(m);
            }
            out << "\n";
        }
        out << "vy2: recorded " << recorder.Records() << " records from " << recorder.MeterCount() - silent << " of "
            << recorder.MeterCount() << " meters, errors " << recorder.Errors() << "\n";
    }
    out << std::flush;
    if (rc != kExitOk)
        err << "vy2: recording ended: " << problem << "\n";
    // Any code other than kExitOk becomes kExitFailed.
    return rc == kExitOk ? kExitOk : kExitFailed;
}

} // namespace spectr::vy2
