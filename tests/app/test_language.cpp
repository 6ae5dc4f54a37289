// The English window: chosen at start, it shows the toolbar hints, the window's own messages
// and Qt's own buttons in English; Russian (the default) keeps the designed texts and gives
// Qt's buttons their Russian names.

#include "WindowFixture.h"

#include "app/LogView.h"
#include "app/Translations.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/analysis/RecordPicker.h"
#include "app/analysis/RecordingStatus.h"
#include "app/traffic/TrafficWindow.h"

#include <QAction>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

class Language : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        spectr::UninstallLanguage();
    }

    std::vector<std::pair<QToolButton*, const char*>> hints() const {
        return {{form->MonBtn, "Monitoring mode"},
                {form->LookBtn, "Log file viewing mode"},
                {form->OpenFileBtn, "Open log file"},
                {form->PlayBtn, "Play log file"},
                {form->LinkPropBtn, "Link settings"},
                {form->LinkStartBtn, "Start polling the device"},
                {form->LinkStopBtn, "Stop polling the device"},
                {form->RecBtn, "Start recording to a log file"},
                {form->PauseBtn, "Pause recording"},
                {form->StopBtn, "Stop recording"}};
    }

    // Qt's own message box, as the application's error display builds it.
    static QString qtCancelText() {
        QMessageBox box(QMessageBox::Information, QStringLiteral("spectr"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        return box.button(QMessageBox::Cancel)->text();
    }
};

TEST_F(Language, EnglishToolbarHintsAndMessages) {
    spectr::InstallLanguage(spectr::Language::English);
    agent->answerRegistration = false;
    create();
    for (const auto& [button, hint] : hints())
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(hint)) << button->objectName().toStdString();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Spectr 1.0.0.4"));
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("Information ->"));

    run(4000); // no agent answers, none is found: the message box
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Agent not found. The application will work in viewing mode only."));
    EXPECT_EQ(qtCancelText(), QStringLiteral("Cancel"));
}

// The windows and menus added beside the designed window follow the language too.
TEST_F(Language, EnglishAnalysisMenuAndTrafficWindow) {
    spectr::InstallLanguage(spectr::Language::English);
    create();
    const std::pair<const char*, const char*> items[] = {
        {"analysisView", "Analysis view"}, {"compareA", "Keep as A"}, {"traffic", "Device traffic\tT"},
        {"exportCsv", "Export to CSV..."}};
    for (const auto& [name, text] : items) {
        QAction* a = form->Analysis().action(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->text(), QString::fromUtf8(text)) << name;
    }
    form->Traffic().open();
    ASSERT_NE(form->Traffic().window(), nullptr);
    EXPECT_EQ(form->Traffic().window()->windowTitle(), QStringLiteral("Device traffic"));
#ifndef _WIN32
    // The reason a log cannot be opened, with the kind of thing it is.
    const QString fifo = dir.filePath(QStringLiteral("pipe.vy2"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const auto reason = spectr::NotAFileReason(fifo);
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->endsWith(QStringLiteral(" is a named pipe (FIFO), not a log file."))) << reason->toStdString();
#endif
}

// The information panel's texts come from the toolkit-free display, in Russian: labels,
// mode names and units are put into English on their way to the screen, values are not.
TEST_F(Language, InformationPanelTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"Режим - Просмотр", "Mode - Viewing"},
        {"Режим - Мониторинг", "Mode - Monitoring"},
        {"Режим - Мониторинг2", "Mode - Мониторинг2"}, // a mode name from a stranger's spectr.ini
        {"ID - V03", "ID - V03"},
        {"Время - 12:30:05", "Time - 12:30:05"},
        {"Расход, м3/ч - 12.345", "Flow, m3/h - 12.345"},
        {"Амплитуда, у.е - 800", "Amplitude, a.u. - 800"},
        {"Частота, % - 50", "Frequency, % - 50"},
        {"Сер.номер - 1234", "Serial No. - 1234"},
        {"2 из 10", "2 of 10"},
        {"498,433 Гц", "498,433 Hz"},
        {"", ""},
    };
    spectr::InstallLanguage(spectr::Language::English);
    for (const auto& [ru, en] : cases)
        EXPECT_EQ(spectr::TranslateInfoText(QString::fromUtf8(ru)), QString::fromUtf8(en)) << ru;
    spectr::InstallLanguage(spectr::Language::Russian);
    for (const auto& [ru, en] : cases)
        EXPECT_EQ(spectr::TranslateInfoText(QString::fromUtf8(ru)), QString::fromUtf8(ru)) << ru;
}

TEST_F(Language, RussianIsTheDesignedWindowAndQtFollows) {
    spectr::InstallLanguage(spectr::Language::English);
    spectr::InstallLanguage(spectr::Language::Russian); // switching back drops the English texts
    agent->answerRegistration = false;
    create();
    EXPECT_EQ(form->LinkStartBtn->toolTip(), QStringLiteral("Запустить опрос устройства"));
    EXPECT_EQ(form->LinkStopBtn->toolTip(), QStringLiteral("Оствновить опрос устройства")); // as designed
    run(4000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Агент не найден. Приложение будет работать только в режиме просмотра."));
    EXPECT_EQ(qtCancelText(), QStringLiteral("Отмена")) << "Qt's Russian translation (qt6-translations-l10n)";
}

} // namespace

// The recording's status line and the reference picker in English.
TEST_F(Language, EnglishRecordingStatusAndRecordPicker) {
    spectr::InstallLanguage(spectr::Language::English);
    const auto savedClock = spectr::AnalysisClockMs;
    spectr::AnalysisClockMs = [this] { return clock.now(); };
    startPolling();
    saveAnswer = dir.filePath(QStringLiteral("night.vy2"));
    form->RecBtn->click();
    EXPECT_EQ(form->Analysis().recordingStatus().text(), QStringLiteral("Recording 0:00:00, 0 written, night.vy2"));
    form->PauseBtn->click();
    EXPECT_TRUE(form->Analysis().recordingStatus().text().startsWith(QStringLiteral("Recording paused ")));
    form->StopBtn->click();

    spectr::TMeasureRecord params;
    params.Kind = spectr::kKindParams;
    params.Time = 45658.5;
    EXPECT_TRUE(spectr::RecordRowText(7, params).endsWith(QStringLiteral(" · parameters")));
    EXPECT_EQ(spectr::RecordRowText(7, std::nullopt), QStringLiteral("7 · cannot be read"));
    form.reset();
    spectr::AnalysisClockMs = savedClock;
}
