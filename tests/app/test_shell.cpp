// Agent discovery, the frequency read-out and its hint, the hint look, and the central
// error display.
#include "WindowFixture.h"

#include "app/AgentBus.h"
#include "app/Application.h"
#include "app/AgentDiscovery.h"
#include "app/EllipseHint.h"
#include "app/Translations.h"

#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QFrame>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSlider>

#include <stdexcept>

// DirUp drops the last path part but keeps a trailing separator when the input had one, so
// "C:\Tools\Spectr\" gives "C:\Tools\", and a bare root "C:\" or a one-part "Spectr\" gives just
// the separator; an empty path stays empty. AgentCandidates lists two places in order: the agent
// beside the program, then an "Agent" folder beside the program's own folder, so
// "C:\Tools\Spectr\" yields "C:\Tools\Agent\Vyagent.exe" second.
TEST(DirUp, ParentOfADirectoryPathKeepsATrailingSeparator) {
    struct Row {
        const char* path;
        const char* up;
    } const rows[] = {
        {"C:\\Tools\\Spectr\\", "C:\\Tools\\"}, {"C:\\Spectr\\", "C:\\"}, {"C:\\", "\\"},
        {"C:\\Tools\\Spectr", "C:\\Tools"},     {"Spectr\\", "\\"},       {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(spectr::DirUp(QString::fromLatin1(r.path), QLatin1Char('\\')), QString::fromLatin1(r.up)) << r.path;
    EXPECT_EQ(spectr::AgentCandidates(QStringLiteral("C:\\Tools\\Spectr\\"), QLatin1Char('\\'), QStringLiteral("Vyagent.exe")),
              (QStringList{QStringLiteral("C:\\Tools\\Spectr\\Vyagent.exe"), QStringLiteral("C:\\Tools\\Agent\\Vyagent.exe")}));
    // A path with a blank must come through whole, since the program folder may hold one.
    EXPECT_EQ(spectr::AgentCandidates(QStringLiteral("/opt/my tools/spectr/"), QLatin1Char('/'), QStringLiteral("vyagent")),
              (QStringList{QStringLiteral("/opt/my tools/spectr/vyagent"), QStringLiteral("/opt/my tools/Agent/vyagent")}));
}

// An agent we start must end with us: it gets VYAGENT_EXIT_WHEN_UNUSED=30 on top of our own
// environment, and (outside Windows) a log file in the user's state folder; nothing else changes.
TEST(AgentStart, TheAgentGetsExitWhenUnusedAndALogFileOnTopOfOurEnvironment) {
    // A hand-built environment rather than the system's keeps the key counts below exact.
    QProcessEnvironment base;
    base.insert(QStringLiteral("HOME"), QStringLiteral("/home/engineer"));
    // A value already set to 0 must be overridden with 30, not kept.
    base.insert(QStringLiteral("VYAGENT_EXIT_WHEN_UNUSED"), QStringLiteral("0"));
    QProcessEnvironment env = spectr::AgentProcessEnvironment(base);
    EXPECT_EQ(env.value(QStringLiteral("VYAGENT_EXIT_WHEN_UNUSED")), QStringLiteral("30"));
    EXPECT_EQ(env.value(QStringLiteral("HOME")), QStringLiteral("/home/engineer"));
#ifndef _WIN32
    EXPECT_EQ(env.value(QStringLiteral("VYAGENT_LOG_FILE")), QStringLiteral("/home/engineer/.local/state/spectr/vyagent.log"));
    // HOME, the exit key and the log file: nothing else is added.
    EXPECT_EQ(env.keys().size(), 3);
    const struct {
        const char* stateHome;
        const char* log;
    } cases[] = {
        {"/var/tmp/st", "/var/tmp/st/spectr/vyagent.log"},
        {"relative/st", "/home/engineer/.local/state/spectr/vyagent.log"},  // not absolute: ignored
        {"", "/home/engineer/.local/state/spectr/vyagent.log"},
    };
    // Each case starts from a fresh copy of base, so one case's XDG_STATE_HOME never reaches the
    // next.
    for (const auto& c : cases) {
        QProcessEnvironment b = base;
        b.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromLatin1(c.stateHome));
        EXPECT_EQ(spectr::AgentProcessEnvironment(b).value(QStringLiteral("VYAGENT_LOG_FILE")), QString::fromLatin1(c.log))
            << c.stateHome;
    }
    // A log file of the user's own choice stays.
    base.insert(QStringLiteral("VYAGENT_LOG_FILE"), QStringLiteral("/tmp/mine.log"));
    EXPECT_EQ(spectr::AgentProcessEnvironment(base).value(QStringLiteral("VYAGENT_LOG_FILE")), QStringLiteral("/tmp/mine.log"));
#else
    // On Windows no log file key is added, leaving HOME and the exit key.
    EXPECT_EQ(env.keys().size(), 2);
#endif
}

// The program's guarded bus must pass on whether the bus knows senders: without it the agent
// link would take registration answers from anyone on the session bus.
TEST(AgentStart, GuardedBusPassesOnWhetherTheBusKnowsSenders) {
    platform::InProcBus inner;
    // The bus is wrapped while it still knows senders, so the later false reading shows that the
    // guard asks the inner bus on each call and does not keep the value it saw at construction.
    spectr::GuardedBus guarded(inner);
    EXPECT_TRUE(guarded.knowsSenders());
    inner.setSenderKnown(false);
    EXPECT_FALSE(guarded.knowsSenders());
}

class Discovery : public WindowTest {
protected:
    // Registration answers are switched off so that the search timer goes on and has to start an
    // agent from disk.
    void SetUp() override {
        WindowTest::SetUp();
        agent->answerRegistration = false;
        // Program in a directory whose path holds a blank, beside a sibling "Agent".
        QDir(dir.path()).mkpath(QStringLiteral("my tools/spectr"));
        QDir(dir.path()).mkpath(QStringLiteral("my tools/Agent"));
        spectr::ProgramDir = dir.filePath(QStringLiteral("my tools/spectr"));
    }
    // Writes a shell script that, when run, creates "started-by-spectr" beside itself; "$0" is
    // quoted so the blank in "my tools" survives, and the owner execute bit is added so it can be
    // started.
    QString place(const QString& rel) {
        const QString path = dir.filePath(rel);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n: > \"$(dirname \"$0\")/started-by-spectr\"\n");
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
        return path;
    }
};

TEST_F(Discovery, StartsTheAgentNextToTheProgramFirstThenTheSiblingAgentDirectory) {
    const QString sibling = place(QStringLiteral("my tools/Agent/vyagent"));
    const QString next = place(QStringLiteral("my tools/spectr/vyagent"));
    create();
    // The search timer ticks every 4000 ms: nothing is started at 3990 ms, and the candidate
    // beside the program is started at 4000 ms even though the sibling exists too.
    run(3990);
    EXPECT_TRUE(started.empty());
    run(10);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], next);
    EXPECT_FALSE(form->SearchAgentTimer->enabled());
    // Two more intervals pass without a second start, because the timer was switched off after the
    // first one.
    run(8000); // once per run
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(boxes.empty());

    // With the first candidate gone and a fresh window, the first tick falls back to the sibling
    // Agent folder.
    QFile::remove(next);
    form.reset();
    started.clear();
    create();
    run(4000);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], sibling);
}

TEST_F(Discovery, RealStartRunsTheExecutableDetachedByItsFullPath) {
    const QString next = place(QStringLiteral("my tools/spectr/vyagent"));
    spectr::StartAgentProcess = programStarter(); // the program's own, not the fixture's double
    create();
    run(4000);
    const QString marker = dir.filePath(QStringLiteral("my tools/spectr/started-by-spectr"));
    // The agent runs detached, so the marker its script writes is polled for up to ten seconds
    // instead of being checked once.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
}

TEST_F(Discovery, NoAgentAnywhereShowsTheMessageOnceAndViewingStillWorks) {
    create();
    // No executable is placed anywhere; the message must come once over several ticks, and its
    // kind is 0.
    run(10000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 0);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Агент не найден. Приложение будет работать только в режиме просмотра."));
    EXPECT_FALSE(form->LinkStartBtn->isEnabled());
    form->LookBtn->click();
    EXPECT_EQ(spectr::ModeName, "Просмотр");
    // An agent started by hand later still answers the repeated broadcast.
    agent->answerRegistration = true;
    // Within a second of the agent answering, the link start button is enabled, so the broadcast
    // keeps being repeated after the message.
    run(1000);
    EXPECT_TRUE(form->LinkStartBtn->isEnabled());
}

TEST_F(Discovery, AnAgentThatRegistersBeforeTheTickStopsTheSearch) {
    place(QStringLiteral("my tools/spectr/vyagent"));
    agent->answerRegistration = true;
    create();
    run(5000);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(boxes.empty());
}

// Plot 141 / 319 (client 464 x 381), MaxFreq 1000.
TEST_F(WindowTest, ClickShowsTheFrequencyUnderThePointerForOneSecondBelowRight) {
    create();
    // The outer size 472 x 413 gives the designed client area 464 x 381 and a plot at left 141,
    // width 319. The expected texts fit (x − 141) × 1000 / 319: x = 300 gives 159 / 319 × 1000 =
    // 498.433. A pointer left of the plot reads 0, and x = 470 reads past MaxFreq at 1031.348 with
    // no upper clamp.
    form->SetSize(472, 413);
    QCoreApplication::processEvents();
    spectr::MaxFreq = 1000;
    struct Row {
        int x;
        const char* text;
    } const rows[] = {{300, "498.433 Гц"}, {100, "0.000 Гц"}, {470, "1031.348 Гц"}};
    for (const Row& r : rows) {
        QTest::mouseMove(form.get(), QPoint(r.x, 200));
        QCoreApplication::processEvents();
        form->FormMouseMove(r.x, 200);
        int seenDuring = -1;
        // FormClick waits while the read-out shows, so this zero-delay timer runs inside that
        // wait: it counts the visible hint, then moves the virtual clock on one second to end the
        // display.
        QTimer::singleShot(0, [&] {
            seenDuring = form->Hint1->VisibleCount();
            clock.advance(1000);
        });
        form->FormClick();
        EXPECT_EQ(seenDuring, 1);
        EXPECT_EQ(form->Hint1->VisibleCount(), 0);
        EXPECT_EQ(form->Hint1->LastText(), QString::fromUtf8(r.text));
        EXPECT_GE(form->Hint1->LastGeometry().left(), spectr::MouseX);
        EXPECT_GE(form->Hint1->LastGeometry().top(), spectr::MouseY);
    }
}

TEST_F(WindowTest, ReadOutUsesTheLocaleDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    create();
    form->SetSize(472, 413);
    QCoreApplication::processEvents();
    spectr::MaxFreq = 1000;
    form->FormMouseMove(300, 200);
    QTimer::singleShot(0, [&] { clock.advance(1000); });
    form->FormClick();
    EXPECT_EQ(form->Hint1->LastText(), QStringLiteral("498,433 Гц"));
}

TEST_F(WindowTest, ToolbarHintsTakeTheShapedLookOverThePlotAndTheStandardOneOverTheToolbar) {
    create();
    // A synthetic mouse move tells the window which widget is under the pointer, and that is what
    // switches the shaped hint on or off.
    auto hover = [&](QWidget* w) {
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    };
    // A ToolTip help event sent straight to MonBtn stands in for the pointer resting on the
    // button.
    auto tip = [&] {
        QHelpEvent help(QEvent::ToolTip, QPoint(3, 3), form->MonBtn->mapToGlobal(QPoint(3, 3)));
        QCoreApplication::sendEvent(form->MonBtn, &help);
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(form->Hint1->Enabled); // shaped from the start
    tip();
    EXPECT_EQ(form->Hint1->VisibleCount(), 1);
    EXPECT_EQ(form->Hint1->LastText(), QStringLiteral("Режим мониторинга"));

    hover(form->ToolBar1);
    EXPECT_FALSE(form->Hint1->Enabled);
    tip();
    EXPECT_EQ(form->Hint1->VisibleCount(), 0);

    hover(form.get());
    EXPECT_TRUE(form->Hint1->Enabled);
    hover(form->Memo1->viewport());
    EXPECT_FALSE(form->Hint1->Enabled);
    hover(form.get());
    hover(form->TrackBar);
    EXPECT_FALSE(form->Hint1->Enabled);
}

namespace {
// Throws from event() on a user event, so the exception leaves an event handler inside the event
// loop.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("'12G4' is not a valid integer value.");
        return QObject::event(e);
    }
};
} // namespace

TEST_F(WindowTest, AnExceptionThatEscapesAHandlerIsShownAndTheProgramGoesOn) {
    Thrower t;
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 1);
    EXPECT_EQ(boxes[0].title, QStringLiteral("spectr"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("'12G4' is not a valid integer value."));

    // A timer tick on the virtual clock is guarded too.
    create();
    run(1000);
    form->FormAgent1->ClearCommands();
    // A cycle command with text "24XY" is put on the link and commands are enabled; the following
    // ticks are expected to raise at least one more error box while the window stays open.
    agentlink::TCycleCommand bad;
    bad.Text = "24XY";
    form->FormAgent1->AddCommand(bad);
    form->FormAgent1->SetCommandEnable(true);
    run(1000);
    EXPECT_GE(boxes.size(), 2u);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(WindowTest, WithoutASessionBusTheToolStartsSaysWhyAndViewingWorks) {
    // The bus address points at a socket that does not exist and is cleared at once, so no other
    // test sees it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/spectr-test-bus");
    spectr::AgentBus transport = spectr::ConnectAgentBus();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Even a failed connection returns a bus object, along with a problem text for the message.
    ASSERT_TRUE(transport.bus);
    EXPECT_FALSE(transport.problem.isEmpty());
    EXPECT_TRUE(spectr::NoAgentBusMessage(transport.problem).contains(QStringLiteral("только в режиме просмотра")));
    spectr::TForm1 window(*transport.bus, clock);
    clock.advance(3000); // the agent link broadcasts into the void; nothing fails
    window.LookBtn->click();
    EXPECT_EQ(spectr::ModeName, "Просмотр");
    EXPECT_TRUE(window.OpenFileBtn->isVisibleTo(&window));
    EXPECT_TRUE(boxes.empty());
}

// Qt's own dialogs and buttons speak the interface's language: Russian beside a Russian window
// (Debian's qt6-translations-l10n), Qt's English for English.
TEST(QtTranslations, RussianInterfaceGetsQtsRussianTexts) {
    QCoreApplication& app = *QCoreApplication::instance();
    ASSERT_EQ(spectr::InterfaceLanguage().language(), QLocale::Russian);
    // For English no translator is installed, so the call returns nullptr.
    EXPECT_EQ(spectr::InstallQtTranslations(app, QLocale(QLocale::English)), nullptr);
    QTranslator* ru = spectr::InstallQtTranslations(app, spectr::InterfaceLanguage());
    ASSERT_NE(ru, nullptr) << "Qt's Russian translations are missing (qt6-translations-l10n)";
    QMessageBox box(QMessageBox::Critical, QStringLiteral("spectr"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    const QString cancel = box.button(QMessageBox::Cancel)->text();
    // The translator is removed and freed before the checks, so the box built after it shows Qt's
    // English text again.
    QCoreApplication::removeTranslator(ru);
    delete ru;
    EXPECT_EQ(cancel, QStringLiteral("Отмена"));
    EXPECT_EQ(QMessageBox(QMessageBox::Critical, QString(), QString(), QMessageBox::Cancel)
                  .button(QMessageBox::Cancel)->text(),
              QStringLiteral("Cancel")); // removed again: the other tests see Qt's English
}
