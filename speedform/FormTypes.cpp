/*
 * Maps Qt mouse, wheel, key and context-menu events onto the FormEvents handlers, with the given
 * object as Sender. The return value tells the caller whether a handler consumed the event, so the
 * caller can stop Qt's own dispatch.
 */
#include "speedform/FormTypes.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace speedform {

bool RaiseControlEvent(const FormEvents& ev, QObject* sender, QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint();
        // Mouse button and move cases always return false, so the widget still gets its normal
        // mouse handling.
        if (ev.OnMouseDown) ev.OnMouseDown(sender, m->button(), m->modifiers(), p.x(), p.y());
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint();
        if (ev.OnMouseUp) ev.OnMouseUp(sender, m->button(), m->modifiers(), p.x(), p.y());
        // A click is a left press and release over the same control.
        auto* w = qobject_cast<QWidget*>(sender);
        // Only the release point is tested against the sender's rectangle. For example, a release
        // at (-3, 5) fires OnMouseUp but not OnClick.
        if (ev.OnClick && m->button() == Qt::LeftButton && w && w->rect().contains(p)) ev.OnClick(sender);
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint();
        // Only left double clicks fire OnDblClick, and they fire it before OnMouseDown.
        if (ev.OnDblClick && m->button() == Qt::LeftButton) ev.OnDblClick(sender);
        if (ev.OnMouseDown) ev.OnMouseDown(sender, m->button(), m->modifiers(), p.x(), p.y());
        return false;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint();
        if (ev.OnMouseMove) ev.OnMouseMove(sender, m->modifiers(), p.x(), p.y());
        return false;
    }
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        const int delta = w->angleDelta().y();
        const QPoint at = w->globalPosition().toPoint();
        bool handled = false;
        if (ev.OnMouseWheel) ev.OnMouseWheel(sender, w->modifiers(), delta, at, handled);
        // OnMouseWheel can mark the event handled and so skip the directional handlers. A delta of
        // +120 goes to OnMouseWheelUp and -120 to OnMouseWheelDown. A zero vertical delta, as from
        // a purely horizontal scroll, fires neither.
        if (!handled) {
            if (delta < 0 && ev.OnMouseWheelDown) ev.OnMouseWheelDown(sender, w->modifiers(), at, handled);
            if (delta > 0 && ev.OnMouseWheelUp) ev.OnMouseWheelUp(sender, w->modifiers(), at, handled);
        }
        return handled;
    }
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        int key = k->key();
        if (ev.OnKeyDown) ev.OnKeyDown(sender, key, k->modifiers());
        // Key is a local copy: a handler that sets it to 0 consumes the event and skips
        // OnKeyPress, but the QKeyEvent itself is unchanged.
        if (key == 0) return true;
        bool swallowed = false;
        if (ev.OnKeyPress) {
            // A key with empty text, such as a lone modifier, fires no OnKeyPress. Each character
            // a handler sets to null marks the key as swallowed.
            for (QChar c : k->text()) {
                ev.OnKeyPress(sender, c);
                if (c.isNull()) swallowed = true;
            }
        }
        return swallowed;
    }
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        int key = k->key();
        if (ev.OnKeyUp) ev.OnKeyUp(sender, key, k->modifiers());
        return key == 0;
    }
    case QEvent::ContextMenu: {
        auto* c = static_cast<QContextMenuEvent*>(e);
        bool handled = false;
        if (ev.OnContextPopup) ev.OnContextPopup(sender, c->pos(), handled);
        return handled;
    }
    default:
        return false;
    }
}

} // namespace speedform
