// The panel on its form: fields after construction, children, parent rule, bounds, style,
// hit test, painting and user messages.
#include "speedform/SpeedForm.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace speedform;

namespace {

// An owner form holding one panel, as the main window holds its settings panel.
struct Form {
    std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
    TSpeedForm* panel;
    Form() {
        owner->resize(500, 400);
        panel = new TSpeedForm(owner.get());
    }
};

void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(SpeedFormPanel, ConstructionGivesTheDocumentedState) {
    Form f;
    TSpeedForm& p = *f.panel;
    EXPECT_EQ(p.Width(), 200);
    EXPECT_EQ(p.Height(), 150);
    EXPECT_EQ(p.size(), QSize(200, 150));
    EXPECT_EQ(p.Style(), dsWindow);
    EXPECT_FALSE(p.Visible());
    EXPECT_TRUE(p.isHidden());
    EXPECT_TRUE(p.BoundsEnabled());
    EXPECT_FALSE(p.CaptionActive());
    EXPECT_EQ(p.ModalResult(), 0);
    EXPECT_EQ(p.WindowForm(), nullptr);
    EXPECT_FALSE(p.InModalLoop());
    EXPECT_EQ(p.ClientBox()->parentWidget(), &p);
    EXPECT_EQ(p.ClientBox()->geometry(), QRect(4, 23, 192, 123));
    EXPECT_TRUE(p.ClientBox()->AcceptsControls());
    EXPECT_TRUE(p.AutoScroll());
    EXPECT_EQ(p.ActiveControl(), nullptr);
    EXPECT_EQ(p.BorderIcons(), biSystemMenu | biMinimize | biMaximize);
    EXPECT_EQ(p.BorderStyle(), bsDialog);
    EXPECT_EQ(p.Position(), poScreenCenter);
    EXPECT_EQ(p.WindowState(), wsNormal);
    EXPECT_EQ(p.Anchors(), akLeft | akTop);
    EXPECT_EQ(p.Align(), alNone);
    EXPECT_EQ(p.DefaultMonitor(), dmActiveForm);
    EXPECT_EQ(p.PrintScale(), poProportional);
    EXPECT_EQ(p.PixelsPerInch(), 96);
    EXPECT_TRUE(p.Scaled());
    EXPECT_FALSE(p.KeyPreview());
    EXPECT_FALSE(p.StayOnTop());
    EXPECT_FALSE(p.ShowOnTaskBar());
    EXPECT_TRUE(p.TabStop());
    EXPECT_TRUE(p.Icon().isNull());
    EXPECT_TRUE(p.HelpFile().isEmpty());
    EXPECT_EQ(p.Owner(), f.owner.get());
    EXPECT_EQ(p.parentWidget(), f.owner.get());
    // ClientWidth/ClientHeight are the right and bottom edges of the client rectangle.
    EXPECT_EQ(p.ClientWidth(), 196);
    EXPECT_EQ(p.ClientHeight(), 146);
}

TEST(SpeedFormPanel, ControlGivenThePanelAsParentLandsInClientBoxWithItsPosition) {
    Form f;
    TSpeedForm* p = f.panel;

    // Created with the panel as parent, placed afterwards.
    auto* made = new QPushButton(QStringLiteral("Ok"), p);
    made->setGeometry(142, 99, 49, 17);
    // Placed first, then given the panel as parent.
    auto* moved = new QLineEdit;
    moved->move(7, 9);
    moved->setParent(p);
    // A container keeps its own children.
    auto* group = new QGroupBox(p);
    group->move(2, 1);
    auto* inner = new QLineEdit(group);
    inner->move(102, 64);

    for (QWidget* w : std::vector<QWidget*>{made, moved, group}) EXPECT_EQ(w->parentWidget(), p->ClientBox());
    EXPECT_EQ(made->geometry(), QRect(142, 99, 49, 17));
    EXPECT_EQ(moved->pos(), QPoint(7, 9));
    EXPECT_EQ(group->pos(), QPoint(2, 1));
    EXPECT_EQ(inner->parentWidget(), group);
    EXPECT_EQ(inner->pos(), QPoint(102, 64));
    // The panel has no child but ClientBox.
    EXPECT_EQ(p->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly),
              QList<QWidget*>{p->ClientBox()});
    EXPECT_EQ(p->ClientBox()->Controls(), (QList<QWidget*>{made, moved, group}));
    QList<QWidget*> stored;
    p->GetChildren([&](QWidget* w) { stored.push_back(w); });
    EXPECT_EQ(stored, (QList<QWidget*>{made, moved, group}));

    // A control shown before it was moved in shows with the panel like any other.
    f.owner->show();
    p->SetVisible(true);
    EXPECT_TRUE(made->isVisible());

    // Taking a control out again is an ordinary parent change.
    moved->setParent(nullptr);
    EXPECT_EQ(p->ClientBox()->Controls(), (QList<QWidget*>{made, group}));
    delete moved;
}

TEST(SpeedFormPanel, ContainerOfTheOwnerFormAsParentPutsThePanelOnTheFormAtTheSameScreenPosition) {
    Form f;
    auto* container = new QFrame(f.owner.get());
    container->setGeometry(30, 40, 300, 200);
    auto* sibling = new QPushButton(f.owner.get());

    f.panel->SetWidth(180);
    f.panel->move(10, 5); // in the container's coordinates once it is the given parent
    f.panel->SetParent(container);
    EXPECT_EQ(f.panel->parentWidget(), f.owner.get());
    EXPECT_EQ(f.panel->geometry(), QRect(40, 45, 180, 150));
    EXPECT_TRUE(f.panel->BoundsEnabled());

    // A plain QWidget::setParent gets the same treatment.
    f.panel->move(1, 2);
    f.panel->setParent(container);
    EXPECT_EQ(f.panel->parentWidget(), f.owner.get());
    EXPECT_EQ(f.panel->pos(), QPoint(31, 42));

    // Moving the panel raises it above controls created after it.
    sibling->raise();
    f.panel->SetBounds(50, 60, 180, 150);
    EXPECT_EQ(f.owner->children().last(), f.panel);
}

TEST(SpeedFormPanel, OwnerThatIsNotAFormLeavesTheGivenParent) {
    QWidget form;
    auto* ownerControl = new QFrame(&form);
    auto* container = new QFrame(&form);
    container->move(30, 40);
    auto* p = new TSpeedForm(ownerControl);
    EXPECT_EQ(p->parentWidget(), ownerControl);
    p->move(10, 5);
    p->SetParent(container);
    EXPECT_EQ(p->parentWidget(), container);
    EXPECT_EQ(p->pos(), QPoint(10, 5));
}

TEST(SpeedFormPanel, BoundsAreIgnoredWithoutAParent) {
    Form f;
    std::unique_ptr<TSpeedForm> held(f.panel);
    f.panel->SetParent(nullptr);
    EXPECT_FALSE(f.panel->BoundsEnabled());
    f.panel->SetWidth(300);
    f.panel->SetHeight(250);
    f.panel->SetBounds(5, 6, 320, 240);
    EXPECT_EQ(f.panel->Width(), 200);
    EXPECT_EQ(f.panel->Height(), 150);
    EXPECT_EQ(f.panel->ClientBox()->size(), QSize(192, 123));

    f.panel->SetParent(f.owner.get());
    held.release();
    EXPECT_TRUE(f.panel->BoundsEnabled());
    f.panel->SetWidth(300);
    EXPECT_EQ(f.panel->Width(), 300);
    EXPECT_EQ(f.panel->ClientBox()->size(), QSize(292, 123));
}

TEST(SpeedFormPanel, SizeRequestsAreRaisedTo104By28OnlyForTheWindowStyle) {
    struct Case {
        TStyle style;
        QSize asked;
        QSize width_height;
    };
    const Case cases[] = {
        {dsWindow, {50, 10}, {104, 28}},
        {dsWindow, {103, 27}, {104, 28}},
        {dsWindow, {104, 28}, {104, 28}},
        {dsWindow, {300, 20}, {300, 28}},
        {dsIcon, {50, 10}, {50, 10}},
    };
    for (const Case& c : cases) {
        Form f;
        f.panel->SetStyle(c.style);
        f.panel->SetBounds(3, 4, c.asked.width(), c.asked.height());
        EXPECT_EQ(QSize(f.panel->Width(), f.panel->Height()), c.width_height) << c.asked.width() << "x" << c.asked.height();
        EXPECT_EQ(f.panel->size(), c.width_height);
        if (c.style == dsWindow) {
            EXPECT_EQ(f.panel->ClientBox()->geometry(),
                      QRect(4, 23, c.width_height.width() - 8, c.width_height.height() - 27));
        }
    }
    // A plain resize below the limits goes through the same rule (Qt reports it once shown).
    Form f;
    f.owner->show();
    f.panel->SetVisible(true);
    f.panel->resize(20, 20);
    EXPECT_EQ(f.panel->size(), QSize(104, 28));
    EXPECT_EQ(f.panel->Width(), 104);
}

TEST(SpeedFormPanel, IconStyleParksClientBoxAndKeepsTheWindowSize) {
    Form f;
    TSpeedForm* p = f.panel;
    p->SetBounds(10, 20, 240, 160);
    p->SetStyle(dsIcon);
    EXPECT_EQ(p->size(), QSize(180, 26));
    EXPECT_EQ(p->Width(), 240);
    EXPECT_EQ(p->Height(), 160);
    EXPECT_EQ(p->ClientBox()->x(), 200);
    EXPECT_FALSE(p->ClientBox()->AcceptsControls());
    // Parked: size changes leave ClientBox alone.
    p->SetWidth(260);
    EXPECT_EQ(p->ClientBox()->size(), QSize(232, 133));
    // Visible is only stored with dsIcon.
    p->SetVisible(true);
    EXPECT_TRUE(p->isHidden());

    p->SetStyle(dsWindow);
    EXPECT_EQ(p->size(), QSize(260, 160));
    EXPECT_EQ(p->ClientBox()->pos(), QPoint(4, 23));
    EXPECT_EQ(p->ClientBox()->size(), QSize(232, 133)); // until the next bounds request
    EXPECT_FALSE(p->isHidden());
    p->SetHeight(170);
    EXPECT_EQ(p->ClientBox()->size(), QSize(252, 143));
}

TEST(SpeedFormPanel, DesignedIconPanelIsAStripWhateverSizeIsAsked) {
    Form f;
    TSpeedForm* p = f.panel;
    p->SetDesigning(true);
    p->SetStyle(dsIcon);
    EXPECT_FALSE(p->isHidden()); // a designed panel shows
    p->SetBounds(5, 6, 400, 300);
    EXPECT_EQ(p->geometry(), QRect(5, 6, 180, 26));
    EXPECT_EQ(p->Width(), 200);
    EXPECT_EQ(p->Height(), 150);
    p->SetStyle(dsWindow);
    EXPECT_EQ(p->size(), QSize(200, 150));
}

TEST(SpeedFormPanel, HitTestFollowsTheBorderCaptionAndClientZones) {
    Form f;
    f.panel->SetBounds(0, 0, 120, 60); // W = 120, H = 60; client rectangle 4, 23, 116, 56
    struct Case {
        QPoint at;
        int answer;
    };
    const Case cases[] = {
        {{0, 0}, HTTOPLEFT},       {{3, 3}, HTTOPLEFT},         {{117, 57}, HTBOTTOMRIGHT},
        {{119, 59}, HTBOTTOMRIGHT}, {{3, 57}, HTBOTTOMLEFT},     {{117, 3}, HTTOPRIGHT},
        {{3, 30}, HTLEFT},          {{117, 30}, HTRIGHT},        {{60, 3}, HTTOP},
        {{60, 57}, HTBOTTOM},       {{4, 4}, HTCAPTION},         {{116, 22}, HTCAPTION},
        {{60, 10}, HTCAPTION},      {{116, 23}, HTCLIENT},       {{116, 56}, HTCLIENT},
        {{4, 56}, HTCLIENT},        {{60, 56}, HTCLIENT},        {{60, 30}, HTCLIENT},
        // The top zone is 4 deep (the left border's width), so y = 4 at the edge is a side.
        {{3, 4}, HTLEFT},           {{117, 4}, HTRIGHT},
    };
    for (const Case& c : cases) EXPECT_EQ(f.panel->HitTest(c.at), c.answer) << c.at.x() << "," << c.at.y();

    // In design mode the caption is left to the platform; a designed strip answers client.
    f.panel->SetDesigning(true);
    EXPECT_EQ(f.panel->HitTest({60, 10}), HTCLIENT);
    EXPECT_EQ(f.panel->HitTest({0, 0}), HTTOPLEFT);
    f.panel->SetStyle(dsIcon);
    EXPECT_EQ(f.panel->HitTest({0, 0}), HTCLIENT);
}

TEST(SpeedFormPanel, CaptionDragsWithinTheParentAndCornersResize) {
    Form f;
    TSpeedForm* p = f.panel;
    f.owner->show();
    p->SetVisible(true);
    p->SetBounds(100, 100, 200, 150);

    SendMouse(p, QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseMove, {80, 30}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseButtonRelease, {80, 30}, Qt::NoButton);
    EXPECT_EQ(p->geometry(), QRect(130, 120, 200, 150));

    // The pointer is held inside the parent (500 x 400): dragging far left stops at x = 0.
    SendMouse(p, QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseMove, {-1000, 10}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseButtonRelease, {-1000, 10}, Qt::NoButton);
    EXPECT_EQ(p->pos(), QPoint(-50, 120));

    // Bottom-right corner: the size follows, down to 104 x 28.
    p->SetBounds(100, 100, 200, 150);
    SendMouse(p, QEvent::MouseButtonPress, {199, 149}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseMove, {219, 159}, Qt::LeftButton);
    EXPECT_EQ(p->geometry(), QRect(100, 100, 220, 160));
    EXPECT_EQ(p->ClientBox()->size(), QSize(212, 133));
    SendMouse(p, QEvent::MouseMove, {0, 0}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
    EXPECT_EQ(p->geometry(), QRect(100, 100, 104, 28));

    // Top-left corner: the opposite corner stays put.
    p->SetBounds(100, 100, 200, 150);
    SendMouse(p, QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseMove, {-9, 11}, Qt::LeftButton);
    SendMouse(p, QEvent::MouseButtonRelease, {-9, 11}, Qt::NoButton);
    EXPECT_EQ(p->geometry(), QRect(90, 110, 210, 140));
}

TEST(SpeedFormPanel, ControlEventsFireForThePanelButNotFromItsFrame) {
    Form f;
    TSpeedForm* p = f.panel;
    f.owner->show();
    p->SetVisible(true);
    p->SetBounds(0, 0, 120, 60);
    std::vector<QPoint> downs;
    QObject* sender = nullptr;
    p->OnMouseDown = [&](QObject* s, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        sender = s;
        downs.emplace_back(x, y);
    };
    SendMouse(p, QEvent::MouseButtonPress, {116, 40}, Qt::LeftButton); // client column x = W - 4
    SendMouse(p, QEvent::MouseButtonRelease, {116, 40}, Qt::NoButton);
    SendMouse(p, QEvent::MouseButtonPress, {60, 10}, Qt::LeftButton); // caption: a drag
    SendMouse(p, QEvent::MouseButtonRelease, {60, 10}, Qt::NoButton);
    EXPECT_EQ(downs, (std::vector<QPoint>{{116, 40}}));
    EXPECT_EQ(sender, p);

    // OnCanResize can refuse a size.
    p->OnCanResize = [](QObject*, int& w, int&, bool& allow) { allow = w <= 150; };
    p->SetWidth(140);
    p->SetWidth(200);
    EXPECT_EQ(p->Width(), 140);
}

namespace {
// Distinct colours for the roles the frame uses, so each step shows in the picture.
QPalette FramePalette() {
    QPalette pal;
    pal.setColor(QPalette::Highlight, QColor(0x10, 0x20, 0x80));       // active caption
    pal.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0x00)); // active caption text
    pal.setColor(QPalette::Mid, QColor(0x80, 0x80, 0x80));             // inactive caption
    pal.setColor(QPalette::Light, QColor(0xee, 0xee, 0xee));           // inactive caption text
    pal.setColor(QPalette::Button, QColor(0xc0, 0xc0, 0xc0));          // button face
    pal.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));            // window (light edge)
    pal.setColor(QPalette::Dark, QColor(0x40, 0x40, 0x40));            // button shadow
    pal.setColor(QPalette::Shadow, QColor(0x00, 0x00, 0x00));          // dark 3D shadow
    pal.setColor(QPalette::Window, QColor(0x00, 0x80, 0x00));
    return pal;
}
} // namespace

TEST(SpeedFormPanel, PaintsFrameAndCaptionBarPixelByPixel) {
    Form f;
    TSpeedForm* p = f.panel;
    f.owner->setPalette(FramePalette());
    p->SetBounds(10, 10, 120, 60); // W = 120, H = 60
    p->SetCaption(QStringLiteral("WWWW"));
    auto* edit = new QLineEdit(p);
    edit->setGeometry(0, 0, 50, 20);
    f.owner->show();
    p->SetVisible(true);

    const QColor face(0xc0, 0xc0, 0xc0), light(0xff, 0xff, 0xff), shadow(0x40, 0x40, 0x40), dark(0, 0, 0);
    const QColor inactiveCaption(0x80, 0x80, 0x80), activeCaption(0x10, 0x20, 0x80);
    struct Case {
        QPoint at;
        QColor colour;
    };
    const Case frame[] = {
        {{0, 0}, face},     {{118, 0}, face},    {{0, 58}, face},   // step 9: outer top-left
        {{119, 0}, dark},   {{119, 59}, dark},   {{0, 59}, dark},   // step 8: outer bottom-right
        {{1, 1}, light},    {{117, 1}, light},   {{1, 57}, light},  // step 6: inner top-left
        {{118, 1}, shadow}, {{118, 58}, shadow}, {{1, 58}, shadow}, // step 7: inner bottom-right
        {{2, 2}, face},     {{3, 30}, face},     {{116, 30}, face}, // step 5: bands
        {{117, 30}, face},  {{60, 2}, face},     {{60, 3}, face},
        {{60, 57}, face},   {{60, 22}, face},    {{4, 22}, face},
        {{4, 4}, inactiveCaption}, {{115, 21}, inactiveCaption},   {{100, 10}, inactiveCaption}, // step 2
    };
    QImage img = p->grab().toImage();
    ASSERT_EQ(img.size(), QSize(120, 60));
    for (const Case& c : frame)
        EXPECT_EQ(img.pixelColor(c.at), c.colour) << c.at.x() << "," << c.at.y() << " " << img.pixelColor(c.at).name().toStdString();

    // Step 4: the caption text is drawn in the caption text colour from x = 24 on.
    auto count = [](const QImage& im, const QColor& c) {
        int n = 0;
        for (int y = 4; y < 22; ++y)
            for (int x = 24; x < 116; ++x) n += im.pixelColor(x, y) == c;
        return n;
    };
    EXPECT_GT(count(img, QColor(0xee, 0xee, 0xee)), 10);
    EXPECT_EQ(count(img, QColor(0xff, 0xff, 0x00)), 0);

    // Focus inside the panel switches to the active caption colours.
    f.owner->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.owner.get()));
    edit->setFocus();
    EXPECT_TRUE(p->CaptionActive());
    img = p->grab().toImage();
    EXPECT_EQ(img.pixelColor(100, 10), activeCaption);
    EXPECT_EQ(img.pixelColor(4, 4), activeCaption);
    EXPECT_GT(count(img, QColor(0xff, 0xff, 0x00)), 10);
    EXPECT_EQ(img.pixelColor(0, 0), face); // the frame does not change

    edit->clearFocus();
    EXPECT_FALSE(p->CaptionActive());
    EXPECT_EQ(p->grab().toImage().pixelColor(100, 10), inactiveCaption);
}

TEST(SpeedFormPanel, UserMessagesRaiseTheirEventsWithThePanelAsSender) {
    struct Case {
        std::uint32_t msg;
        int event; // 0 send string, 1 register, 2 error, -1 none
    };
    const Case cases[] = {{1146, 0}, {1147, 1}, {1148, 2}, {1145, -1}, {1149, -1}};
    for (const Case& c : cases) {
        Form f;
        int fired[3] = {0, 0, 0};
        QObject* sender = nullptr;
        TMessage got;
        auto handler = [&](int which) {
            return [&, which](QObject* s, TMessage m) {
                ++fired[which];
                sender = s;
                got = m;
                m.Result = 99; // a copy: the message's result stays
            };
        };
        f.panel->OnSendStringMessage = handler(0);
        f.panel->OnRegisterMessage = handler(1);
        f.panel->OnErrorMessage = handler(2);
        EXPECT_EQ(f.panel->Perform(c.msg, 7, -3), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fired[i], i == c.event ? 1 : 0) << c.msg;
        if (c.event >= 0) {
            EXPECT_EQ(sender, f.panel);
            EXPECT_EQ(got.Msg, c.msg);
            EXPECT_EQ(got.WParam, 7u);
            EXPECT_EQ(got.LParam, -3);
        }
    }
    Form f; // no handlers: nothing happens
    EXPECT_EQ(f.panel->Perform(1146), 0);
}

TEST(SpeedFormPanel, ActiveControlAndWindowStateIgnoreValuesOutsideTheirRule) {
    Form f;
    auto* direct = new QLineEdit(f.panel);
    auto* group = new QGroupBox(f.panel);
    auto* nested = new QLineEdit(group);
    QLineEdit elsewhere(f.owner.get());

    f.panel->SetActiveControl(direct);
    EXPECT_EQ(f.panel->ActiveControl(), direct);
    f.panel->SetActiveControl(nested); // its parent is the group box
    EXPECT_EQ(f.panel->ActiveControl(), direct);
    f.panel->SetActiveControl(&elsewhere);
    EXPECT_EQ(f.panel->ActiveControl(), direct);
    f.panel->SetActiveControl(nullptr);
    EXPECT_EQ(f.panel->ActiveControl(), nullptr);

    f.panel->SetWindowState(wsMaximized);
    f.panel->SetWindowState(wsMinimized);
    EXPECT_EQ(f.panel->WindowState(), wsMaximized);
}
