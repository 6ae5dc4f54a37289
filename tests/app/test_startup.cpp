// Start-up, close, command line, work modes and views of the main window.
#include "WindowFixture.h"

#include "app/ImageList.h"
#include "app/TerminationSignals.h"
#include "app/WindowBounds.h"
#include "app/core/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include "app/EllipseHint.h"
#include <QToolButton>

#include <climits>
#include <csignal>

using spectr::TForm1;

namespace {
bool shown(const QWidget* w, const TForm1& form) { return w->isVisibleTo(&form); }

// The designed place (366, 205), or as near to it as a window of `size` lies wholly on a
// screen too small to hold it there (the test screen is 800 x 600).
QPoint designedPlace(const QRect& screen, QSize size) {
    return {std::min(366, screen.right() + 1 - size.width()), std::min(205, screen.bottom() + 1 - size.height())};
}
} // namespace

TEST_F(WindowTest, StartsWithoutIniAtDesignedPlaceInMonitoringFullView) {
    create();
    EXPECT_EQ(form->Width(), 472);
    EXPECT_EQ(form->Height(), 413);
    const QPoint place = designedPlace(QGuiApplication::primaryScreen()->availableGeometry(), {472, 413});
    EXPECT_EQ(form->Left(), place.x());
    EXPECT_EQ(form->Top(), place.y());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Спектр 1.0.0.4"));
    EXPECT_EQ(spectr::ModeName, "Мониторинг");
    EXPECT_TRUE(spectr::ControlsVisible);
    EXPECT_FALSE(spectr::Embedded);
    EXPECT_TRUE(form->MonBtn->isChecked());
    EXPECT_FALSE(form->LookBtn->isChecked());
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("Информация ->"));
    EXPECT_FALSE(shown(form->TrackBar, *form));
    EXPECT_FALSE(form->TrackBar->isEnabled());
    EXPECT_EQ(form->TrackBar->maximum(), 1);
    EXPECT_EQ(form->TrackBar->value(), 0);
    EXPECT_EQ(form->ToolBar1->geometry(), QRect(0, 0, 464, 29));
    EXPECT_EQ(form->Memo1->geometry(), QRect(0, 29, 137, 381 - 29));
    EXPECT_TRUE(form->SearchAgentTimer->enabled());
    EXPECT_EQ(form->SearchAgentTimer->interval(), 4000);
    EXPECT_FALSE(form->Timer1->enabled());
    EXPECT_EQ(form->Timer1->interval(), 50);
    EXPECT_FALSE(form->ReplayTmr->enabled());
    EXPECT_EQ(form->ReplayTmr->interval(), 500);
    EXPECT_FALSE(form->FormAgent1->CommandEnable());
    EXPECT_TRUE(form->FormAgent1->EnableMBMonitoring());
    // The designed client area 464 x 381: plot right of the memo and below the toolbar,
    // 4 pixels in from every edge (141 / 319 / 377 / 344).
    EXPECT_EQ(form->width(), 464);
    EXPECT_EQ(form->height(), 381);
    EXPECT_EQ(spectr::PlotLeft, 141);
    EXPECT_EQ(spectr::PlotWidth, 319);
    EXPECT_EQ(spectr::PlotBottom, 377);
    EXPECT_EQ(spectr::PlotHeight, 344);
}

TEST_F(WindowTest, ToolbarHoldsTheTwelveButtonsInOrderWithHintsPicturesKindsAndStates) {
    create();
    struct Row {
        const char* name;
        const char* hint; // nullptr: a divider or separator without hint
        int picture;
        bool checkable;
        bool visible;
        bool enabled;
    } const rows[] = {
        {"MonBtn", "Режим мониторинга", 4, true, true, true},
        {"LookBtn", "Режим просмотра лог-файлов", 3, true, true, true},
        {"ToolButton2", nullptr, -1, false, true, true},
        {"OpenFileBtn", "Открыть лог-файл", 2, false, false, true},
        {"PlayBtn", "Проиграть лог-файл", 5, false, false, false},
        {"LinkPropBtn", "Параметры связи", 14, false, true, false},
        {"LinkStartBtn", "Запустить опрос устройства", 5, false, true, false},
        {"LinkStopBtn", "Оствновить опрос устройства", 6, false, true, false},
        {"MonDiv", nullptr, -1, false, true, true},
        {"RecBtn", "Включить запись в лог-файл", 24, false, true, false},
        {"PauseBtn", "Пауза записи в лог-файл", 23, true, true, false},
        {"StopBtn", "Остановить запись в лог-файл", 25, false, true, false},
    };
    const auto items = form->ToolbarItems();
    ASSERT_EQ(items.size(), std::size(rows));
    int x = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        QWidget* w = items[i];
        EXPECT_EQ(w->objectName(), QString::fromLatin1(rows[i].name));
        EXPECT_EQ(form->ImageIndex(w), rows[i].picture);
        EXPECT_EQ(shown(w, *form), rows[i].visible);
        EXPECT_EQ(w->isEnabled(), rows[i].enabled);
        if (auto* b = qobject_cast<QToolButton*>(w)) {
            ASSERT_NE(rows[i].hint, nullptr);
            EXPECT_EQ(b->toolTip(), QString::fromUtf8(rows[i].hint));
            EXPECT_EQ(b->isCheckable(), rows[i].checkable);
            EXPECT_EQ(b->width(), 23);
        } else {
            EXPECT_EQ(rows[i].hint, nullptr);
            EXPECT_EQ(w->width(), 8);
        }
        // Left to right in this order; hidden ones take no room.
        if (rows[i].visible) {
            EXPECT_EQ(w->x(), x);
            x += w->width();
        }
    }
    EXPECT_TRUE(form->ToolBar1->toolTip().isEmpty());
}

TEST_F(WindowTest, ImageListHasTwentySixPicturesAndTheUsedOnesAreDistinct) {
    spectr::ToolbarIcons list;
    const int used[] = {2, 3, 4, 5, 6, 14, 23, 24, 25};
    for (int i = 0; i < spectr::ToolbarIcons::Count; ++i) {
        EXPECT_EQ(list.Picture(i).size(), QSize(16, 16));
        EXPECT_FALSE(list.Picture(i).toImage().allGray() && list.Picture(i).toImage().pixel(8, 8) == 0) << i;
    }
    for (int a : used)
        for (int b : used)
            if (a < b) {
                EXPECT_NE(spectr::ToolbarIcons::Draw(a), spectr::ToolbarIcons::Draw(b)) << a << " " << b;
            }
    // Spot checks of what the pictures show: the red dot is red in its middle, the black
    // square black, the play triangle green, the folder yellow.
    const auto at = [](int i, int x, int y) { return QColor(spectr::ToolbarIcons::Draw(i).pixel(x, y)); };
    EXPECT_GT(at(24, 8, 8).red(), 200);
    EXPECT_LT(at(24, 8, 8).green(), 60);
    EXPECT_EQ(at(25, 8, 8), QColor(Qt::black));
    EXPECT_GT(at(5, 7, 8).green(), 150);
    EXPECT_LT(at(5, 7, 8).red(), 100);
    EXPECT_GT(at(2, 8, 10).red(), 200);
    EXPECT_GT(at(2, 8, 10).green(), 180);
    EXPECT_LT(at(2, 8, 10).blue(), 150);
}

TEST_F(WindowTest, ClosingWithoutIniWritesTheTenKeysOfMainAndCom) {
    create();
    form->close();
    ASSERT_TRUE(QFileInfo::exists(iniPath()));
    spectr::IniFile ini(iniPath().toStdString());
    EXPECT_EQ(ini.readString("Main", "Mode", "?"), "Мониторинг");
    EXPECT_EQ(ini.readInteger("Main", "f_width", -1), 472);
    EXPECT_EQ(ini.readInteger("Main", "f_height", -1), 413);
    EXPECT_EQ(ini.readInteger("Main", "f_width_h", -1), 472);
    EXPECT_EQ(ini.readInteger("Main", "f_height_h", -1), 413);
    EXPECT_EQ(ini.readInteger("Main", "ControlsVisible", -1), 1);
    // No agent answered: the link keys get what a registration would have used.
    EXPECT_EQ(ini.readInteger("COM", "COM", -1), 1);
    EXPECT_EQ(ini.readInteger("COM", "BaudRate", -1), 9600);
    EXPECT_EQ(ini.readInteger("COM", "NetAddr", -1), 36);
    EXPECT_EQ(ini.readInteger("COM", "Enabled", -1), 0);
    EXPECT_EQ(ini.readInteger("Forms", "LinkForm_w", -1), -1);
}

TEST_F(WindowTest, StoredViewingModeOpensInViewingModeWithTrackBar) {
    writeIni("[Main]\nMode=Просмотр\n");
    create();
    EXPECT_EQ(spectr::ModeName, "Просмотр");
    EXPECT_TRUE(form->LookBtn->isChecked());
    EXPECT_FALSE(form->MonBtn->isChecked());
    EXPECT_TRUE(shown(form->OpenFileBtn, *form));
    EXPECT_TRUE(shown(form->PlayBtn, *form));
    EXPECT_TRUE(shown(form->TrackBar, *form));
    for (QWidget* w : {(QWidget*)form->LinkPropBtn, (QWidget*)form->LinkStartBtn, (QWidget*)form->LinkStopBtn,
                       form->MonDiv, (QWidget*)form->RecBtn, (QWidget*)form->PauseBtn, (QWidget*)form->StopBtn})
        EXPECT_FALSE(shown(w, *form)) << w->objectName().toStdString();
    // The memo ends above the track bar; the plot's base line 4 pixels above it.
    EXPECT_EQ(form->Memo1->geometry(), QRect(0, 29, 137, 381 - 29 - 23));
    EXPECT_EQ(spectr::PlotBottom, 381 - 23 - 4);
}

TEST_F(WindowTest, ModeTextInOtherCaseStaysMonitoringAndIsWrittenBack) {
    writeIni("[Main]\nMode=просмотр\n");
    create();
    EXPECT_TRUE(form->MonBtn->isChecked());
    EXPECT_FALSE(shown(form->TrackBar, *form));
    EXPECT_EQ(spectr::ModeName, "просмотр");
    form->UpdateMemo();
    EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("Режим - просмотр")));
    form->close();
    EXPECT_EQ(spectr::IniFile(iniPath().toStdString()).readString("Main", "Mode", ""), "просмотр");
}

TEST_F(WindowTest, StoredCompactViewOpensAtCompactSizeWithPlotOnly) {
    writeIni("[Main]\nControlsVisible=0\nf_width_h=300\nf_height_h=120\nMode=Просмотр\n");
    create();
    EXPECT_FALSE(spectr::ControlsVisible);
    EXPECT_EQ(form->Width(), 300);
    EXPECT_EQ(form->Height(), 120);
    EXPECT_FALSE(shown(form->Memo1, *form));
    EXPECT_FALSE(shown(form->ToolBar1, *form));
    EXPECT_FALSE(shown(form->TrackBar, *form));
    // Client area 292 x 88 (the designed frame taken off): plot 4 pixels in from every edge.
    EXPECT_EQ(spectr::PlotLeft, 4);
    EXPECT_EQ(spectr::PlotWidth, 284);
    EXPECT_EQ(spectr::PlotBottom, 84);
    EXPECT_EQ(spectr::PlotHeight, 80);
}

TEST_F(WindowTest, CommandLineIsAppliedUpToTheFirstParameterThatIsNotAnInteger) {
    struct Case {
        std::vector<std::string> args;
        int top, left;
        QSize size;       // window size after start
        int port;         // port set on the agent link (0: not set)
        int netAddr;
        bool embedded;
    };
    const QPoint designed = designedPlace(QGuiApplication::primaryScreen()->availableGeometry(), {500, 400});
    const Case cases[] = {
        {{"100", "50", "120", "300", "3", "17"}, 100, 50, {300, 120}, 3, 17, true},
        {{"100", "50", "120", "300", "3", "300"}, 100, 50, {300, 120}, 3, 44, true},
        // Normal starts: the stored full view (500 x 400) and the stored compact size.
        {{"100", "abc"}, 100, designed.x(), {500, 400}, 0, 36, false},
        {{"100", "50", "120", "300", "3z"}, 100, 50, {500, 400}, 0, 36, false},
        {{"", "50", "120", "300", "3", "17"}, designed.y(), designed.x(), {500, 400}, 0, 36, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + c.args.back() : "");
        writeIni("[Main]\nf_width=500\nf_height=400\nf_width_h=250\nf_height_h=150\n");
        spectr::ResetProgramState();
        spectr::commandLineArgs = c.args;
        create();
        EXPECT_EQ(form->Top(), c.top);
        EXPECT_EQ(form->Left(), c.left);
        EXPECT_EQ(QSize(form->Width(), form->Height()), c.size);
        EXPECT_EQ(form->FormAgent1->Port(), c.port);
        EXPECT_EQ(spectr::NetAddr, c.netAddr);
        EXPECT_EQ(spectr::Embedded, c.embedded);
        EXPECT_EQ(spectr::ControlsVisible, !c.embedded);
        if (!c.embedded) {
            EXPECT_EQ(spectr::CompactSize, QSize(250, 150));
        }
        QFile::remove(iniPath());
        form->close();
        // An embedded start writes nothing at close.
        EXPECT_EQ(QFileInfo::exists(iniPath()), !c.embedded);
        form.reset();
    }
}

TEST_F(WindowTest, ModeSwitchHidesAndShowsTheButtonsOfEachModeAndBlanksThePlot) {
    create();
    form->LookBtn->click();
    EXPECT_EQ(spectr::ModeName, "Просмотр");
    EXPECT_TRUE(shown(form->OpenFileBtn, *form));
    EXPECT_TRUE(shown(form->TrackBar, *form));
    EXPECT_FALSE(shown(form->LinkStartBtn, *form));
    form->MonBtn->click();
    EXPECT_EQ(spectr::ModeName, "Мониторинг");
    EXPECT_TRUE(form->MonBtn->isChecked());
    EXPECT_FALSE(form->LookBtn->isChecked());
    EXPECT_FALSE(shown(form->OpenFileBtn, *form));
    EXPECT_FALSE(shown(form->PlayBtn, *form));
    EXPECT_FALSE(shown(form->TrackBar, *form));
    EXPECT_TRUE(shown(form->RecBtn, *form));
    EXPECT_TRUE(shown(form->MonDiv, *form));
}

TEST_F(WindowTest, DoubleClickTogglesTheViewAndRestoresEachViewsSize) {
    writeIni("[Main]\nf_width_h=300\nf_height_h=120\n");
    create();
    form->SetSize(520, 430); // a resize in the full view
    QCoreApplication::processEvents();
    // A real double-click: its first click shows the frequency read-out for a second first.
    int clicksShown = 0;
    QTimer::singleShot(0, [&] {
        clicksShown = form->Hint1->VisibleCount();
        clock.advance(1000);
    });
    QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(clicksShown, 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(spectr::ControlsVisible);
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(300, 120));
    EXPECT_FALSE(shown(form->Memo1, *form));
    EXPECT_EQ(spectr::PlotLeft, 4);
    form->FormDblClick();
    EXPECT_TRUE(spectr::ControlsVisible);
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(520, 430));
    EXPECT_TRUE(shown(form->Memo1, *form));
    EXPECT_TRUE(shown(form->ToolBar1, *form));
    EXPECT_EQ(spectr::PlotLeft, 141);
}

TEST_F(WindowTest, DoubleClickInViewingModeHidesTheTrackBarAndBringsItBack) {
    writeIni("[Main]\nMode=Просмотр\n");
    create();
    form->FormDblClick();
    EXPECT_FALSE(shown(form->TrackBar, *form));
    form->FormDblClick();
    EXPECT_TRUE(shown(form->TrackBar, *form));
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(472, 413));
}

TEST_F(WindowTest, ClosingInCompactViewStoresBothViewsSizes) {
    writeIni("[Main]\nf_width_h=300\nf_height_h=120\n");
    create();
    form->FormDblClick();
    form->SetSize(320, 140);
    form->close();
    spectr::IniFile ini(iniPath().toStdString());
    EXPECT_EQ(ini.readInteger("Main", "f_width_h", 0), 320);
    EXPECT_EQ(ini.readInteger("Main", "f_height_h", 0), 140);
    EXPECT_EQ(ini.readInteger("Main", "f_width", 0), 472);
    EXPECT_EQ(ini.readInteger("Main", "f_height", 0), 413);
    EXPECT_EQ(ini.readInteger("Main", "ControlsVisible", -1), 0);
}

TEST_F(WindowTest, SettingsThatCannotBeWrittenAtCloseAreReportedAndTheWindowStillCloses) {
    QDir(dir.path()).mkdir(QStringLiteral("spectr.ini")); // a directory where the file should be
    create();
    form->close();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 1);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Unable to write to "))) << boxes[0].text.toStdString();
}

// Link values come from the agent or from the file at registration; a session in which no
// agent ever answered has nothing better than what the file holds.
TEST_F(WindowTest, ClosingWhenNoAgentEverAnsweredKeepsTheStoredLinkValues) {
    writeIni("[COM]\nCOM=7\nBaudRate=19200\nNetAddr=17\nEnabled=1\n");
    agent->answerRegistration = false;
    create();
    run(5000);
    ASSERT_EQ(spectr::AgentWindow, 0u);
    form->close();
    spectr::IniFile ini(iniPath().toStdString());
    EXPECT_EQ(ini.readInteger("COM", "COM", -1), 7);
    EXPECT_EQ(ini.readInteger("COM", "BaudRate", -1), 19200);
    EXPECT_EQ(ini.readInteger("COM", "NetAddr", -1), 17);
    EXPECT_EQ(ini.readInteger("COM", "Enabled", -1), 1);
    EXPECT_EQ(ini.readString("Main", "Mode", "?"), "Мониторинг"); // the rest is written as always
}

TEST_F(WindowTest, ClosingAfterAnAgentAnsweredWritesTheLinkAsItIs) {
    writeIni("[COM]\nCOM=7\nBaudRate=19200\nNetAddr=17\nEnabled=1\n");
    create();
    run(1000);
    ASSERT_NE(spectr::AgentWindow, 0u);
    form->LinkStopBtnClick(form->LinkStopBtn);
    form->close();
    spectr::IniFile ini(iniPath().toStdString());
    EXPECT_EQ(ini.readInteger("COM", "COM", -1), 7);
    EXPECT_EQ(ini.readInteger("COM", "BaudRate", -1), 19200);
    EXPECT_EQ(ini.readInteger("COM", "NetAddr", -1), 17);
    EXPECT_EQ(ini.readInteger("COM", "Enabled", -1), 0);
}

// The stored automatic start is the user's: a run that never started nor stopped the link (one
// that opened in the viewing mode and stayed there) writes back what it found.
TEST_F(WindowTest, ARunThatNeverStartedNorStoppedTheLinkKeepsTheStoredAutomaticStart) {
    const struct Case {
        const char* what;
        std::function<void(TForm1&)> act;
        int enabled;
    } cases[] = {
        {"viewing only", [](TForm1&) {}, 1},
        {"started", [](TForm1& f) { f.MonBtn->click(); f.LinkStartBtnClick(f.LinkStartBtn); }, 1},
        {"started, stopped",
         [](TForm1& f) {
             f.MonBtn->click();
             f.LinkStartBtnClick(f.LinkStartBtn);
             f.LinkStopBtnClick(f.LinkStopBtn);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.reset();
        spectr::ResetProgramState();
        writeIni("[Main]\nMode=Просмотр\n[COM]\nEnabled=1\n");
        create();
        run(1000);
        ASSERT_EQ(spectr::AgentWindow, agent->handle());
        ASSERT_FALSE(form->FormAgent1->CommandEnable()); // a registration in the viewing mode starts nothing
        c.act(*form);
        form->close();
        EXPECT_EQ(spectr::IniFile(iniPath().toStdString()).readInteger("COM", "Enabled", -1), c.enabled);
    }
}

// A window restored at a size its screen cannot hold beside the designed place moves so that
// the whole of it lies on the screen, in either view; the size stays as stored.
TEST_F(WindowTest, ARestoredWindowLiesWhollyOnItsScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize wide(screen.width() - 8, 400);
    const QSize tall(480, screen.height() - 10);
    const QSize compact(screen.width() - 100, 120);
    const struct Case {
        std::string ini;
        QSize size;
    } cases[] = {
        {"[Main]\nf_width=" + std::to_string(wide.width()) + "\nf_height=400\n", wide},
        {"[Main]\nf_width=480\nf_height=" + std::to_string(tall.height()) + "\n", tall},
        {"[Main]\nControlsVisible=0\nf_width_h=" + std::to_string(compact.width()) + "\nf_height_h=120\n", compact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        form.reset();
        spectr::ResetProgramState();
        writeIni(c.ini);
        create();
        const QRect window(form->Left(), form->Top(), form->Width(), form->Height());
        EXPECT_EQ(window.size(), c.size);
        EXPECT_TRUE(screen.contains(window)) << window.x() << "," << window.y();
        // Moved no further than needed.
        EXPECT_TRUE(window.left() == 366 || window.right() == screen.right()) << window.x();
        EXPECT_TRUE(window.top() == 205 || window.bottom() == screen.bottom()) << window.y();
    }
}

// The embedded panel takes the size its host asks for (height before width), bound only to a
// client area of at least one pixel and to the screen.
TEST_F(WindowTest, TheEmbeddedPanelTakesExactlyTheSizeItsHostGives) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct Case {
        const char* height;
        const char* width;
        QSize size; // Width x Height
    } cases[] = {
        {"40", "70", {70, 40}},
        {"120", "300", {300, 120}},
        {"33", "9", {spectr::kDesignFrameWidth + 1, spectr::kDesignFrameHeight + 1}}, // a client of 1 x 1
        {"0", "-4", {spectr::kDesignFrameWidth + 1, spectr::kDesignFrameHeight + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.height) + " " + c.width);
        form.reset();
        spectr::ResetProgramState();
        spectr::commandLineArgs = {"100", "50", c.height, c.width, "1", "36"};
        create();
        ASSERT_TRUE(spectr::Embedded);
        EXPECT_EQ(QSize(form->Width(), form->Height()), c.size);
        EXPECT_GE(form->width(), 1);
        EXPECT_GE(form->height(), 1);
        EXPECT_TRUE(screen.contains(QRect(form->Left(), form->Top(), form->Width(), form->Height())));
    }
}

// Sizes and places from spectr.ini or the command line are kept usable: no window larger than
// the screen's free area (a huge one meant an enormous surface), none below its smallest usable
// size (a negative one gave a window that could not be seen or closed), and a place given on
// the command line moved so that the whole window lies on the screen.
TEST_F(WindowTest, SizesAndPlacesFromOutsideAreKeptOnTheScreenAndUsable) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(screen.width(), 472);
    ASSERT_GE(screen.height(), 413);
    const struct Case {
        const char* ini;
        std::vector<std::string> args;
        QSize size;
        QPoint place;  // Left, Top
    } cases[] = {
        {"[Main]\nf_width=-2147483648\nf_height=-5\n", {}, spectr::kMinFullWindow, {366, 205}},
        {"[Main]\nf_width=100000\nf_height=2147483647\n", {}, screen.size(), screen.topLeft()},
        {"[Main]\nControlsVisible=0\nf_width_h=0\nf_height_h=-1\n", {}, spectr::kMinCompactWindow, {366, 205}},
        {"[Main]\nf_width=500\nf_height=400\n", {}, {500, 400}, designedPlace(screen, {500, 400})},
        // Command line: top, left, compact height, compact width, port, address.
        {"", {"-5000", "99999", "-3", "2147483647", "1", "36"},
         {screen.width(), spectr::kDesignFrameHeight + 1}, {screen.left(), screen.top()}},
        {"", {"2147483647", "-2147483648", "120", "300", "1", "36"}, {300, 120},
         {screen.left(), screen.bottom() + 1 - 120}},
        {"", {"100", "50", "120", "300", "3", "17"}, {300, 120}, {50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + (c.args.empty() ? "" : c.args[0] + " " + c.args[1]));
        form.reset();
        QFile::remove(iniPath());
        writeIni(c.ini);
        spectr::ResetProgramState();
        spectr::commandLineArgs = c.args;
        create();
        EXPECT_EQ(QSize(form->Width(), form->Height()), c.size);
        EXPECT_EQ(QPoint(form->Left(), form->Top()), c.place);
        EXPECT_EQ(form->Surface().size(), form->size());
        if (!spectr::Embedded) { // the embedded panel may be as small as its host asks
            EXPECT_GT(spectr::PlotWidth, 0);
            EXPECT_GT(spectr::PlotHeight, 0);
        }
    }
    // The raw setter, taken to the bottom of the 32-bit range, makes an empty window, not a
    // huge one (the frame taken off must not overflow).
    form->SetSize(INT_MIN, INT_MIN);
    EXPECT_LE(form->width(), 1);
    EXPECT_LE(form->height(), 1);
}

// SIGTERM, SIGINT and SIGHUP reach the window through the event loop, and closing it then does
// what the close box does: the recording's file closed, the settings written.
TEST_F(WindowTest, TerminationSignalsCloseTheWindowAsTheCloseBoxDoes) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        form.reset();
        spectr::ResetProgramState();
        QFile::remove(iniPath());
        startPolling();
        saveAnswer = dir.filePath(QStringLiteral("signal.vy2"));
        form->RecBtn->click();
        run(1000);
        ASSERT_TRUE(spectr::Recording);
        std::vector<int> received;
        {
            spectr::TerminationSignals termination([&](int s) {
                received.push_back(s);
                form->close();
            });
            ASSERT_EQ(::raise(sig), 0);
            EXPECT_TRUE(received.empty()); // nothing runs inside the signal handler
            for (int i = 0; i < 100 && received.empty(); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(received, std::vector<int>{sig});
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(spectr::Recording);
        EXPECT_FALSE(spectr::LogFile);
        EXPECT_EQ(QFileInfo(*saveAnswer).size(), 880);
        EXPECT_EQ(spectr::IniFile(iniPath().toStdString()).readInteger("COM", "Enabled", -1), 1);
    }
}
