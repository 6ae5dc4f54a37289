// "Найти прибор…" end to end: the window on a private session bus, vyagent with port 1 on a
// pseudo-terminal, and on its far side vyflowsim with one meter (V01 at address 17, 19200 baud)
// that answers only at its own rate. Each process announces readiness with a line and is
// stopped by its PID.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/scan/FindMeterDialog.h"
#include "platform/dbus/DBusBus.h"
#include "platform/qt/QtTimerService.h"
#include "speedform/SpeedForm.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "tests/support/ReadyChild.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Child = testsupport::ReadyChild;

spectr::FindMeterDialog* OpenDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<spectr::FindMeterDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

// The dialog opens on a quick scan of the whole bus; Stop ends it at once. A quick scan over a
// few addresses finds the meter at its own rate and CRC order; a click on it fills the link
// settings, and OK with them reaches the meter.
TEST(FindMeter, FindsTheMeterStopsPromptlyAndAClickFillsTheLinkSettings) {
    testbus::startPrivateBus();
    if (platform::DBusBus::unavailableReason())
        GTEST_SKIP() << "no session bus";
    QTemporaryDir dir;
    Child sim(QStringLiteral(VYFLOWSIM_PATH), {QStringLiteral("--pty"), QStringLiteral("--meter"), QStringLiteral("17:V01:19200")});
    const QString ready = QString::fromStdString(sim.waitForLine("vyflowsim: ready on "));
    ASSERT_FALSE(ready.isEmpty());
    const QString pty = ready.mid(20, ready.indexOf(QLatin1Char(' '), 20) - 20);
    {
        QFile ini(dir.filePath(QStringLiteral("vyagent.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Ports]\n1=" + pty.toLocal8Bit() + "\n");
    }
    {
        QFile ini(dir.filePath(QStringLiteral("spectr.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COM]\r\nCOM=1\r\nBaudRate=9600\r\nNetAddr=36\r\n");
    }
    Child agent(QStringLiteral(VYAGENT_PATH), {QStringLiteral("--config"), dir.filePath(QStringLiteral("vyagent.ini"))});
    ASSERT_FALSE(agent.waitForLine("vyagent: ready").empty());

    std::vector<QString> boxes;
    spectr::SetMessageBoxHook([&](int, const QString&, const QString& text) { boxes.push_back(text); });
    spectr::ResetProgramState();
    spectr::ProgramDir = dir.path();
    {
        platform::DBusBus bus;
        platform::QtTimerService timers;
        spectr::TForm1 form(bus, timers);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.FormAgent1->ExtensionSupport() ==
                                     agentlink::TFormAgent::TExtensionSupport::Supported,
                                 15000);

        bool dialogRan = false, windowRan = false;
        auto inDialog = [&] {
            QPointer<spectr::FindMeterDialog> d = OpenDialog();
            ASSERT_TRUE(d);
            dialogRan = true;
            // The quick scan started with the dialog: the settings in use first, then the bus.
            EXPECT_TRUE(d->running());
            QTRY_VERIFY_WITH_TIMEOUT(d->scanner().Progress().Done >= 3, 10000);
            d->stopButton->click();
            EXPECT_FALSE(d->running());
            EXPECT_TRUE(d->status->text().startsWith(QStringLiteral("Остановлено"))) << d->status->text().toStdString();
            EXPECT_TRUE(d->quickButton->isEnabled());
            EXPECT_FALSE(d->stopButton->isEnabled());
            const int at = d->progress->value();
            QTest::qWait(300);
            EXPECT_EQ(d->progress->value(), at) << "nothing probed after the stop";

            d->addressEdit->setText(QStringLiteral("10-20"));
            // Room for a loaded machine: the pseudo-terminal's answer may come late.
            d->latencyEdit->setValue(150);
            d->quickButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            EXPECT_TRUE(d->status->text().contains(QStringLiteral("Готово: найдено 1"))) << d->status->text().toStdString();
            ASSERT_EQ(d->results->rowCount(), 1);
            QStringList row;
            for (int c = 0; c < d->results->columnCount(); ++c)
                row << d->results->item(0, c)->text();
            EXPECT_EQ(row.mid(0, 5), (QStringList{QStringLiteral("17"), QStringLiteral("19200"), QStringLiteral("8N1"),
                                                  QStringLiteral("обратный"), QStringLiteral("V01")}));
            EXPECT_GT(row.value(5).toDouble(), 0);

            const QRect cell = d->results->visualItemRect(d->results->item(0, 0));
            QTest::mouseClick(d->results->viewport(), Qt::LeftButton, {}, cell.center());
            EXPECT_FALSE(d && d->isVisible()) << "a click on a result closes the dialog";
            if (d && d->isVisible())
                d->reject();
        };
        QTimer::singleShot(0, &form, [&] {
            QPointer<speedform::TCustomForm> w = form.LinkForm->WindowForm();
            if (!w)
                return;
            windowRan = true;
            EXPECT_TRUE(form.LinkExtraBox->isVisible());
            QTimer::singleShot(0, &form, inDialog);
            form.FindMeterBtn->click();
            // The result is in the fields; OK applies it.
            EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("1"));
            EXPECT_EQ(form.ComboBox2->currentText(), QStringLiteral("19200"));
            EXPECT_EQ(form.LineCombo->currentText(), QStringLiteral("8N1"));
            EXPECT_EQ(form.NetAddrEdit->text(), QStringLiteral("17"));
            form.LinkOkBtn->click();
            if (w && w->isVisible())
                form.LinkForm->Close();
        });
        form.LinkPropBtnClick(form.LinkPropBtn);
        EXPECT_TRUE(windowRan);
        EXPECT_TRUE(dialogRan);
        EXPECT_EQ(spectr::NetAddr, 17);
        EXPECT_EQ(form.FormAgent1->BaudRate(), 19200u);

        // The meter found answers the window's own polling.
        form.LinkStartBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains(QStringLiteral("ID - V01")), 15000);
        form.close();
    }
    spectr::SetMessageBoxHook({});
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}
