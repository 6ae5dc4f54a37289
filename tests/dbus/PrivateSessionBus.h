#pragma once
// A session bus of the test's own: a dbus-daemon started for this process, so that tests
// running side by side never see each other's windows. The daemon announces readiness by
// printing its address; it is stopped by its PID.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace testbus {

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "spectr-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

// Starts the daemon (once per process) and points DBUS_SESSION_BUS_ADDRESS at it. Must run
// before the first use of the session bus.
inline void startPrivateBus() {
    static QProcess* daemon = nullptr;
    if (daemon) return;
    app();
    daemon = new QProcess();
    daemon->setProgram(QStringLiteral("dbus-daemon"));
    daemon->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    daemon->start();
    if (!daemon->waitForStarted(10000)) throw std::runtime_error("dbus-daemon did not start");
    QByteArray line;
    QDeadlineTimer deadline(10000);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        daemon->waitForReadyRead(int(deadline.remainingTime()));
        line += daemon->readAllStandardOutput();
    }
    const QByteArray address = line.left(line.indexOf('\n')).trimmed();
    if (address.isEmpty()) throw std::runtime_error("dbus-daemon printed no address");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    std::atexit([] {
        daemon->terminate();  // SIGTERM to its PID
        daemon->waitForFinished(5000);
    });
}

// Starts the bus if it can, for the programs a test starts (they inherit its address); true
// when it runs, false with the reason on stderr (the tests that need it then skip).
inline bool tryStartPrivateBus() {
    try {
        startPrivateBus();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// Runs the event loop until pred() holds or timeoutMs passes; returns pred(). Blocks
// between events (the timed processEvents() overload would spin), and looks again every
// few ms: counters kept on the bus library's thread change without waking this one.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(5);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace testbus
