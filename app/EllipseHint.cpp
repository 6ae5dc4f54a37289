/*
 * Shows hint text in a frameless, elliptic tooltip window. place creates a window sized to the
 * text, moves it beside a point and records its text and geometry. ShowHint keeps one ordinary
 * window in a guarded pointer and replaces it on each call. ShowTimed waits in a local event loop
 * until a timer from the injected service fires or the application quits, then deletes its window.
 * VisibleCount adds the open timed windows to the ordinary one.
 */
#include "app/EllipseHint.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace spectr {

namespace {
const QColor kInfoBk(255, 255, 225);   // clInfoBk
const QColor kInfoText(0, 0, 0);       // clInfoText
} // namespace

EllipseHintWindow::EllipseHintWindow(const QString& text, const QFont& font)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), text_(text) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(font);
    const QFontMetrics fm(font);
    // An ellipse holds a centred text rectangle when its axes are about sqrt(2) times the
    // text's size; a little padding on top of that.
    const int w = static_cast<int>(fm.horizontalAdvance(text_) * 1.42) + 16;
    const int h = static_cast<int>(fm.height() * 1.42) + 12;
    resize(w, h);
    // The elliptic mask leaves the corners outside the ellipse out of the window, for drawing and
    // for mouse input.
    setMask(QRegion(rect(), QRegion::Ellipse));
}

void EllipseHintWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInfoText, 1));
    p.setBrush(kInfoBk);
    // The half-pixel inset keeps the antialiased 1-pixel outline inside the masked area.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(kInfoText);
    p.drawText(rect(), Qt::AlignCenter, text_);
}

EllipseHint::EllipseHint(platform::TimerService& timers, QObject* parent)
    : QObject(parent), Font(QStringLiteral("MS Sans Serif"), 8), timers_(timers) {}

EllipseHint::~EllipseHint() { HideHint(); }

EllipseHintWindow* EllipseHint::place(const QString& text, QPoint at) {
    auto* w = new EllipseHintWindow(text, Font);
    // Below and to the right of the point, clear of the pointer.
    w->move(at + QPoint(8, 12));
    w->show();
    lastText_ = text;
    lastGeometry_ = w->geometry();
    return w;
}

void EllipseHint::ShowTimed(const QString& text, QPoint at, int ms) {
    EllipseHintWindow* w = place(text, at);
    ++timedOpen_;
    QEventLoop loop;
    auto timer = timers_.createTimer();
    bool over = false;
    timer->setInterval(ms);
    timer->setOnTimer([&] {
        over = true;
        timer->setEnabled(false);
        loop.quit();
    });
    timer->setEnabled(true);
    // Quitting the application also ends the wait, so a timed hint does not hold back shutdown.
    const auto quitting = QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    // The loop is skipped if the handler has already run, because a quit issued before exec would
    // not end a loop started afterwards.
    if (!over)
        loop.exec();
    QObject::disconnect(quitting);
    // The timer is destroyed before the function returns, so no later tick can reach the loop and
    // flag, which go out of scope.
    timer.reset();
    --timedOpen_;
    delete w;
}

void EllipseHint::ShowHint(const QString& text, QPoint at) {
    HideHint();
    ordinary_ = place(text, at);
}

void EllipseHint::HideHint() {
    // Deleting through the QPointer also nulls it, so VisibleCount no longer counts the window.
    if (ordinary_)
        delete ordinary_.data();
}

int EllipseHint::VisibleCount() const { return timedOpen_ + (ordinary_ ? 1 : 0); }

} // namespace spectr
