#pragma once
// Anchors for controls placed at fixed positions: a control keeps its distance to the edges
// of its parent that it is anchored to when the parent is resized.
//
// Horizontally (vertically alike, with top and bottom):
//   left only        position and width stay;
//   right only       it moves with the right edge: left + dw;
//   left and right   it stretches: width + dw (never below 0);
//   neither          its centre moves by half the change: left + dw / 2;
// where dw is the parent's width now minus its width when the control was anchored.
//
// A control's rule is taken from its geometry and its parent's size at the moment it is
// anchored; setting a control's size by program (the link settings group box at start) is
// followed by Reanchor, so that the new distances are the ones kept from then on.

#include "speedform/FormTypes.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace spectr {

// The rectangle a control anchored by `anchors` takes in a parent of size `parent`, given its
// rectangle `base` in a parent of size `baseParent`.
QRect AnchoredRect(const QRect& base, const QSize& baseParent, const QSize& parent, speedform::TAnchors anchors);

// Keeps the anchored controls of any number of parents in place as those parents are resized.
class AnchorLayout : public QObject {
public:
    explicit AnchorLayout(QObject* owner) : QObject(owner) {}

    // Takes the control's current geometry in its current parent as its rule.
    void Anchor(QWidget* control, speedform::TAnchors anchors);
    // Takes the control's current geometry and its parent's current size as its new rule.
    void Reanchor(QWidget* control);
    // Places the anchored children of `parent` for its current size. Resize events of the
    // parent do this by themselves; a hidden parent gets its resize event only when shown.
    void Apply(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct Rule {
        QPointer<QWidget> control;
        QPointer<QWidget> parent;
        QRect base;
        QSize baseParent;
        speedform::TAnchors anchors;
    };
    std::vector<Rule> rules_;
};

} // namespace spectr
