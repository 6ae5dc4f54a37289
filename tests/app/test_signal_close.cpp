// The real program, told to end by a signal (logout, kill, Ctrl+C), closes as its close box
// does: the recording's file closed, the settings written, exit code 0. It runs offscreen
// from a folder of its own (spectr.ini lies beside the program), announces readiness on
// stderr and is signalled by its own PID.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#ifndef Q_OS_WIN
#include <sys/types.h>
#include <signal.h>

namespace {

TEST(SignalClose, TermIntAndHupCloseTheProgramAsTheCloseBoxDoes) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("spectr"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(SPECTR_PATH), program));
        const QString log = dir.filePath(QStringLiteral("run.vy2"));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SPECTR_DIAG"), QStringLiteral("1"));
        env.insert(QStringLiteral("SPECTR_DIAG_RECORD"), log); // recording from the start
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setReadChannel(QProcess::StandardError);
        p.start(program, {});
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray err;
        while (!err.contains("spectr-diag: ready") && p.state() == QProcess::Running)
            if (p.waitForReadyRead(30000))
                err += p.readAllStandardError();
        ASSERT_TRUE(err.contains("spectr-diag: ready")) << err.toStdString();
        ASSERT_TRUE(QFileInfo::exists(log));
        ASSERT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("spectr.ini"))));

        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
        ASSERT_TRUE(p.waitForFinished(30000)) << "still running after the signal";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(p.exitCode(), 0);
        QFile ini(dir.filePath(QStringLiteral("spectr.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << "no settings written";
        const QByteArray text = ini.readAll();
        EXPECT_TRUE(text.contains("f_width=")) << text.toStdString();
        EXPECT_TRUE(text.contains("[COM]")) << text.toStdString();
    }
}

} // namespace
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
