// The run-time window: modal runs, the hand-over of settings and handlers, ClientBox going into
// the window and back, live setters, and destruction. Each run is driven by a zero-time timer
// that acts on the open window and ends the run.
#include "speedform/SpeedForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace speedform;

namespace {

// Tests how TSpeedForm moves its ClientBox and controls into a run-time window and back. Each test
// builds a Form: a shown 500x400 owner holding a sizeable panel with an Ok button at (10, 10).
// RunModal queues a zero-delay callback that runs inside ShowModal's loop, inspects the open
// window and ends the run. Once ShowModal returns, the tests check the result, that ClientBox and
// the button are back in the panel, that WindowForm is null and that InModalLoop is false. Other
// tests build a window with CreateWindowForm without a run, or delete the panel, and then flush
// DeferredDelete so a QPointer shows whether the window was released.
struct Form {
    std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
    TSpeedForm* panel;
    QPushButton* button;
    Form() {
        owner->resize(500, 400);
        owner->show();
        panel = new TSpeedForm(owner.get());
        panel->SetBorderStyle(bsSizeable);
        button = new QPushButton(QStringLiteral("Ok"), panel);
        button->setGeometry(10, 10, 49, 17);
    }
};

// Runs `during` inside the modal run of `panel`, then `ShowModal`'s result is returned.
int RunModal(TSpeedForm* panel, std::function<void(TCustomForm*)> during) {
    // The timer's context is the panel, so Qt drops the callback if the panel is gone before it
    // fires. WindowForm() is read when the timer fires, inside the modal loop, not when it is
    // queued.
    QTimer::singleShot(0, panel, [panel, during] { during(panel->WindowForm()); });
    // ShowModal blocks in its own event loop, and the queued timer fires from within that loop.
    return panel->ShowModal();
}

} // namespace

TEST(SpeedFormWindow, WindowClientSizeFollowsThePanelAndThePanelFollowsTheWindow) {
    Form f;
    QSize clientDuringRun;
    QWidget* buttonWindow = nullptr;
    bool modal = false;
    const int result = RunModal(f.panel, [&](TCustomForm* w) {
        ASSERT_NE(w, nullptr);
        clientDuringRun = QSize(w->ClientWidth(), w->ClientHeight());
        buttonWindow = f.button->window();
        modal = f.panel->InModalLoop() && w->isModal() && w->isVisible();
        // The new window size is checked against ClientBox at once, which shows that ClientBox
        // tracks the window's client area while the run lasts.
        w->resize(250, 180);
        EXPECT_EQ(f.panel->ClientBox()->size(), QSize(250, 180)); // fills the window
        f.panel->Close();
    });
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(clientDuringRun, QSize(192, 123)); // (200 - 8) x (150 - 27)
    // During the run the button's top-level widget is the run-time window, because ClientBox has
    // been moved into it.
    EXPECT_NE(buttonWindow, f.owner.get());
    EXPECT_TRUE(modal);
    // The panel takes the window's final client size plus the frame margins: 250 + 8 = 258 wide
    // and 180 + 27 = 207 high.
    EXPECT_EQ(f.panel->Width(), 258);
    EXPECT_EQ(f.panel->Height(), 207);
    EXPECT_EQ(f.panel->ClientBox()->parentWidget(), f.panel);
    // ClientBox comes back inset by the frame: 4 at the left (half of 8) and 23 at the top (27
    // less a 4-pixel bottom edge).
    EXPECT_EQ(f.panel->ClientBox()->geometry(), QRect(4, 23, 250, 180));
    EXPECT_EQ(f.button->window(), f.owner.get());
    EXPECT_EQ(f.button->pos(), QPoint(10, 10));
    EXPECT_EQ(f.panel->WindowForm(), nullptr);
    EXPECT_FALSE(f.panel->InModalLoop());

    // The next run opens at the size the last one closed at.
    QSize second;
    // The result is ignored here. Only the reopened client size matters, and the close box ends
    // the run.
    RunModal(f.panel, [&](TCustomForm* w) {
        second = QSize(w->ClientWidth(), w->ClientHeight());
        w->close();
    });
    EXPECT_EQ(second, QSize(250, 180));
}

TEST(SpeedFormWindow, EveryWayOfEndingTheRunGivesItsResultAndBringsClientBoxBack) {
    struct Case {
        const char* name;
        std::function<void(TSpeedForm*, TCustomForm*)> end;
        int result;
    };
    // Both close paths give mrCancel. A modal result set on the panel or on the window ends the
    // run with that value, and the arbitrary 7 shows that any value reaches the panel's
    // ModalResult.
    const Case cases[] = {
        {"close box", [](TSpeedForm*, TCustomForm* w) { w->close(); }, mrCancel},
        {"Close", [](TSpeedForm* p, TCustomForm*) { p->Close(); }, mrCancel},
        {"SetModalResult", [](TSpeedForm* p, TCustomForm*) { p->SetModalResult(mrOk); }, mrOk},
        {"window's modal result", [](TSpeedForm*, TCustomForm* w) { w->SetModalResult(7); }, 7},
    };
    for (const Case& c : cases) {
        // A fresh Form for each case keeps one case's end state from carrying into the next.
        Form f;
        const int result = RunModal(f.panel, [&](TCustomForm* w) { c.end(f.panel, w); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(f.panel->ModalResult(), c.result) << c.name;
        EXPECT_EQ(f.panel->ClientBox()->parentWidget(), f.panel) << c.name;
        EXPECT_EQ(f.button->parentWidget(), f.panel->ClientBox()) << c.name;
        EXPECT_EQ(f.panel->WindowForm(), nullptr) << c.name;
    }
}

TEST(SpeedFormWindow, CloseAndSetModalResultWithoutAWindowOnlyTouchThePanel) {
    Form f;
    // With no window, Close leaves ModalResult at 0; it does not set mrCancel.
    f.panel->Close();
    EXPECT_EQ(f.panel->ModalResult(), 0);
    f.panel->SetModalResult(mrOk);
    EXPECT_EQ(f.panel->ModalResult(), mrOk);
    EXPECT_EQ(f.panel->WindowForm(), nullptr);

    // A built window that was never run is hidden and released by Close.
    f.panel->CreateWindowForm();
    QPointer<TCustomForm> w = f.panel->WindowForm();
    ASSERT_TRUE(w);
    EXPECT_EQ(f.panel->ClientBox()->parentWidget(), w.data());
    f.panel->Close();
    EXPECT_EQ(f.panel->WindowForm(), nullptr);
    EXPECT_EQ(f.panel->ClientBox()->parentWidget(), f.panel);
    // The window is released with deleteLater. Flushing deferred deletes here is what makes the
    // QPointer null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(SpeedFormWindow, HandlersCopiedFromThePanelSeeTheWindowAsSender) {
    Form f;
    std::vector<std::pair<std::string, QObject*>> calls;
    // Each recorder stores its name and the sender. The name is a string literal, so the captured
    // pointer stays valid.
    auto note = [&](const char* name) { return [&calls, name](QObject* s) { calls.emplace_back(name, s); }; };
    f.panel->OnShow = note("show");
    f.panel->OnHide = note("hide");
    f.panel->OnResize = note("resize");
    f.panel->OnPaint = note("paint");
    f.panel->OnCreate = note("create");
    int queries = 0;
    f.panel->OnCloseQuery = [&](QObject* s, bool& canClose) {
        calls.emplace_back("closequery", s);
        // The first query sets canClose to false (queries becomes 1) and the second sets it to
        // true, so exactly one close attempt is refused.
        canClose = ++queries > 1; // the first attempt is refused
    };
    f.panel->OnClose = [&](QObject* s, TCloseAction& a) {
        calls.emplace_back("close", s);
        EXPECT_EQ(a, caHide);
    };
    QPointer<TCustomForm> window;
    bool stillOpen = false;
    RunModal(f.panel, [&](TCustomForm* w) {
        window = w;
        w->resize(300, 200);
        // A refused close runs OnCloseQuery but neither OnClose nor OnHide, so the window stays
        // shown.
        w->close(); // refused by the close query: the run goes on
        // The second close is queued on the window's own timer, so it runs in the same still-open
        // run after the refusal.
        QTimer::singleShot(0, w, [&, w] {
            stillOpen = w->isVisible() && f.panel->InModalLoop();
            w->close();
        });
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_FALSE(calls.empty());
    std::vector<std::string> names;
    for (const auto& [name, sender] : calls) {
        EXPECT_EQ(sender, window.data()) << name; // the window, not the panel
        // Paint and resize are left out of the order check; only their sender is checked.
        if (name != "paint" && name != "resize") names.push_back(name);
    }
    // The handlers fire in this order: show once, one query per close attempt, then close with the
    // default caHide, then hide.
    EXPECT_EQ(names, (std::vector<std::string>{"show", "closequery", "closequery", "close", "hide"}));
    EXPECT_EQ(queries, 2);
}

TEST(SpeedFormWindow, LiveSettersReachTheOpenWindowWhileCaptionColorAndFontDoNot) {
    Form f;
    f.panel->SetCaption(QStringLiteral("Настройки"));
    QString caption, helpFile;
    QColor color;
    QFont font;
    bool iconSet = false, closeOnly = false, onTaskBar = false;
    TPosition position{};
    TAlign align{};
    TAnchors anchors{};
    RunModal(f.panel, [&](TCustomForm* w) {
        // The values before the change are kept so the later reads can tell whether the setters
        // reached the window.
        const QColor colorBefore = w->Color();
        const QFont fontBefore = w->font();
        f.panel->SetCaption(QStringLiteral("changed"));
        f.panel->SetColor(Qt::red);
        QFont big = f.panel->font();
        big.setPointSize(30);
        f.panel->SetFont(big);
        caption = w->Caption();
        // An unchanged colour is stored as an invalid QColor, and an unchanged font as a default
        // QFont, which is what the checks below expect.
        color = w->Color() == colorBefore ? QColor() : w->Color();
        font = w->font() == fontBefore ? QFont() : w->font();

        QPixmap pm(16, 16);
        pm.fill(Qt::blue);
        f.panel->SetIcon(QIcon(pm));
        f.panel->SetHelpFile(QStringLiteral("spectr.hlp"));
        f.panel->SetBorderIcons(biSystemMenu);
        f.panel->SetPosition(poDesigned);
        f.panel->SetAlign(alClient);
        f.panel->SetAnchors(akLeft | akTop | akRight | akBottom);
        f.panel->SetShowOnTaskBar(true);
        // WindowForm is read again to show that these setters changed the same open window rather
        // than a rebuilt one.
        TCustomForm* now = f.panel->WindowForm(); // the same window, still open
        iconSet = !now->Icon().isNull();
        helpFile = now->HelpFile();
        const Qt::WindowFlags fl = now->windowFlags();
        // With only biSystemMenu, the window must have a close button and neither a maximize nor a
        // minimize button.
        closeOnly = (fl & Qt::WindowCloseButtonHint) && !(fl & Qt::WindowMaximizeButtonHint) &&
                    !(fl & Qt::WindowMinimizeButtonHint);
        position = now->Position();
        align = now->Align();
        anchors = now->Anchors();
        // Turning on ShowOnTaskBar during the run makes the open window a top-level Qt::Window
        // while it stays visible.
        onTaskBar = static_cast<TTaskBarForm*>(now)->ShowOnTaskBar() &&
                    (fl & Qt::WindowType_Mask) == Qt::Window && now->isVisible();
        f.panel->Close();
    });
    // The caption keeps the value copied when the window was built; the change made during the run
    // does not reach it.
    EXPECT_EQ(caption, QStringLiteral("Настройки"));
    EXPECT_FALSE(color.isValid());
    EXPECT_EQ(font, QFont());
    EXPECT_TRUE(iconSet);
    EXPECT_EQ(helpFile, QStringLiteral("spectr.hlp"));
    EXPECT_TRUE(closeOnly);
    EXPECT_EQ(position, poDesigned);
    EXPECT_EQ(align, alClient);
    EXPECT_EQ(anchors, akLeft | akTop | akRight | akBottom);
    EXPECT_TRUE(onTaskBar);
}

TEST(SpeedFormWindow, SettingsCopiedAtCreationTakeTheirQtEffect) {
    Form f;
    f.panel->SetStayOnTop(true);
    f.panel->SetBorderStyle(bsDialog);
    f.panel->SetCaption(QStringLiteral("Настройки"));
    // With all-zero constraints, the fixed size expected below comes from the dialog border style
    // alone.
    f.panel->SetConstraints({0, 0, 0, 0});
    f.panel->SetKeyPreview(true);
    f.panel->SetPixelsPerInch(120);
    f.panel->SetColor(QColor(1, 2, 3));
    f.panel->CreateWindowForm();
    TCustomForm* w = f.panel->WindowForm();
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ((w->windowFlags() & Qt::WindowType_Mask), Qt::Dialog); // no task-bar entry of its own
    EXPECT_EQ(w->minimumSize(), w->maximumSize());                  // a dialog frame is fixed
    // The window's size is the panel's client area, the same 192x123 seen in the first run.
    EXPECT_EQ(w->size(), QSize(192, 123));
    EXPECT_EQ(w->Caption(), QStringLiteral("Настройки"));
    EXPECT_TRUE(w->KeyPreview());
    EXPECT_EQ(w->PixelsPerInch(), 120);
    EXPECT_EQ(w->Color(), QColor(1, 2, 3));
    EXPECT_EQ(w->BorderStyle(), bsDialog);
    // Close releases the window that never ran, so the next ShowModal builds a new one from the
    // changed settings.
    f.panel->Close();

    // Sizeable frame: the constraints limit the window; poScreenCenter centres it.
    f.panel->SetBorderStyle(bsSizeable);
    // The order is minimum width and height, then maximum width and height, as the checks on mn
    // and mx show.
    f.panel->SetConstraints({100, 50, 400, 300});
    QSize mn, mx;
    QRect placed;
    RunModal(f.panel, [&](TCustomForm* w) {
        mn = w->minimumSize();
        mx = w->maximumSize();
        placed = w->frameGeometry();
        w->close();
    });
    EXPECT_EQ(mn, QSize(100, 50));
    EXPECT_EQ(mx, QSize(400, 300));
    // Centred: equal margins left and right, top and bottom (within a pixel of rounding).
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is left() + width() - 1 on both rectangles, so equal margins give a
    // difference of 0, with 1 allowed for rounding.
    EXPECT_LE(std::abs((placed.left() - screen.left()) - (screen.right() - placed.right())), 1);
    EXPECT_LE(std::abs((placed.top() - screen.top()) - (screen.bottom() - placed.bottom())), 1);
}

TEST(SpeedFormWindow, WindowStartsFocusedOnActiveControlAndPreviewsKeys) {
    Form f;
    auto* first = new QLineEdit(f.panel);
    auto* second = new QLineEdit(f.panel);
    second->move(0, 30);
    // Focus should start on the second edit even though the first one comes earlier.
    f.panel->SetActiveControl(second);
    f.panel->SetKeyPreview(true);
    QObject* keySender = nullptr;
    f.panel->OnKeyDown = [&](QObject* s, int& key, Qt::KeyboardModifiers) {
        keySender = s;
        // Setting the key to 0 in a previewing handler stops the control from receiving it.
        if (key == Qt::Key_X) key = 0; // swallowed before the control sees it
    };
    QWidget* focused = nullptr;
    QString text;
    RunModal(f.panel, [&](TCustomForm* w) {
        focused = w->focusWidget();
        // Keys are sent only once the window is active within the wait timeout. Otherwise the text
        // check below fails.
        if (QTest::qWaitForWindowActive(w)) {
            QTest::keyClick(second, Qt::Key_A);
            QTest::keyClick(second, Qt::Key_X);
        }
        text = second->text();
        f.panel->Close();
    });
    EXPECT_EQ(focused, second);
    // Only the A key reaches the edit; the X key is swallowed by the preview handler.
    EXPECT_EQ(text, QStringLiteral("a"));
    EXPECT_NE(keySender, nullptr);
    // The key handler is called with the window as sender, not the panel.
    EXPECT_NE(keySender, f.panel);
    EXPECT_EQ(first->text(), QString());
}

TEST(SpeedFormWindow, ReenteredShowModalReturnsAtOnce) {
    Form f;
    int inner = 0, modalResultDuring = 0;
    const int outer = RunModal(f.panel, [&](TCustomForm* w) {
        // A nested ShowModal returns -1 at once and sets ModalResult to -1. It opens no second
        // loop and keeps the same window.
        inner = f.panel->ShowModal();
        modalResultDuring = f.panel->ModalResult();
        EXPECT_EQ(f.panel->WindowForm(), w);
        w->SetModalResult(mrOk);
    });
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(modalResultDuring, -1);
    // The window's mrOk ends the outer run and overwrites the -1 left by the nested call.
    EXPECT_EQ(outer, mrOk);
    EXPECT_EQ(f.panel->ModalResult(), mrOk);
}

TEST(SpeedFormWindow, ExceptionInsideTheRunStillBringsClientBoxBack) {
    struct Case {
        const char* name;
        std::function<void(TSpeedForm*)> arm;
        std::function<void(TCustomForm*)> during;
    };
    // Every armed handler throws the same error, so the catch can tell it apart from any other
    // exception.
    const auto boom = [] { throw std::runtime_error("boom"); };
    const Case cases[] = {
        {"OnShow", [&](TSpeedForm* p) { p->OnShow = [&](QObject*) { boom(); }; }, [](TCustomForm*) {}},
        {"OnResize", [&](TSpeedForm* p) { p->OnResize = [&](QObject*) { boom(); }; },
         [](TCustomForm* w) { w->resize(300, 300); }},
        {"OnCloseQuery", [&](TSpeedForm* p) { p->OnCloseQuery = [&](QObject*, bool&) { boom(); }; },
         [](TCustomForm* w) { w->close(); }},
        {"OnHide", [&](TSpeedForm* p) { p->OnHide = [&](QObject*) { boom(); }; },
         [](TCustomForm* w) { w->close(); }},
    };
    for (const Case& c : cases) {
        Form f;
        c.arm(f.panel);
        bool threw = false;
        try {
            RunModal(f.panel, [&](TCustomForm* w) {
                // The callback can fire when no window is open, after a throw ended the run before
                // the loop reached it.
                if (!w) return; // the run already ended
                c.during(w);
                // Should the handler not end the run, this timer would.
                QTimer::singleShot(0, w, [w] { w->SetModalResult(mrOk); });
            });
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "boom";
        }
        EXPECT_TRUE(threw) << c.name;
        EXPECT_FALSE(f.panel->InModalLoop()) << c.name;
        EXPECT_EQ(f.panel->WindowForm(), nullptr) << c.name;
        EXPECT_EQ(f.panel->ClientBox()->parentWidget(), f.panel) << c.name;
        EXPECT_EQ(f.button->parentWidget(), f.panel->ClientBox()) << c.name;

        // The panel works normally afterwards.
        f.panel->OnShow = nullptr;
        f.panel->OnResize = nullptr;
        f.panel->OnCloseQuery = nullptr;
        f.panel->OnHide = nullptr;
        EXPECT_EQ(RunModal(f.panel, [](TCustomForm* w) { w->SetModalResult(mrOk); }), mrOk) << c.name;
        QCoreApplication::processEvents(); // pending timers of the failed run
    }
}

TEST(SpeedFormWindow, DeletingThePanelFromInsideItsRunIsSafe) {
    {
        // deleteLater waits until the run is over.
        Form f;
        QPointer<TSpeedForm> p = f.panel;
        const int result = RunModal(f.panel, [&](TCustomForm* w) {
            // The deferred delete that is flushed inside the run must not destroy the panel. The
            // checks below show it survives until the flush after ShowModal returns.
            f.panel->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            w->close();
        });
        EXPECT_EQ(result, mrCancel);
        ASSERT_FALSE(p.isNull());
        EXPECT_EQ(p->ClientBox()->parentWidget(), p.data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(p.isNull());
    }
    {
        // A direct delete ends the run; ShowModal returns without touching the dead panel and
        // the window goes with ClientBox and its controls.
        Form f;
        QPointer<QPushButton> button = f.button;
        QPointer<TCustomForm> window;
        int hides = 0;
        f.panel->OnHide = [&](QObject*) { ++hides; };
        TSpeedForm* doomed = f.panel;
        const int result = RunModal(doomed, [&](TCustomForm* w) {
            window = w;
            // Deleting the panel inside its run ends the run with mrCancel and runs OnHide exactly
            // once. The window and the button are released later, through deferred delete.
            delete f.panel;
        });
        EXPECT_EQ(result, mrCancel);
        EXPECT_EQ(hides, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(button.isNull());
    }
}

TEST(SpeedFormWindow, DestroyingThePanelHidesAWindowShownWithoutAModalRun) {
    Form f;
    f.panel->CreateWindowForm();
    QPointer<TCustomForm> w = f.panel->WindowForm();
    w->show();
    ASSERT_TRUE(w->isVisible());
    // Deleting the panel hides a window shown outside a modal run at once and releases it later,
    // so the QPointer stays valid until deferred deletes are flushed.
    delete f.panel;
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(SpeedFormWindow, ShowOnTaskBarChoosesAWindowOfItsOwnOrADialogOfTheOwner) {
    for (bool onTaskBar : {false, true}) {
        Form f;
        f.panel->SetShowOnTaskBar(onTaskBar);
        bool ok = false;
        RunModal(f.panel, [&](TCustomForm* w) {
            const bool ownWindow = (w->windowFlags() & Qt::WindowType_Mask) == Qt::Window;
            // windowHandle() can be null before a native window exists, so the transient parent is
            // only read when there is a handle.
            const QWindow* transient = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
            // On the task bar the form is its own top-level window with no transient parent.
            // Otherwise it is not a Qt::Window and is transient to the owner's native window.
            ok = onTaskBar ? ownWindow && !transient
                           : !ownWindow && transient == f.owner->windowHandle();
            w->close();
        });
        EXPECT_TRUE(ok) << onTaskBar;
    }
}
