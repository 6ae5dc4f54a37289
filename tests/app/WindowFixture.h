#pragma once
// A TForm1 on the in-process bus and the virtual clock, in a program directory of its own,
// with message boxes, the agent start and the save dialog caught instead of shown.

#include "FakeMeter.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/core/Cp1251.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "speedform/SpeedForm.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class WindowTest : public ::testing::Test {
protected:
    struct Box {
        int kind;
        QString title;
        QString text;
    };

    QTemporaryDir dir;
    platform::InProcBus bus;
    platform::VirtualClock clock;
    std::unique_ptr<testmeter::FakeAgent> agent;
    std::unique_ptr<spectr::TForm1> form;
    std::vector<Box> boxes;
    std::vector<QString> started;
    std::optional<QString> saveAnswer;

    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        spectr::ResetProgramState();
        spectr::commandLineArgs.clear();
        spectr::ProgramDir = dir.path();
        spectr::SetMessageBoxHook([this](int kind, const QString& title, const QString& text) {
            boxes.push_back({kind, title, text});
        });
        savedStart_ = spectr::StartAgentProcess;
        spectr::StartAgentProcess = [this](const QString& p) {
            started.push_back(p);
            return true;
        };
        savedSave_ = spectr::ExecuteSaveDialog;
        spectr::ExecuteSaveDialog = [this](spectr::SaveLogDialog&, QWidget*) { return saveAnswer; };
        agent = std::make_unique<testmeter::FakeAgent>(bus);
    }

    void TearDown() override {
        form.reset();
        spectr::ResetProgramState();
        spectr::SetMessageBoxHook({});
        spectr::StartAgentProcess = savedStart_;
        spectr::ExecuteSaveDialog = savedSave_;
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("spectr.ini")); }

    // Opens the link settings window and runs `act` in it. Whether it was still open (no modal
    // result) after `act`; it is then closed.
    bool inLinkWindow(const std::function<void(speedform::TCustomForm*)>& act) {
        bool open = false;
        bool ran = false;
        QTimer::singleShot(0, form.get(), [&] {
            QPointer<speedform::TCustomForm> w = form->LinkForm->WindowForm();
            if (!w)
                return;
            ran = true;
            act(w);
            open = w && w->isVisible() && w->ModalResult() == 0;
            if (open)
                form->LinkForm->Close();
        });
        form->LinkPropBtnClick(form->LinkPropBtn);
        EXPECT_TRUE(ran) << "the window did not open";
        return open;
    }

    // spectr.ini as UTF-8 text; stored in Windows-1251 as the program keeps it.
    void writeIni(const std::string& utf8) {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string bytes = spectr::Utf8ToCp1251(utf8);
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    void create() {
        form = std::make_unique<spectr::TForm1>(bus, clock);
        form->show();
        QCoreApplication::processEvents();
    }

    // Runs the virtual clock in 10 ms steps, letting the agent answer after each step.
    void run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            clock.advance(10);
            agent->pump();
        }
    }

    // Lets the cycle send its next request and answers it with agent error `type` (the
    // link hears errors only while a request is outstanding).
    void answerNextRequestWithError(std::uint8_t type) { testmeter::answerNextRequestWithError(*agent, clock, type); }

    // Registration and a link start against `meter`, up to the identification.
    void startPolling(const testmeter::Meter& meter = {}) {
        agent->meter = meter;
        if (!form)
            create();
        run(1000);               // first registration broadcast, answered
        form->LinkStartBtnClick(form->LinkStartBtn);
        run(500);                // probe, identification
    }

    std::function<bool(const QString&)> programStarter() const { return savedStart_; }

private:
    std::function<bool(const QString&)> savedStart_;
    std::function<std::optional<QString>(spectr::SaveLogDialog&, QWidget*)> savedSave_;
};

// A window test whose analysis view reads the virtual clock too.
class AnalysisClockTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        savedClock_ = spectr::AnalysisClockMs;
        spectr::AnalysisClockMs = [this] { return clock.now(); };
    }
    void TearDown() override {
        WindowTest::TearDown();
        spectr::AnalysisClockMs = savedClock_;
    }

private:
    std::function<std::int64_t()> savedClock_;
};
