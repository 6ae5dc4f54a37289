// End to end: the vy2 program records vyagent's built-in simulated meter (port 203, sim:V03)
// over a session bus of the test's own (agents of tests running beside it would answer vy2's
// registration too); skipped without dbus-daemon.
#include "logfiles/LogReader.h"
#include "platform/dbus/DBusBus.h"
#include "record/MeasureRecord.h"
#include "tests/dbus/PrivateSessionBus.h"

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
    void start() {
        process.setProgram(QStringLiteral(VYAGENT_PATH));
        process.setArguments({QStringLiteral("-v")});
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

    ASSERT_EQ(::kill(static_cast<pid_t>(vy2.processId()), SIGTERM), 0);
    ASSERT_TRUE(vy2.waitForFinished(10000));
    out += vy2.readAllStandardOutput();
    EXPECT_EQ(vy2.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vy2.exitCode(), 0) << vy2.readAllStandardError().toStdString();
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    try {
        testbus::startPrivateBus(); // vyagent and vy2 inherit its address
        g_privateBus = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return RUN_ALL_TESTS();
}
