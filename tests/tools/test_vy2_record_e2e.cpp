// End to end: the vy2 program records vyagent's built-in simulated meter (port 203, sim:V03),
// and several meters of vyflowsim on one line, over a session bus of the test's own (agents of tests running beside it would answer vy2's
// registration too); skipped without dbus-daemon.
#include "logfiles/LogReader.h"
#include "platform/dbus/DBusBus.h"
#include "record/MeasureRecord.h"
#include "tests/dbus/PrivateBusMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <signal.h>

namespace {

bool g_privateBus = false;

// Reads what `p` prints until `done` says so or `ms` have passed.
bool ReadUntil(QProcess& p, QByteArray& out, const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        p.waitForReadyRead(100);
        out += p.readAll();
    }
    return true;
}

struct Agent {
    QProcess process;
    QByteArray out;

    // Started with -v, so that it logs every reply it delivers.
    void start(const QStringList& arguments = {}) {
        process.setProgram(QStringLiteral(VYAGENT_PATH));
        process.setArguments(QStringList{QStringLiteral("-v")} + arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        ASSERT_TRUE(process.waitForStarted(5000));
        ASSERT_TRUE(ReadUntil(process, out, [&] { return out.contains("ready"); }, 10000)) << out.toStdString();
    }
    // Stopped by its own PID (QProcess sends SIGTERM to it).
    void stop() {
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(5000));
        out += process.readAll();
    }
    // Register reads the meter answered (function 04): the spectrum and parameter replies.
    int registerReplies() const { return static_cast<int>(out.count("(sim:V03) < 24 04 ")); }
};

struct Files {
    int count = 0;
    qint64 records = 0;
};

// Every file of the directory: whole records, loadable, the meter's, spectrum and parameters
// in turn across the files.
Files CheckRecordings(const QDir& dir) {
    Files f;
    int kind = 0;
    for (const QString& name : dir.entryList({QStringLiteral("*.vy2")}, QDir::Files, QDir::Name)) {
        SCOPED_TRACE(name.toStdString());
        const auto path = std::filesystem::path(dir.filePath(name).toStdString());
        EXPECT_EQ(std::filesystem::file_size(path) % spectr::kRecordSize, 0u);
        const spectr::LoadResult r = spectr::LoadLogFile(path);
        EXPECT_TRUE(r.ok()) << r.Message;
        for (std::size_t i = 0; i < r.Records.size(); ++i) {
            const spectr::TMeasureRecord rec = r.Records.record(i);
            EXPECT_EQ(rec.DeviceIdBytes(), "V03");
            EXPECT_TRUE(rec.Kind == 1 || rec.Kind == 3) << int(rec.Kind);
            EXPECT_NE(rec.Kind, kind) << "record " << i;
            kind = rec.Kind;
            EXPECT_EQ(rec.ValidData().size(), rec.Kind == 3 ? 519u : 183u);
        }
        ++f.count;
        f.records += static_cast<qint64>(r.Records.size());
    }
    return f;
}

qint64 RecordedCount(const QByteArray& out) {
    const auto m = QRegularExpression(QStringLiteral("vy2: recorded (\\d+) records")).match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

qint64 TotalSize(const QDir& dir) {
    qint64 n = 0;
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.vy2")}, QDir::Files))
        n += f.size();
    return n;
}

// Started as `nohup` starts it (SIGHUP ignored), recording survives a hangup; SIGTERM ends it.
// SIGTERM to vy2 by its PID: it ends with exit 0, and what it printed last is added to `out`.
void StopCleanly(QProcess& vy2, QByteArray& out) {
    ASSERT_EQ(::kill(static_cast<pid_t>(vy2.processId()), SIGTERM), 0);
    ASSERT_TRUE(vy2.waitForFinished(10000));
    out += vy2.readAllStandardOutput();
    EXPECT_EQ(vy2.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vy2.exitCode(), 0) << vy2.readAllStandardError().toStdString();
}

TEST(Vy2RecordEndToEnd, RotatesAndOnSigtermEveryReplyIsAnIntactRecord) {
    if (!g_privateBus || platform::DBusBus::unavailableReason())
        GTEST_SKIP() << "no session bus of our own";
    QTemporaryDir dir;
    Agent agent;
    ASSERT_NO_FATAL_FAILURE(agent.start());

    // Three records a file.
    QProcess vy2;
    vy2.setProgram(QStringLiteral(VY2_PATH));
    vy2.setArguments({QStringLiteral("record"), QStringLiteral("--port"), QStringLiteral("203"), QStringLiteral("--baud"),
                      QStringLiteral("115200"), QStringLiteral("-o"), dir.filePath(QStringLiteral("night.vy2")),
                      QStringLiteral("--rotate-size"), QStringLiteral("0.00264")});
    vy2.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    vy2.start();
    ASSERT_TRUE(vy2.waitForStarted(5000));
    QByteArray out;
    // Until the second file has a record: one rotation at least.
    const QString second = dir.filePath(QStringLiteral("night-002.vy2"));
    const bool rotated = ReadUntil(vy2, out, [&] { return QFileInfo(second).size() >= 880; }, 30000);
    EXPECT_TRUE(rotated) << out.toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(vy2.processId()), SIGHUP), 0);
    const qint64 size = TotalSize(QDir(dir.path()));
    EXPECT_TRUE(ReadUntil(vy2, out, [&] { return TotalSize(QDir(dir.path())) > size; }, 10000))
        << "no record after the hangup";

    ASSERT_NO_FATAL_FAILURE(StopCleanly(vy2, out));
    agent.stop();

    const Files files = CheckRecordings(QDir(dir.path()));
    EXPECT_GE(files.count, 2);
    EXPECT_GE(files.records, 4);
    // Each reply the agent delivered is a record, the one in flight at the signal included.
    EXPECT_EQ(files.records, agent.registerReplies()) << agent.out.toStdString();
    EXPECT_EQ(RecordedCount(out), files.records) << out.toStdString();
    EXPECT_TRUE(out.contains("errors 0")) << out.toStdString();
}

// No agent on the bus: vy2 starts the one beside it, as the window does, and ends at the
// duration's end.
TEST(Vy2RecordEndToEnd, StartsTheAgentBesideItAndEndsAfterTheDuration) {
    if (!g_privateBus || platform::DBusBus::unavailableReason())
        GTEST_SKIP() << "no session bus of our own";
    QTemporaryDir dir;
    // vy2 looks beside its own executable, so a copy of it goes next to the agent.
    const QString program = dir.filePath(QStringLiteral("vy2"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VY2_PATH), program));
    ASSERT_TRUE(QFile::link(QStringLiteral(VYAGENT_PATH), dir.filePath(QStringLiteral("vyagent"))));

    QProcess vy2;
    vy2.setProgram(program);
    vy2.setArguments({QStringLiteral("record"), QStringLiteral("--port"), QStringLiteral("203"), QStringLiteral("--baud"),
                      QStringLiteral("115200"), QStringLiteral("-o"), dir.filePath(QStringLiteral("run")),
                      QStringLiteral("--duration"), QStringLiteral("12s")});
    vy2.start();
    ASSERT_TRUE(vy2.waitForStarted(5000));
    const bool ended = vy2.waitForFinished(30000);
    const QByteArray out = vy2.readAllStandardOutput();
    // The agent it started, stopped by the PID vy2 gave (it would end 30 s after its client).
    const auto m = QRegularExpression(QStringLiteral("started .*vyagent \\(pid (\\d+)\\)")).match(QString::fromUtf8(out));
    if (m.hasMatch())
        ::kill(static_cast<pid_t>(m.captured(1).toLongLong()), SIGTERM);
    else
        ADD_FAILURE() << "no agent started: " << out.toStdString();
    ASSERT_TRUE(ended);
    EXPECT_EQ(vy2.exitCode(), 0) << vy2.readAllStandardError().toStdString();

    QDir d(dir.path());
    ASSERT_TRUE(d.exists(QStringLiteral("run.vy2"))); // the extension added as the window adds it
    const Files files = CheckRecordings(d);
    EXPECT_EQ(files.count, 1);
    EXPECT_GE(files.records, 1);
    EXPECT_EQ(RecordedCount(out), files.records) << out.toStdString();
}

// Several meters on one line: vyflowsim serving V01 at 17 and V03 at 36 on a pseudo-terminal,
// vyagent's port 1 bound to it, and one vy2 recording addresses 17, 36 and 50, where nobody
// answers. Each meter into its own file; the silent one reported and not in the way; SIGTERM
// writes the reply each meter has in flight.
TEST(Vy2RecordEndToEnd, SeveralMetersOnOneLineEachIntoItsOwnFile) {
#ifndef VYFLOWSIM_PATH
    GTEST_SKIP() << "vyflowsim is not built";
#else
    if (!g_privateBus || platform::DBusBus::unavailableReason())
        GTEST_SKIP() << "no session bus of our own";
    QTemporaryDir dir;
    QProcess sim;
    sim.setProgram(QStringLiteral(VYFLOWSIM_PATH));
    sim.setArguments({QStringLiteral("--pty"), QStringLiteral("--meter"), QStringLiteral("36:V03"),
                      QStringLiteral("--meter"), QStringLiteral("17:V01")});
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start();
    ASSERT_TRUE(sim.waitForStarted(5000));
    QByteArray simOut;
    ASSERT_TRUE(ReadUntil(sim, simOut, [&] { return simOut.contains("ready on ") && simOut.contains(")"); }, 10000))
        << simOut.toStdString();
    const auto pty = QRegularExpression(QStringLiteral("ready on (\\S+)")).match(QString::fromUtf8(simOut)).captured(1);
    ASSERT_FALSE(pty.isEmpty()) << simOut.toStdString();
    QFile ini(dir.filePath(QStringLiteral("vyagent.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[Ports]\n1=" + pty + "\n").toUtf8());
    ini.close();
    Agent agent;
    ASSERT_NO_FATAL_FAILURE(agent.start({QStringLiteral("--config"), ini.fileName()}));

    QProcess vy2;
    vy2.setProgram(QStringLiteral(VY2_PATH));
    vy2.setArguments({QStringLiteral("record"), QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--baud"),
                      QStringLiteral("115200"), QStringLiteral("--address"), QStringLiteral("17,36,50"),
                      QStringLiteral("-o"), dir.filePath(QStringLiteral("line.vy2"))});
    vy2.start();
    ASSERT_TRUE(vy2.waitForStarted(5000));
    QByteArray out;
    const QString f17 = dir.filePath(QStringLiteral("line-a17.vy2")), f36 = dir.filePath(QStringLiteral("line-a36.vy2"));
    const bool recorded = ReadUntil(
        vy2, out, [&] { return QFileInfo(f17).size() >= 5 * 880 && QFileInfo(f36).size() >= 5 * 880; }, 30000);
    EXPECT_TRUE(recorded) << out.toStdString();
    EXPECT_TRUE(out.contains("vy2: meter 50: not answering since")) << out.toStdString();

    ASSERT_NO_FATAL_FAILURE(StopCleanly(vy2, out));
    agent.stop();
    sim.terminate();
    sim.waitForFinished(5000);

    // Each file holds its meter's records only, and every reply the agent delivered to it.
    struct Expect {
        const char* file;
        const char* id;
        const char* replies; // the agent's log line of a register reply from that address
    } meters[] = {{"line-a17.vy2", "V01", ") < 11 04 "}, {"line-a36.vy2", "V03", ") < 24 04 "}};
    qint64 total = 0;
    for (const auto& m : meters) {
        SCOPED_TRACE(m.file);
        const spectr::LoadResult r = spectr::LoadLogFile(std::filesystem::path(dir.filePath(m.file).toStdString()));
        ASSERT_TRUE(r.ok()) << r.Message;
        int kind = 0;
        for (std::size_t i = 0; i < r.Records.size(); ++i) {
            const spectr::TMeasureRecord rec = r.Records.record(i);
            EXPECT_EQ(rec.DeviceIdBytes(), m.id);
            EXPECT_NE(rec.Kind, kind) << "record " << i;
            kind = rec.Kind;
        }
        EXPECT_GE(r.Records.size(), 5u);
        EXPECT_EQ(static_cast<qint64>(r.Records.size()), agent.out.count(m.replies)) << agent.out.toStdString();
        total += static_cast<qint64>(r.Records.size());
    }
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("line-a50.vy2"))).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("line.vy2"))));
    EXPECT_EQ(RecordedCount(out), total) << out.toStdString();
    EXPECT_TRUE(out.contains("from 2 of 3 meters")) << out.toStdString();
    EXPECT_TRUE(out.contains("vy2: meter 50: recorded 0 records, errors 0")) << out.toStdString();
    EXPECT_TRUE(out.contains("it never answered (port 1, address 50)")) << out.toStdString();
#endif
}

} // namespace

int main(int argc, char** argv) { return testbus::RunTestsOnPrivateBus(argc, argv, g_privateBus); }
