// Parity and stop bits in the link settings: the strip beside the designed window, what goes
// to the agent and to spectr.ini, and an agent without the line settings extension.
#include "WindowFixture.h"

#include "app/analysis/PlotAnalysis.h"
#include "app/core/IniFile.h"
#include "speedform/SpeedForm.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using speedform::TCustomForm;
using Lines = std::vector<std::pair<int, int>>;

namespace {

class LinkLineTest : public WindowTest {
protected:
    void start(const std::string& ini, bool extension) {
        writeIni(ini);
        agent->answerPortInfo = true;
        agent->answerLineSettings = extension;
        agent->portList = {1, 2};
        create();
        run(1000);
        ASSERT_NE(spectr::AgentWindow, 0u);
    }

    // Opens the link settings window and runs `act` in it; closes what `act` leaves open.
    void inWindow(const std::function<void(TCustomForm*)>& act) { inLinkWindow(act); }

    std::string iniText(const char* section, const char* key) const {
        return spectr::IniFile(iniPath().toStdString()).readString(section, key, "<none>");
    }
};

} // namespace

// With vyagent the window shows the strip below the designed part; a parity chosen there goes
// to the agent at OK, to spectr.ini at close, and to the agent again at the next start.
TEST_F(LinkLineTest, ParityIsSentStoredAndSentAgainAtTheNextStart) {
    start("[COM]\nCOM=2\nBaudRate=4800\nNetAddr=7\n", true);
    // Nothing stored: the port's own, which also tells whether the agent has the extension.
    EXPECT_EQ(agent->lineSettings, (Lines{{3, 0}}));

    inWindow([&](TCustomForm* w) {
        EXPECT_TRUE(form->LinkExtraBox->isVisible());
        // The designed part as designed, the strip between the group box and the buttons.
        EXPECT_EQ(QSize(w->ClientWidth(), w->ClientHeight()), QSize(179, 118 + spectr::TForm1::kLinkExtraHeight));
        EXPECT_EQ(form->GroupBox1->geometry(), QRect(2, 1, 177, 94));
        EXPECT_EQ(form->LinkOkBtn->geometry(), QRect(128, 99 + spectr::TForm1::kLinkExtraHeight, 49, 17));
        EXPECT_EQ(form->LinkCancelBtn->geometry(), QRect(3, 99 + spectr::TForm1::kLinkExtraHeight, 49, 17));
        const QRect strip = form->LinkExtraBox->geometry();
        EXPECT_GE(strip.top(), 95);
        EXPECT_LE(strip.bottom(), form->LinkOkBtn->geometry().top() - 1);
        EXPECT_EQ(strip.width(), 177);
        EXPECT_EQ(form->LineLabel->text(), QStringLiteral("Чётность"));
        EXPECT_EQ(form->FindMeterBtn->text(), QStringLiteral("Найти прибор…"));
        // The button and the combo stay inside the strip, the combo lined up with the fields.
        EXPECT_TRUE(QRect(QPoint(), strip.size()).contains(form->FindMeterBtn->geometry()));
        EXPECT_EQ(form->LineCombo->mapTo(w, QPoint()).x(), form->ComboBox2->mapTo(w, QPoint()).x());
        EXPECT_EQ(form->LineCombo->currentText(), QStringLiteral("8N1"));
        EXPECT_TRUE(form->LineNote->text().isEmpty());
        form->LineCombo->setCurrentIndex(form->LineCombo->findText(QStringLiteral("8E1")));
        form->LinkOkBtn->click();
    });
    EXPECT_EQ(agent->lineSettings.back(), (std::pair{1, 1}));
    run(100);
    EXPECT_EQ(form->FormAgent1->LineParity(), agentlink::TFormAgent::TParity::Even);
    EXPECT_EQ(form->LineCombo->currentText(), QStringLiteral("8E1"));
    // The size saved is the designed part's.
    EXPECT_EQ(iniText("Forms", "LinkForm_h"), "145");
    EXPECT_FALSE(form->LinkExtraBox->isVisible());

    // An unchanged strip sends nothing at OK.
    const std::size_t sent = agent->lineSettings.size();
    inWindow([&](TCustomForm*) {
        EXPECT_EQ(form->LineCombo->currentText(), QStringLiteral("8E1"));
        form->LinkOkBtn->click();
    });
    EXPECT_EQ(agent->lineSettings.size(), sent);

    form->close();
    EXPECT_EQ(iniText("COM", "Line"), "8E1");

    form.reset();
    agent->lineSettings.clear();
    create();
    run(1000);
    EXPECT_EQ(agent->lineSettings, (Lines{{1, 1}}));
    inWindow([&](TCustomForm*) { EXPECT_EQ(form->LineCombo->currentText(), QStringLiteral("8E1")); });
}

// The maker's agent ignores the extension: the link keeps 8N1, and where another line was chosen
// the window says so, in the strip and in the plot's warning line. With nothing chosen the window
// is the designed one and spectr.ini gets no line.
TEST_F(LinkLineTest, AnAgentWithoutTheExtensionKeeps8N1AndSaysSo) {
    const QString message = QStringLiteral("Агент не поддерживает чётность и стоп-биты: связь идёт с 8N1");
    struct Case {
        const char* what;
        const char* ini;
        bool told;
        const char* stored;
    } const cases[] = {
        {"8O1 stored", "[COM]\nCOM=2\nLine=8O1\n", true, "8O1"},
        {"8N1 stored", "[COM]\nCOM=2\nLine=8N1\n", false, "8N1"},
        {"nothing stored", "[COM]\nCOM=2\n", false, "<none>"},
        {"not a line", "[COM]\nCOM=2\nLine=8x1\n", false, "8x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.reset();
        agent = std::make_unique<testmeter::FakeAgent>(bus);
        start(c.ini, false);
        EXPECT_EQ(form->FormAgent1->ExtensionSupport(), agentlink::TFormAgent::TExtensionSupport::Unsupported);
        EXPECT_EQ(form->FormAgent1->LineParity(), agentlink::TFormAgent::TParity::None);
        EXPECT_EQ(form->FormAgent1->LineStopBits(), 1);
        inWindow([&](TCustomForm* w) {
            EXPECT_EQ(form->LinkExtraBox->isVisible(), c.told);
            if (c.told) {
                EXPECT_EQ(form->LineCombo->currentText(), QString::fromLatin1(c.stored));
                EXPECT_EQ(form->LineNote->text(), QStringLiteral("Агент: только 8N1"));
                EXPECT_EQ(form->LineNote->toolTip(), message);
                // The note has a row of its own below the button, wide enough, inside the strip.
                EXPECT_EQ(QSize(w->ClientWidth(), w->ClientHeight()),
                          QSize(179, 118 + spectr::TForm1::kLinkExtraHeight + spectr::TForm1::kLinkNoteHeight));
                const QRect note = form->LineNote->geometry(), button = form->FindMeterBtn->geometry();
                EXPECT_GT(note.top(), button.bottom());
                EXPECT_LE(form->LineNote->sizeHint().width(), note.width());
                EXPECT_TRUE(QRect(QPoint(), form->LinkExtraBox->size()).contains(note));
                EXPECT_LT(form->LinkExtraBox->geometry().bottom(), form->LinkOkBtn->geometry().top());
            } else {
                EXPECT_EQ(QSize(w->ClientWidth(), w->ClientHeight()), QSize(179, 118));
            }
        });
        startPolling();
        EXPECT_EQ(form->Analysis().warningLines().contains(message), c.told);
        form->close();
        EXPECT_EQ(iniText("COM", "Line"), c.stored);
    }
}
