#pragma once
// A program a test or a benchmark starts beside itself: it announces readiness with a line on
// its standard output, and is stopped by its PID (SIGTERM, then SIGKILL if it lingers).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

#include <algorithm>
#include <string>

namespace testsupport {

class ReadyChild {
public:
    ReadyChild(const QString& program, const QStringList& args) {
        proc_.setProgram(program);
        proc_.setArguments(args);
        proc_.start();
    }
    ~ReadyChild() { stop(); }
    ReadyChild(const ReadyChild&) = delete;
    ReadyChild& operator=(const ReadyChild&) = delete;

    // The first line of standard output that starts with `prefix`, or "" after 10 s or when the
    // program ended first.
    std::string waitForLine(const QByteArray& prefix) {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            while (proc_.canReadLine()) {
                const QByteArray line = proc_.readLine().trimmed();
                if (line.startsWith(prefix)) return line.toStdString();
            }
            if (proc_.state() == QProcess::NotRunning) break;
            proc_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return {};
    }
    void stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) proc_.kill(), proc_.waitForFinished(5000);
    }
    void killHard() {
        ::kill(pid_t(proc_.processId()), SIGKILL);
        proc_.waitForFinished(5000);
    }
    // What it wrote to standard error since the last call.
    std::string stderrText() { return proc_.readAllStandardError().toStdString(); }
    void write(const QByteArray& text) { proc_.write(text); }
    std::string pid() const { return std::to_string(proc_.processId()); }
    int exitCode() const { return proc_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return proc_.exitStatus(); }

private:
    QProcess proc_;
};

} // namespace testsupport
