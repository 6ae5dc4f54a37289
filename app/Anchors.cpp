/*
 * Computes and applies anchored geometry. Anchor stores each control's geometry and its parent's
 * size as a rule and makes this object the parent's event filter. On each resize of that parent,
 * eventFilter calls Apply, which recomputes every rule of that parent through AnchoredRect. The
 * result depends on the size change since the rule was taken.
 */
#include "app/Anchors.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace spectr {

namespace {

// One axis: start and length of the control for a parent that grew by `delta`.
std::pair<int, int> Axis(int start, int length, int delta, bool nearEdge, bool farEdge) {
    if (nearEdge && farEdge)
        return {start, std::max(0, length + delta)};
    if (farEdge)
        return {start + delta, length};
    if (nearEdge)
        return {start, length};
    // With neither edge anchored the control moves by half the change, and integer division rounds
    // toward zero: a delta of 15 moves it by 7, a delta of -15 by -7.
    return {start + delta / 2, length};
}

} // namespace

QRect AnchoredRect(const QRect& base, const QSize& baseParent, const QSize& parent, speedform::TAnchors anchors) {
    using namespace speedform;
    const auto [x, w] = Axis(base.x(), base.width(), parent.width() - baseParent.width(),
                             (anchors & akLeft) != 0, (anchors & akRight) != 0);
    const auto [y, h] = Axis(base.y(), base.height(), parent.height() - baseParent.height(),
                             (anchors & akTop) != 0, (anchors & akBottom) != 0);
    return QRect(x, y, w, h);
}

void AnchorLayout::Anchor(QWidget* control, speedform::TAnchors anchors) {
    QWidget* parent = control->parentWidget();
    if (!parent)
        return;
    for (Rule& r : rules_)
        if (r.control == control) {
            r = Rule{control, parent, control->geometry(), parent->size(), anchors};
            return;
        }
    rules_.push_back(Rule{control, parent, control->geometry(), parent->size(), anchors});
    // Removing the filter before installing it leaves the parent with this filter once, however
    // many of its controls are anchored.
    parent->removeEventFilter(this); // installed once per parent
    parent->installEventFilter(this);
}

void AnchorLayout::Reanchor(QWidget* control) {
    for (Rule& r : rules_)
        if (r.control == control)
            Anchor(control, r.anchors);
}

void AnchorLayout::Apply(QWidget* parent) {
    for (const Rule& r : rules_)
        if (r.control && r.parent == parent && r.control->parentWidget() == parent)
            r.control->setGeometry(AnchoredRect(r.base, r.baseParent, parent->size(), r.anchors));
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Resize && watched->isWidgetType())
        Apply(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, e);
}

} // namespace spectr
