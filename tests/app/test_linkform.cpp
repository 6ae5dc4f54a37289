// The link settings window: its layout, OK with its three conversions, Cancel and the close
// box, the refresh from the agent, and the window size kept in spectr.ini.
//
// Each run of the modal window is driven by a zero-time timer that acts on the open window;
// whatever the action leaves open is closed afterwards, so a failing test cannot hang.
#include "WindowFixture.h"

#include "app/Anchors.h"
#include "app/WindowBounds.h"
#include "app/core/IniFile.h"
#include "speedform/SpeedForm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using speedform::TCustomForm;
using Sent = std::vector<std::pair<std::uint8_t, std::uint32_t>>;

namespace {

class LinkFormTest : public WindowTest {
protected:
    // Port 2 at 4800 baud and address 7 from the settings, sent at registration; what the
    // registration itself sent is then forgotten.
    void registerAgent() {
        writeIni("[COM]\nCOM=2\nBaudRate=4800\nNetAddr=7\n");
        create();
        run(1000);
        ASSERT_NE(spectr::AgentWindow, 0u);
        ASSERT_EQ(form->FormAgent1->Port(), 2);
        ASSERT_EQ(form->FormAgent1->BaudRate(), 4800u);
        ASSERT_EQ(spectr::NetAddr, 7);
        agent->portSettings.clear();
    }

    // Opens the window and runs `act` in it. Returns whether the window was still open (no
    // modal result) after `act`; it is then closed.
    bool runWindow(const std::function<void(TCustomForm*)>& act) { return inLinkWindow(act); }

    std::int32_t iniInt(const char* section, const char* key) const {
        return spectr::IniFile(iniPath().toStdString()).readInteger(section, key, -1);
    }

    std::vector<QString> errors() const {
        std::vector<QString> out;
        for (const Box& b : boxes) {
            EXPECT_EQ(b.kind, 1);
            EXPECT_EQ(b.title, QStringLiteral("spectr"));
            out.push_back(b.text);
        }
        return out;
    }
};

QStringList Items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

} // namespace

TEST_F(LinkFormTest, DesignedWindowAtTheDefaultSize) {
    create();
    EXPECT_FALSE(form->LinkForm->isVisible()); // never shows inside the main window
    EXPECT_EQ(form->LinkForm->Width(), 187);
    EXPECT_EQ(form->LinkForm->Height(), 145);

    struct Row {
        const char* name;
        QWidget* widget;
        QRect rect;
    };
    // Designed for ClientBox 193 x 118 and GroupBox1 189 wide. At 187 x 145 ClientBox is
    // 179 x 118 (14 narrower) and GroupBox1 187 - 10 = 177 (12 narrower than designed).
    const Row rows[] = {
        {"LinkOkBtn", form->LinkOkBtn, QRect(142 - 14, 99, 49, 17)},   // right, bottom
        {"LinkCancelBtn", form->LinkCancelBtn, QRect(3, 99, 49, 17)},   // left, bottom
        {"GroupBox1", form->GroupBox1, QRect(2, 1, 177, 94)},           // width set at start
        {"ComboBox1", form->ComboBox1, QRect(102 - 12, 18, 82, 21)},   // top, right
        {"ComboBox2", form->ComboBox2, QRect(102 - 12, 40, 82, 21)},
        {"NetAddrEdit", form->NetAddrEdit, QRect(102 - 12, 64, 81, 21)},
    };
    const bool open = runWindow([&](TCustomForm* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Настройки"));
        EXPECT_EQ(QSize(w->ClientWidth(), w->ClientHeight()), QSize(179, 118));
        for (const Row& r : rows) {
            EXPECT_EQ(r.widget->window(), w) << r.name;
            EXPECT_EQ(r.widget->geometry(), r.rect) << r.name;
        }
        for (QLabel* l : {form->Label4, form->Label5, form->Label3})
            EXPECT_EQ(l->parentWidget(), form->GroupBox1);
        EXPECT_EQ(form->Label4->pos(), QPoint(8, 22));
        EXPECT_EQ(form->Label5->pos(), QPoint(8, 44));
        EXPECT_EQ(form->Label3->pos(), QPoint(8, 68));
    });
    EXPECT_TRUE(open);

    EXPECT_EQ(form->LinkOkBtn->text(), QStringLiteral("Ok"));
    EXPECT_EQ(form->LinkCancelBtn->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(form->GroupBox1->title(), QStringLiteral("Параметры связи"));
    EXPECT_EQ(form->Label4->text(), QStringLiteral("Порт"));
    EXPECT_EQ(form->Label5->text(), QStringLiteral("BaudeRate"));
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Сетевой адрес"));
    EXPECT_EQ(form->Label3->font(), form->LinkForm->Font());
    EXPECT_EQ(form->Label3->font().families().value(0), QStringLiteral("MS Sans Serif"));
    EXPECT_TRUE(form->ComboBox1->isEditable());
    EXPECT_TRUE(form->ComboBox2->isEditable());
    EXPECT_EQ(Items(form->ComboBox2),
              (QStringList{QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                           QStringLiteral("57600"), QStringLiteral("115200")}));
    EXPECT_EQ(form->NetAddrEdit->text(), QStringLiteral("36"));
    EXPECT_TRUE(form->NetAddrEdit->alignment() & Qt::AlignRight);
    // Back in the panel after the run.
    EXPECT_EQ(form->LinkOkBtn->parentWidget(), form->LinkForm->ClientBox());
}

TEST_F(LinkFormTest, TabGoesFromTheButtonsToAddressBaudRateAndPort) {
    create();
    std::vector<QWidget*> order;
    runWindow([&](TCustomForm* w) {
        QApplication::setActiveWindow(w);
        form->LinkOkBtn->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 5; ++i) {
            QWidget* f = QApplication::focusWidget();
            order.push_back(f);
            QTest::keyClick(f ? f : static_cast<QWidget*>(w), Qt::Key_Tab);
        }
    });
    const std::vector<QWidget*> expected{form->LinkOkBtn, form->LinkCancelBtn, form->NetAddrEdit, form->ComboBox2,
                                         form->ComboBox1};
    EXPECT_EQ(order, expected);
}

struct OkCase {
    const char* name;
    QString port, baud, addr;  // addr is typed into the address field
    Sent sent;                 // port-settings messages, in order
    std::uint8_t netAddr;      // NetAddr afterwards (7 before)
    QString error;             // the error box, or empty
};

class LinkOkTest : public LinkFormTest, public ::testing::WithParamInterface<OkCase> {};

TEST_P(LinkOkTest, ConvertsPortBaudRateAndAddressInTurn) {
    const OkCase& c = GetParam();
    registerAgent();
    const bool open = runWindow([&](TCustomForm*) {
        form->ComboBox1->setEditText(c.port);
        form->ComboBox2->setEditText(c.baud);
        form->NetAddrEdit->clear();
        QTest::keyClicks(form->NetAddrEdit, c.addr);
        ASSERT_EQ(form->NetAddrEdit->text(), c.addr);
        QTest::mouseClick(form->LinkOkBtn, Qt::LeftButton);
    });
    EXPECT_EQ(agent->portSettings, c.sent);
    EXPECT_EQ(spectr::NetAddr, c.netAddr);
    const Sent& s = c.sent;
    EXPECT_EQ(form->FormAgent1->Port(), s.empty() ? 2 : s.back().first);
    EXPECT_EQ(form->FormAgent1->BaudRate(), s.empty() ? 4800u : s.back().second);
    if (c.error.isEmpty()) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(open);
    } else {
        EXPECT_EQ(errors(), std::vector<QString>{c.error});
        EXPECT_TRUE(open); // left open for a correction
    }
}

INSTANTIATE_TEST_SUITE_P(
    LinkForm, LinkOkTest,
    ::testing::Values(
        // SetPort sends the new port with the baud rate it has; SetBaudRate then sends both.
        OkCase{"Port3Baud19200Address36", "3", "19200", "36", {{3, 4800}, {3, 19200}}, 36, {}},
        OkCase{"LowEightBitsOfPortAndAddress", "256", "9600", "300", {{0, 4800}, {0, 9600}}, 44, {}},
        OkCase{"EmptyPortChangesNothing", "", "19200", "36", {}, 7, "'' is not a valid integer value."},
        OkCase{"BadBaudRateAfterGoodPort", "5", "96OO", "36", {{5, 4800}}, 7, "'96OO' is not a valid integer value."},
        OkCase{"FractionalAddressAfterPortAndBaudRate", "3", "19200", "36.5", {{3, 4800}, {3, 19200}}, 7,
               "'36.5' is not a valid integer value."}),
    [](const ::testing::TestParamInfo<OkCase>& i) { return std::string(i.param.name); });

TEST_F(LinkFormTest, CancelAndCloseBoxChangeNothingButTheSavedSize) {
    const struct {
        const char* name;
        std::function<void(spectr::TForm1&, TCustomForm*)> close;
    } ways[] = {
        {"Cancel", [](spectr::TForm1& f, TCustomForm*) { QTest::mouseClick(f.LinkCancelBtn, Qt::LeftButton); }},
        {"close box", [](spectr::TForm1&, TCustomForm* w) { w->close(); }},
    };
    registerAgent();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QFile::remove(iniPath());
        const bool open = runWindow([&](TCustomForm* w) {
            form->ComboBox1->setEditText(QStringLiteral("9"));
            form->ComboBox2->setEditText(QStringLiteral("38400"));
            form->NetAddrEdit->setText(QStringLiteral("99"));
            way.close(*form, w);
        });
        EXPECT_FALSE(open);
        EXPECT_TRUE(agent->portSettings.empty());
        EXPECT_EQ(form->FormAgent1->Port(), 2);
        EXPECT_EQ(form->FormAgent1->BaudRate(), 4800u);
        EXPECT_EQ(spectr::NetAddr, 7);
        EXPECT_TRUE(boxes.empty());
        // Client 179 x 118 plus the panel's 8 x 27.
        EXPECT_EQ(iniInt("Forms", "LinkForm_w"), 187);
        EXPECT_EQ(iniInt("Forms", "LinkForm_h"), 145);
        EXPECT_EQ(iniInt("COM", "COM"), -1);
    }
}

TEST_F(LinkFormTest, AgentRefreshFillsTheFieldsAlsoWhileTheWindowIsOpen) {
    agent->answerPortInfo = true;
    agent->portList = {1, 3, 201, 202, 203, 204};
    registerAgent(); // the registration asks for the port list and the settings
    EXPECT_EQ(Items(form->ComboBox1), (QStringList{"1", "3", "201", "202", "203", "204"}));
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("2"));
    EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("4800"));
    EXPECT_EQ(form->NetAddrEdit->text(), QStringLiteral("7"));

    const bool open = runWindow([&](TCustomForm*) {
        form->ComboBox1->setEditText(QStringLiteral("typed"));
        form->ComboBox2->setEditText(QStringLiteral("typed"));
        form->NetAddrEdit->setText(QStringLiteral("1"));
        spectr::NetAddr = 12;
        agent->sendPortList({4, 203});
        agent->sendPortSettings(203, 38400);
        agent->pump();
        EXPECT_EQ(Items(form->ComboBox1), (QStringList{"4", "203"}));
        EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("203"));
        EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("38400"));
        EXPECT_EQ(form->NetAddrEdit->text(), QStringLiteral("12"));
    });
    EXPECT_TRUE(open); // a refresh does not close the window
    EXPECT_TRUE(agent->portSettings.empty());
}

// The agent reports the baud rate in 16 bits; 115200 set here must survive its report and be
// what the next start opens the port with.
TEST_F(LinkFormTest, BaudRateAbove65535SurvivesTheAgentsReportAndIsSaved) {
    agent->answerPortInfo = true;
    agent->portList = {3};
    writeIni("[COM]\nCOM=3\nBaudRate=115200\n");
    create();
    run(1000);
    ASSERT_NE(spectr::AgentWindow, 0u);
    ASSERT_EQ(agent->baud, 115200u);  // sent whole; the report carries 0xC200 in its low half
    EXPECT_EQ(form->FormAgent1->BaudRate(), 115200u);
    EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("115200"));
    form->close();
    EXPECT_EQ(iniInt("COM", "BaudRate"), 115200);
}

TEST_F(LinkFormTest, SavedSizeReopensTheWindowAtTheSameSize) {
    create();
    runWindow([&](TCustomForm* w) {
        w->resize(300, 200);
        // ClientBox designed 193 x 118, now 300 x 200: 107 wider, 82 higher. GroupBox1 was
        // 177 in 179 at start (flush right), now 298; its fields keep 5 (6) pixels to the right.
        EXPECT_EQ(form->LinkOkBtn->geometry(), QRect(142 + 107, 99 + 82, 49, 17));
        EXPECT_EQ(form->LinkCancelBtn->geometry(), QRect(3, 99 + 82, 49, 17));
        EXPECT_EQ(form->GroupBox1->geometry(), QRect(2, 1, 298, 94));
        EXPECT_EQ(form->ComboBox1->geometry(), QRect(298 - 5 - 82, 18, 82, 21));
        EXPECT_EQ(form->NetAddrEdit->geometry(), QRect(298 - 6 - 81, 64, 81, 21));
        QTest::mouseClick(form->LinkCancelBtn, Qt::LeftButton);
    });
    EXPECT_EQ(iniInt("Forms", "LinkForm_w"), 308);
    EXPECT_EQ(iniInt("Forms", "LinkForm_h"), 227);

    // The next run of the program.
    form.reset();
    spectr::ResetProgramState();
    create();
    EXPECT_EQ(form->LinkForm->Width(), 308);
    EXPECT_EQ(form->LinkForm->Height(), 227);
    QSize client;
    runWindow([&](TCustomForm* w) {
        client = QSize(w->ClientWidth(), w->ClientHeight());
        EXPECT_EQ(form->GroupBox1->geometry(), QRect(2, 1, 298, 94)); // 308 - 10
        EXPECT_EQ(form->LinkOkBtn->geometry(), QRect(142 + 107, 99 + 82, 49, 17));
        EXPECT_EQ(form->ComboBox1->geometry(), QRect(298 - 5 - 82, 18, 82, 21));
    });
    EXPECT_EQ(client, QSize(300, 200));
}

TEST_F(LinkFormTest, StoredSizeIsKeptBetweenTheSmallestUsableWindowAndTheScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    const struct {
        const char* ini;
        QSize panel;
    } rows[] = {
        // The smallest usable window: labels clear of the fields, buttons below the group box.
        {"[Forms]\nLinkForm_w=-5\nLinkForm_h=3\n", spectr::kMinLinkWindow},
        {"[Forms]\nLinkForm_w=-2147483648\nLinkForm_h=150\n", QSize(180, 150)},
        {"[Forms]\nLinkForm_w=100000\nLinkForm_h=2147483647\n", screen},
        {"[Forms]\nLinkForm_w=x\nLinkForm_h=\n", QSize(187, 145)},     // not integers: defaults
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ini);
        writeIni(r.ini);
        create();
        EXPECT_EQ(QSize(form->LinkForm->Width(), form->LinkForm->Height()), r.panel);
        EXPECT_EQ(form->GroupBox1->width(), r.panel.width() - 10);
        QSize client;
        runWindow([&](TCustomForm* w) { client = QSize(w->ClientWidth(), w->ClientHeight()); });
        EXPECT_EQ(client, r.panel - QSize(8, 27));
        form.reset();
    }
}

TEST_F(LinkFormTest, EmbeddedStartSavesTheWindowSizeAndNothingElse) {
    spectr::commandLineArgs = {"100", "50", "120", "300", "3", "17"};
    create();
    ASSERT_TRUE(spectr::Embedded);
    runWindow([&](TCustomForm* w) {
        w->resize(200, 100);
        w->close();
    });
    form->close(); // FormClose writes nothing on an embedded start
    EXPECT_EQ(iniInt("Forms", "LinkForm_w"), 208);
    EXPECT_EQ(iniInt("Forms", "LinkForm_h"), 127);
    EXPECT_EQ(iniInt("Main", "f_width"), -1);
    EXPECT_EQ(iniInt("COM", "NetAddr"), -1);
}

TEST_F(LinkFormTest, AddressFieldTakesADecimalNumberAndEnterOrEscPressesNothing) {
    registerAgent();
    const bool open = runWindow([&](TCustomForm*) {
        form->NetAddrEdit->clear();
        form->NetAddrEdit->setFocus();
        QTest::keyClicks(form->NetAddrEdit, QStringLiteral("1a2.5x"));
        EXPECT_EQ(form->NetAddrEdit->text(), QStringLiteral("12.5"));
        QTest::keyClick(form->NetAddrEdit, Qt::Key_Return);
        QTest::keyClick(form->NetAddrEdit, Qt::Key_Escape);
        form->ComboBox1->setFocus();
        QTest::keyClick(form->ComboBox1, Qt::Key_Return);
        QTest::keyClick(form->ComboBox1, Qt::Key_Escape);
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(agent->portSettings.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST(Anchors, ControlsKeepTheirDistanceToTheAnchoredEdges) {
    using namespace speedform;
    const QRect base(10, 20, 30, 40);
    const QSize was(100, 100);
    const struct {
        TAnchors anchors;
        QSize now;
        QRect expected;
    } rows[] = {
        {akLeft | akTop, QSize(150, 130), QRect(10, 20, 30, 40)},
        {akRight | akBottom, QSize(150, 130), QRect(60, 50, 30, 40)},
        {akLeft | akTop | akRight, QSize(150, 130), QRect(10, 20, 80, 40)},
        {akTop | akBottom, QSize(150, 130), QRect(35, 20, 30, 70)}, // neither side: half the change
        {akRight, QSize(80, 100), QRect(-10, 20, 30, 40)},          // shrinking moves it left
        {akLeft | akRight | akTop | akBottom, QSize(60, 50), QRect(10, 20, 0, 0)}, // never negative
    };
    for (const auto& r : rows)
        EXPECT_EQ(spectr::AnchoredRect(base, was, r.now, r.anchors), r.expected)
            << int(r.anchors) << " " << r.now.width() << "x" << r.now.height();
}
