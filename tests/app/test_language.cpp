// The English window: chosen at start, it shows the toolbar hints, the window's own messages
// and Qt's own buttons in English; Russian (the default) keeps the designed texts and gives
// Qt's buttons their Russian names.

#include "WindowFixture.h"

#include "app/Translation.h"

#include <QMessageBox>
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

    run(4000); // no agent answers, none is found: the message box
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Agent not found. The application will work in viewing mode only."));
    EXPECT_EQ(qtCancelText(), QStringLiteral("Cancel"));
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
