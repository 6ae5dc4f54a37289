// End to end: the window on the session bus, vyagent with its built-in simulated meter on
// port 203 (sim:V03). Runs under a private bus (the test scripts start one); skipped without.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/analysis/PlotAnalysis.h"
#include "platform/dbus/DBusBus.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "platform/qt/QtTimerService.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(EndToEnd, WindowIdentifiesTheSimulatedMeterShowsItsFlowAndRecordsBothKinds) {
    // A bus of its own: an agent of another test on the shared one could answer this window.
    testbus::startPrivateBus();
    if (platform::DBusBus::unavailableReason())
        GTEST_SKIP() << "no session bus";
    QTemporaryDir dir;
    {
        QFile ini(dir.filePath(QStringLiteral("spectr.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COM]\r\nCOM=203\r\nBaudRate=115200\r\nNetAddr=36\r\nEnabled=1\r\n");
    }

    // Port 5 leads nowhere: the agent's reason must reach the warning line over the bus.
    const QString missing = dir.filePath(QStringLiteral("ttyUSB-unplugged"));
    {
        QFile ini(dir.filePath(QStringLiteral("vyagent.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Ports]\n5=" + missing.toLocal8Bit() + "\n");
    }

    QProcess agent;
    agent.setProgram(QStringLiteral(VYAGENT_PATH));
    agent.setArguments({QStringLiteral("--config"), dir.filePath(QStringLiteral("vyagent.ini"))});
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start();
    ASSERT_TRUE(agent.waitForStarted(5000));
    // The agent prints one line once it serves.
    QByteArray out;
    while (!out.contains("ready") && agent.waitForReadyRead(10000))
        out += agent.readAll();
    ASSERT_TRUE(out.contains("ready")) << out.toStdString();

    std::vector<QString> boxes;
    spectr::SetMessageBoxHook([&](int, const QString&, const QString& text) { boxes.push_back(text); });
    spectr::ResetProgramState();
    spectr::ProgramDir = dir.path();
    const QString log = dir.filePath(QStringLiteral("e2e.vy2"));
    const auto savedSave = spectr::ExecuteSaveDialog;
    spectr::ExecuteSaveDialog = [&](spectr::SaveLogDialog&, QWidget*) { return std::optional<QString>(log); };
    {
        platform::DBusBus bus;
        platform::QtTimerService timers;
        spectr::TForm1 form(bus, timers);
        form.show();

        // Registration within a second or two, then the probe, then the first replies.
        QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains(QStringLiteral("ID - V03")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            form.Memo1->toPlainText().contains(QRegularExpression(QStringLiteral("Расход, м3/ч - \\d+\\.\\d{3}"))), 10000);
        EXPECT_EQ(form.FormAgent1->Port(), 203);
        EXPECT_EQ(spectr::ClockFreq, 14745600);

        // What each port is, as vyagent said it.
        EXPECT_NE(form.ComboBox1->findText(QStringLiteral("203 — имитатор V03")), -1);
        EXPECT_NE(form.ComboBox1->findText(QStringLiteral("5 — ") + missing + QStringLiteral(", нет устройства")), -1);

        form.RecBtn->click();
        ASSERT_TRUE(spectr::Recording);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() >= 3 * 880, 15000);
        form.StopBtn->click();

        // The unplugged port: the reason in the warning line.
        form.ComboBox1->setEditText(QStringLiteral("5"));
        form.LinkOkBtnClick(form.LinkOkBtn);
        const QString reason = QStringLiteral("Порт 5: нет устройства ") + missing;
        QTRY_VERIFY_WITH_TIMEOUT(form.Analysis().warningLines().contains(reason), 10000);
        form.close();
    }
    spectr::ExecuteSaveDialog = savedSave;
    spectr::SetMessageBoxHook({});
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished(5000));

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size() % 880, 0);
    bool spectrum = false, params = false;
    for (qsizetype i = 0; i < bytes.size(); i += 880) {
        const auto kind = static_cast<std::uint8_t>(bytes[i + 256]);
        spectrum |= kind == 3;
        params |= kind == 1;
        EXPECT_EQ(bytes.mid(i + 1, static_cast<std::uint8_t>(bytes[i])), QByteArray("V03"));
    }
    EXPECT_TRUE(spectrum);
    EXPECT_TRUE(params);
    EXPECT_TRUE(boxes.empty());
}
