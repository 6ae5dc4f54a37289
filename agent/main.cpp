// vyagent: owns the serial ports and serves Spectr (and any other client of the window-
// message protocol) over the D-Bus session bus.

#include "agent/NetLink.h"
#include "agent/PortListing.h"
#include "agent/QtSerialLink.h"
#include "agent/core/AgentCore.h"
#include "agent/core/Ports.h"
#include "agent/core/SimLink.h"
#include "platform/dbus/DBusBus.h"
#include "platform/qt/QtTimerService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Printed on stdout by --help. The log-file, environment and signal parts describe openLogFile,
// writeLogFile and serve below, so changes there belong here too.
const char* const kUsage =
    "Usage: vyagent [options]\n"
    "Serves the flow meter's serial ports to Spectr over the D-Bus session bus.\n"
    "\n"
    "  --config FILE   read port bindings from FILE (default: vyagent.ini next to the\n"
    "                  program, else $XDG_CONFIG_HOME/spectr/vyagent.ini, if present)\n"
    "  --list-ports    print the port table and exit: each port's device, its USB\n"
    "                  adapter as udev knows it, a stable /dev/serial/by-id/ name for\n"
    "                  vyagent.ini, and whether this user may open it (if not: the\n"
    "                  group to join)\n"
    "  --timeout MS    response time-out of every port (default 1000; the ini may set it)\n"
    "  -v, --verbose   log each exchange in hex, and every ignored message, to stderr\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "vyagent.ini:\n"
    "  [Agent]\n"
    "  Timeout=1000            ; ms without a first reply byte: error 2\n"
    "  [Ports]\n"
    "  1=/dev/ttyUSB0          ; bind port 1; \"N=\" with no value removes port N\n"
    "  2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
    "                          ; a stable name: the same adapter, whatever its ttyUSB number\n"
    "  5=sim:V01               ; move a built-in simulated meter\n"
    "  6=rtu-tcp://192.168.1.20:4001\n"
    "                          ; a gateway passing RTU frames over TCP\n"
    "  7=modbus-tcp://192.168.1.21:502?unit=1\n"
    "                          ; a Modbus TCP gateway (unit: default the request's address)\n"
    "  [Port1]\n"
    "  Parity=even             ; none (default), even or odd\n"
    "  StopBits=2              ; 1 (default) or 2\n"
    "  Timeout=500             ; this port's response time-out\n"
    "\n"
    "Serial devices that the ini does not bind get the free numbers from 1 up in sorted\n"
    "order; ports 201-204 are the simulated meters sim:V01 ... sim:V04 (address 36).\n"
    "Prints \"vyagent: ready ...\" once it serves; ends on SIGTERM or SIGINT.\n"
    "\n"
    "Environment:\n"
    "  VYAGENT_EXIT_WHEN_UNUSED=S   end S seconds after the last client's window has gone\n"
    "                               (or S seconds after start without any client);\n"
    "                               Spectr sets 30 when it starts the agent itself\n"
    "  VYAGENT_LOG_FILE=FILE        write the log lines to FILE as well, with the time;\n"
    "                               at 1 MiB it becomes FILE.1 and a new FILE starts.\n"
    "                               Spectr and vy2 set $XDG_STATE_HOME/spectr/vyagent.log\n"
    "                               (~/.local/state/spectr/vyagent.log) when they start\n"
    "                               the agent themselves: look there for why a port fails\n";

// Exit status 2 is stored by parseArguments in Options::exitCode, so main returns it before the Qt
// application is created.
int usageError(const std::string& message) {
    std::fprintf(stderr, "vyagent: %s\nTry 'vyagent --help'.\n", message.c_str());
    return 2;
}

// Both ends stay -1 until installQuitSignals creates the pipe. The handler writes to index 1 and
// the Qt notifier reads index 0.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it does only one async-signal-safe write of one byte. A failed write
// is ignored, because a full pipe already holds a pending wake-up.
extern "C" void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// What the command line asks for; exitCode set means: end with it at once.
struct Options {
    std::optional<std::string> configPath;
    // Set only when --timeout passes the 1..600000 check; readConfig lets it override the ini's
    // value.
    std::optional<int> timeoutMs;
    bool listPorts = false;
    bool verbose = false;
    // Set to 0 for --help or --version and to 2 for a usage error.
    std::optional<int> exitCode;
};

// Arguments are read left to right and parsing stops at the first --help, --version or error. So
// "vyagent --help --bogus" prints the usage and exits 0, while "vyagent --bogus --help" exits 2. A
// repeated --config or --timeout keeps its last value.
Options parseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            o.exitCode = 0;
            return o;
        } else if (a == "--version") {
            std::printf("vyagent %s\n", SPECTR_VERSION);
            o.exitCode = 0;
            return o;
        } else if (a == "--list-ports") {
            o.listPorts = true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--config" || a == "--timeout") {
            // A value-taking option cannot be last; its value is consumed by ++i so it is not read
            // as an option.
            if (i + 1 >= argc) {
                o.exitCode = usageError(a + " needs a value");
                return o;
            }
            const std::string v = argv[++i];
            if (a == "--config") {
                o.configPath = v;
            } else {
                char* end = nullptr;
                // strtol leaves end on the first non-digit. "1500" gives 1500, "15x" stops at 'x'
                // and fails the *end test, and "0" or "600001" fall outside the range.
                const long ms = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end || ms < 1 || ms > 600000) {
                    o.exitCode = usageError("--timeout must be 1..600000 ms");
                    return o;
                }
                // The range check makes this narrowing exact.
                o.timeoutMs = int(ms);
            }
        } else {
            o.exitCode = usageError("unknown argument '" + a + "'");
            return o;
        }
    }
    return o;
}

// The log file of VYAGENT_LOG_FILE: every log line with its time, bounded by turning the file
// into FILE.1 (one old file kept) when it would pass kLogFileLimit.
constexpr long kLogFileLimit = 1 << 20;
// Null when VYAGENT_LOG_FILE is unset or its file could not be opened, and then writeLogFile does
// nothing.
FILE* logFile = nullptr;
std::string logFilePath;

// The file's directory is created first, so a missing state directory does not stop logging. "a"
// appends to an existing log, and glibc's "e" sets close-on-exec.
void openLogFile() {
    const QByteArray path = qgetenv("VYAGENT_LOG_FILE");
    if (path.isEmpty()) return;
    logFilePath = path.toStdString();
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
    logFile = std::fopen(logFilePath.c_str(), "ae");
    if (!logFile)
        std::fprintf(stderr, "vyagent: cannot write the log file %s: %s\n", logFilePath.c_str(), std::strerror(errno));
}

void writeLogFile(const std::string& line) {
    if (!logFile) return;
    // Before writing, the file rotates if this line plus about 40 bytes of stamp and prefix would
    // pass 1 MiB. The old file becomes FILE.1, replacing any earlier one. If the reopen fails,
    // file logging stops for the rest of the run.
    if (std::ftell(logFile) + long(line.size()) + 40 > kLogFileLimit) {
        std::fclose(logFile);
        std::rename(logFilePath.c_str(), (logFilePath + ".1").c_str());
        logFile = std::fopen(logFilePath.c_str(), "ae");
        if (!logFile) return;
    }
    // Local time to the second; the line also carries the pid.
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::fprintf(logFile, "%s vyagent[%ld]: %s\n", when, long(::getpid()), line.c_str());
    // Flushed per line, so the file is complete up to the last line even if the process is killed.
    std::fflush(logFile);
}

// stderr is flushed and then the file is written. serve writes the ready line with writeLogFile
// alone, because that line goes to stdout instead.
void logLine(const std::string& line) {
    std::fprintf(stderr, "vyagent: %s\n", line.c_str());
    std::fflush(stderr);
    writeLogFile(line);
}

// The configuration: the file named on the command line, else vyagent.ini beside the program,
// else the user's one, else none. Nothing when a file cannot be read (said on stderr).
std::optional<agent::AgentConfig> readConfig(const Options& o) {
    QString ini;
    // A file named with --config must exist. The default locations are only tried, and with
    // neither present the agent runs on a default AgentConfig.
    if (o.configPath) {
        ini = QString::fromStdString(*o.configPath);
        if (!QFileInfo::exists(ini)) {
            logLine("cannot read " + *o.configPath + ": no such file");
            return std::nullopt;
        }
    } else {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vyagent.ini"));
        const QString user = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                 .filePath(QStringLiteral("spectr/vyagent.ini"));
        // The file beside the program wins outright: when both exist, the user's file is not read
        // at all.
        if (QFileInfo::exists(beside)) ini = beside;
        else if (QFileInfo::exists(user)) ini = user;
    }
    agent::AgentConfig config;
    if (!ini.isEmpty()) {
        QFile f(ini);
        if (!f.open(QIODevice::ReadOnly)) {
            logLine("cannot read " + ini.toStdString() + ": " + f.errorString().toStdString());
            return std::nullopt;
        }
        auto parsed = agent::parseConfig(f.readAll().toStdString());
        // Parse warnings do not stop the agent; each is logged with the file name as ignored.
        for (const auto& w : parsed.warnings) logLine(ini.toStdString() + ", " + w + " (ignored)");
        config = parsed.config;
    }
    // Applied last, so a --timeout on the command line overrides the ini's [Agent] Timeout.
    if (o.timeoutMs) config.timeoutMs = *o.timeoutMs;
    return config;
}

// Used only for --list-ports; gatherPortFacts is passed so formatPortTable can look up each port's
// device facts.
void printPortTable(const std::vector<agent::PortBinding>& ports) {
    std::fputs(agent::formatPortTable(ports, agent::gatherPortFacts).c_str(), stdout);
}

// SIGTERM and SIGINT end the event loop through a pipe (nothing else is safe in a handler).
bool installQuitSignals(QCoreApplication& app, std::unique_ptr<QSocketNotifier>& notifier) {
    // O_CLOEXEC keeps the pipe out of child processes. Without the pipe, main exits with 1 instead
    // of serving with no clean way to stop.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        logLine(std::string("cannot set up signal handling: ") + std::strerror(errno));
        return false;
    }
    // sa_flags stays 0 from the value-initialisation, and the empty mask blocks no other signal
    // while the handler runs.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Qt's event loop watches the read end. The byte is drained and quit() makes app.exec() in
    // serve return, so serve logs "ending" and unwinds its locals.
    notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    return true;
}

// Signal faults of the built-in meters from the file VYAGENT_SIM_SCENARIO names (none without
// it); false, with the reason logged, when that file cannot be read or parsed.
bool simScenario(sim::Scenario& scenario) {
    const QString path = qEnvironmentVariable("VYAGENT_SIM_SCENARIO");
    // An unset or empty variable means no faults and is not an error.
    if (path.isEmpty()) return true;
    // Looked at first: a FIFO would keep the open waiting for a writer.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        logLine("VYAGENT_SIM_SCENARIO: " + path.toStdString() + " is not a regular file");
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logLine("VYAGENT_SIM_SCENARIO: cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
        return false;
    }
    // Checked after opening but before readAll, so a file over 1 MiB is never read into memory.
    if (f.size() > (1 << 20)) {
        logLine("VYAGENT_SIM_SCENARIO: " + path.toStdString() + " is larger than 1 MiB");
        return false;
    }
    const QByteArray text = f.readAll();
    std::string why;
    auto parsed = sim::parseScenario(std::string_view(text.constData(), size_t(text.size())), why);
    if (!parsed) {
        logLine("VYAGENT_SIM_SCENARIO " + path.toStdString() + ": " + why);
        return false;
    }
    scenario = std::move(*parsed);
    return true;
}

// Serves the ports on the session bus until a quit signal.
int serve(QCoreApplication& app, const std::vector<agent::PortBinding>& ports, bool verbose) {
    // Read before the bus is touched, so a bad scenario file ends the agent with status 1 before
    // it ever announces itself.
    sim::Scenario scenario;
    if (!simScenario(scenario)) return 1;
    try {
        platform::DBusBus bus;
        if (verbose) bus.setDiagnostics(logLine);
        platform::QtTimerService timers;
        // One monotonic clock in seconds since serving began, shared by the simulated meters and
        // the network links. Both lambdas capture it by reference, and it outlives them because it
        // is declared earlier.
        QElapsedTimer since;
        since.start();
        agent::SimLinkFactory simLinks(timers, [&since] { return double(since.nsecsElapsed()) / 1e9; });
        simLinks.setScenario(std::move(scenario));
        agent::QtSerialLinkFactory serialLinks;
        agent::NetLinkFactory netLinks([&since] { return double(since.nsecsElapsed()) / 1e9; });
        // The factories are locals that links refers to. Declaring core after them makes it the
        // first to be destroyed when serve returns.
        agent::GatewayRoutingLinkFactory links(simLinks, netLinks, serialLinks);
        agent::AgentCore::Options options;
        options.log = logLine;
        // What each port is, for a client that asks: looked up afresh with every port list.
        options.describePort = [](const agent::PortBinding& p) {
            return agent::describePort(p, agent::gatherPortFacts(p));
        };
        options.verbose = verbose;
        // Set by Spectr when it starts the agent itself: such an agent must not outlive
        // its clients and keep the ports. Started by hand, it runs until stopped.
        const QByteArray unused = qgetenv("VYAGENT_EXIT_WHEN_UNUSED");
        // An empty variable leaves the agent running until a signal. "30" gives exitWhenUnusedMs
        // 30000 and a quit through onUnused, while "0", "100000" or "30s" are logged and ignored.
        if (!unused.isEmpty()) {
            bool ok = false;
            const int s = unused.toInt(&ok);
            if (ok && s > 0 && s <= 86400) {
                options.exitWhenUnusedMs = s * 1000;
                options.onUnused = [] { QCoreApplication::quit(); };
            } else {
                logLine("VYAGENT_EXIT_WHEN_UNUSED=" + unused.toStdString() + " is not 1..86400 seconds (ignored)");
            }
        }
        agent::AgentCore core(bus, timers, links, ports, options);

        // The ready line names the bus name derived from the core's window handle. It is flushed
        // at once, because stdout to a pipe would otherwise be block-buffered.
        std::printf("vyagent: ready, window %s, %zu ports\n",
                    platform::DBusBus::busName(core.handle()).c_str(), ports.size());
        std::fflush(stdout);
        writeLogFile("ready, window " + platform::DBusBus::busName(core.handle()) + ", " +
                     std::to_string(ports.size()) + " ports");
        // Runs until a quit signal or, when set, onUnused calls quit().
        const int rc = app.exec();
        logLine("ending");
        return rc;
    } catch (const platform::BusUnavailable& e) {
        logLine(e.what());
        return 1;
    }
}

} // namespace

// Arguments are parsed before QCoreApplication exists, so --help, --version and usage errors need
// no Qt setup. The log file is opened before the config is read so its errors reach the file.
// --list-ports skips the log, prints the table and exits 0.
int main(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);
    if (options.exitCode)
        return *options.exitCode;

    QCoreApplication app(argc, argv);
    if (!options.listPorts) openLogFile();
    // The port table: ini bindings, then the serial devices found, then the meters.
    const std::optional<agent::AgentConfig> config = readConfig(options);
    if (!config)
        return 1;
    std::vector<std::string> warnings;
    // A device the ini binds by a stable name (/dev/serial/by-id/...) is not numbered again.
    const auto ports = agent::buildPortTable(
        *config, agent::unboundDevices(agent::discoverSerialDevices(), *config, agent::resolveDevice), &warnings);
    // Port-table warnings are logged but never stop the agent.
    for (const auto& w : warnings) logLine(w);

    if (options.listPorts) {
        printPortTable(ports);
        return 0;
    }
    // Declared in main so the notifier stays alive for the whole of serve.
    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (!installQuitSignals(app, quitNotifier))
        return 1;
    return serve(app, ports, options.verbose);
}
