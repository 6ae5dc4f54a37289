#pragma once
// Hint1: pop-up hints in an ellipse, placed below and to the right of a point.
//
// While Enabled is true the toolbar's ordinary hints are drawn in this look (the window
// routes their tool-tip events here); while it is false Qt's standard tool tip shows them.
// ShowTimed shows a text for a number of milliseconds, keeping the event loop running
// meanwhile, and returns when the time is over; it works whatever Enabled is.

#include "platform/Timer.h"

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace spectr {

// One hint window: an ellipse with the text in its middle.
class EllipseHintWindow : public QWidget {
public:
    EllipseHintWindow(const QString& text, const QFont& font);
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

class EllipseHint : public QObject {
public:
    EllipseHint(platform::TimerService& timers, QObject* parent = nullptr);
    ~EllipseHint() override;

    bool Enabled = true;
    QFont Font;

    // Timed show at screen point `at`; returns after `ms` milliseconds of the timer service
    // (earlier if the application is quitting).
    void ShowTimed(const QString& text, QPoint at, int ms);

    // An ordinary hint in this look at screen point `at`; stays until HideHint.
    void ShowHint(const QString& text, QPoint at);
    void HideHint();

    // Hint windows on screen right now (timed and ordinary), innermost last.
    int VisibleCount() const;
    QString LastText() const { return lastText_; }
    QRect LastGeometry() const { return lastGeometry_; }

private:
    EllipseHintWindow* place(const QString& text, QPoint at);

    platform::TimerService& timers_;
    QPointer<EllipseHintWindow> ordinary_;
    int timedOpen_ = 0;
    QString lastText_;
    QRect lastGeometry_;
};

} // namespace spectr
