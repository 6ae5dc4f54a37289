/*
 * Implements a Qt top-level window that takes its frame, buttons, size limits and placement from
 * stored form properties and reports window events to optional handler callbacks. Each setter
 * stores its value and then recomputes window flags, the transient parent or size limits, and
 * reapplies them at once if the window is visible. ShowModal runs a nested event loop until a
 * nonzero modal result survives the close query. While that loop runs, Guard catches handler
 * exceptions and ends the loop, and ShowModal rethrows them. An application-wide event filter
 * sends keys of this window's controls to the short-cut, help and key-preview handlers.
 * TTaskBarForm changes the flag computation and drops the transient parent so the window gets its
 * own task-bar entry.
 */
#include "speedform/CustomForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <stdexcept>

namespace speedform {

namespace {
// Passed as the first argument to OnHelp when F1 is pressed.
constexpr std::uint16_t HELP_CONTEXT = 1;

// Frames whose size is pinned with setFixedSize/setFixedWidth instead of being resizable.
bool IsFixedFrame(TFormBorderStyle s) { return s == bsSingle || s == bsDialog || s == bsToolWindow; }
} // namespace

TCustomForm::TCustomForm() : QWidget(nullptr, Qt::Dialog) {
    // Closing this window must never end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowFlags(ComputeWindowFlags());
    // Short-cuts, key preview and the hint switch act on every control of the window.
    qApp->installEventFilter(this);
}

// Destroying is emitted first, while the form is still whole. Ending a running modal loop lets
// ShowModal return; its QPointer is null by then, so it returns mrCancel.
TCustomForm::~TCustomForm() {
    emit Destroying(this);
    if (loop_) loop_->exit();
    if (OnDestroy) {
        // A destructor cannot pass the failure on; say so instead of dropping it.
        try {
            OnDestroy(this);
        } catch (const std::exception& ex) {
            qWarning("OnDestroy handler failed: %s", ex.what());
        } catch (...) {
            qWarning("OnDestroy handler failed");
        }
    }
}

// Outside a modal run, exceptions propagate to the caller. Inside one, only the first exception is
// kept, later ones are dropped, and the loop ends so ShowModal can rethrow the kept one.
template <class F> void TCustomForm::Guard(F&& f) {
    if (!inModal_) {
        f();
        return;
    }
    try {
        f();
    } catch (...) {
        if (!pendingError_) pendingError_ = std::current_exception();
        if (loop_) loop_->exit();
    }
}

// Zero only stores the value; any nonzero value also ends the nested loop so ShowModal can run the
// close query.
void TCustomForm::SetModalResult(int value) {
    modalResult_ = value;
    if (value != 0 && loop_) loop_->exit();
}

bool TCustomForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

// A refused close, or OnClose leaving caNone, resets the result to 0 so ShowModal loops again.
// caFree deletes the form only later, from the event loop, so ShowModal still finishes and then
// sees its QPointer cleared.
void TCustomForm::CloseModal() {
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        if (OnClose) OnClose(this, action);
    }
    if (action == caNone) modalResult_ = 0;
    else if (action == caFree) deleteLater();
}

// Throws if the form is already shown or running modally.
int TCustomForm::ShowModal() {
    if (isVisible() || inModal_) throw std::logic_error("Cannot make a visible window modal");
    // Handlers run from show(), the loop or CloseModal may delete the form; each `!self` check
    // returns mrCancel without touching members.
    QPointer<TCustomForm> self(this);
    inModal_ = true;
    modalResult_ = 0;
    pendingError_ = nullptr;
    setWindowModality(Qt::ApplicationModal);
    // Forces the native window to exist so ApplyHandleSettings finds a windowHandle().
    winId();
    ApplyHandleSettings();
    ApplySizeLimits();
    PlaceOnShow();
    show();
    if (!self) return mrCancel;
    // If OnShow threw, the form is not activated or focused, and the loop below is skipped.
    if (!pendingError_) {
        activateWindow();
        if (activeControl_ && isAncestorOf(activeControl_)) activeControl_->setFocus(Qt::ActiveWindowFocusReason);
    }
    try {
        while (!pendingError_) {
            // A result set during show() skips the loop and goes straight to the close query.
            if (modalResult_ == 0) {
                QEventLoop loop;
                loop_ = &loop;
                loop.exec(QEventLoop::DialogExec);
                if (!self) return mrCancel;
                // Cleared so that later SetModalResult calls do not reach the finished stack loop.
                loop_ = nullptr;
                if (pendingError_) break;
                // The application ends every event loop when it quits.
                if (modalResult_ == 0) {
                    modalResult_ = mrCancel;
                    break;
                }
            }
            // CloseModal is not run through Guard, so an exception from OnCloseQuery or OnClose
            // lands in the catch below.
            CloseModal();
            if (!self) return mrCancel;
            if (modalResult_ != 0) break;
        }
    } catch (...) {
        if (!pendingError_) pendingError_ = std::current_exception();
    }
    // Cleanup runs on every path. hide() may delete the form through OnHide, so self is checked
    // again before members are used.
    loop_ = nullptr;
    hide();
    if (!self) return mrCancel;
    setWindowModality(Qt::NonModal);
    inModal_ = false;
    if (pendingError_) {
        std::exception_ptr error = pendingError_;
        pendingError_ = nullptr;
        std::rethrow_exception(error);
    }
    return modalResult_;
}

void TCustomForm::SetClientWidth(int w) {
    if (IsFixedFrame(borderStyle_)) setFixedWidth(w);
    else resize(w, height());
}

void TCustomForm::SetClientHeight(int h) {
    if (IsFixedFrame(borderStyle_)) setFixedHeight(h);
    else resize(width(), h);
}

// Example: bsSingle with biSystemMenu|biMinimize|biHelp gives Dialog, title, system menu, close
// and minimise buttons, plus the fixed-size hint. The help button is left out because a minimise
// box was asked for. With bsDialog, the minimise box is dropped and the help button is added
// instead.
Qt::WindowFlags TCustomForm::ComputeWindowFlags() const {
    Qt::WindowFlags f = Qt::Dialog;
    if (borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin) f = Qt::Tool;
    if (borderStyle_ == bsNone) {
        f |= Qt::FramelessWindowHint;
    } else {
        // CustomizeWindowHint makes only the buttons added below appear.
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        const bool dialogFrame = borderStyle_ == bsDialog || borderStyle_ == bsToolWindow ||
                                 borderStyle_ == bsSizeToolWin;
        if (borderIcons_ & biSystemMenu) {
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            // Dialog frames carry no minimise or maximise box.
            if (!dialogFrame && (borderIcons_ & biMinimize)) f |= Qt::WindowMinimizeButtonHint;
            if (!dialogFrame && (borderIcons_ & biMaximize)) f |= Qt::WindowMaximizeButtonHint;
            if ((borderIcons_ & biHelp) && (dialogFrame || !(borderIcons_ & (biMinimize | biMaximize))))
                f |= Qt::WindowContextHelpButtonHint;
        }
        if (IsFixedFrame(borderStyle_)) f |= Qt::MSWindowsFixedSizeDialogHint;
    }
    if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    return f;
}

// Unchanged flags return early, because setWindowFlags would hide the window.
void TCustomForm::ApplyWindowFlags() {
    const Qt::WindowFlags f = ComputeWindowFlags();
    if (f == windowFlags()) return;
    const bool wasVisible = isVisible();
    // Qt hides a window whose flags change; that is no hide or show for the handlers.
    const bool hideHandlersWere = reapplying_;
    reapplying_ = true;
    setWindowFlags(f);
    if (wasVisible) {
        // setWindowFlags can recreate the native window, so the handle and its transient parent
        // are set again before the window is shown again.
        winId();
        ApplyHandleSettings();
        show();
    }
    reapplying_ = hideHandlersWere;
}

void TCustomForm::ApplyHandleSettings() {
    QWindow* w = windowHandle();
    if (!w) return;
    QWidget* over = popupParent_ ? popupParent_->window() : nullptr;
    // The transient parent is cleared when there is no popup parent, or when its window is this
    // form.
    w->setTransientParent(over && over != this ? over->windowHandle() : nullptr);
}

// The handler works on copies, so constraints_ stays as set. Fixed frames freeze the current size
// and ignore the limits. A max of 0 or less means unlimited, and a negative min becomes 0.
void TCustomForm::ApplySizeLimits() {
    int minW = constraints_.MinWidth, minH = constraints_.MinHeight;
    int maxW = constraints_.MaxWidth, maxH = constraints_.MaxHeight;
    if (OnConstrainedResize) Guard([&] { OnConstrainedResize(this, minW, minH, maxW, maxH); });
    if (IsFixedFrame(borderStyle_)) {
        setFixedSize(size());
        return;
    }
    setMinimumSize(std::max(minW, 0), std::max(minH, 0));
    setMaximumSize(maxW > 0 ? maxW : QWIDGETSIZE_MAX, maxH > 0 ? maxH : QWIDGETSIZE_MAX);
}

// If no area applies (another position, no popup parent, or no screen), the window keeps its
// place. Example: area 0,0 1920x1080 with an 800x600 frame moves it to 560,240.
void TCustomForm::PlaceOnShow() {
    QRect area;
    switch (position_) {
    case poScreenCenter:
    case poDesktopCenter: {
        QScreen* s = popupParent_ ? popupParent_->screen() : QGuiApplication::primaryScreen();
        if (s) area = s->availableGeometry();
        break;
    }
    case poMainFormCenter:
    case poOwnerFormCenter:
        if (popupParent_) area = popupParent_->window()->frameGeometry();
        break;
    default:
        break;
    }
    // move() places the frame, so centre the frame.
    const QSize outer = frameGeometry().size();
    if (area.isValid()) move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void TCustomForm::SetBorderIcons(TBorderIcons v) {
    borderIcons_ = v;
    ApplyWindowFlags();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    borderStyle_ = v;
    ApplyWindowFlags();
    // Leaving a fixed frame lifts the limits that setFixedSize left behind before constraints are
    // applied again.
    if (!IsFixedFrame(v)) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    ApplySizeLimits();
}

void TCustomForm::SetPosition(TPosition v) {
    position_ = v;
    if (isVisible()) PlaceOnShow();
}

void TCustomForm::SetFormStyle(TFormStyle v) {
    formStyle_ = v;
    ApplyWindowFlags();
}

void TCustomForm::SetConstraints(const TSizeConstraints& v) {
    constraints_ = v;
    ApplySizeLimits();
}

QColor TCustomForm::Color() const { return palette().color(QPalette::Window); }

void TCustomForm::SetColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    // Without auto-fill, the Window palette colour would not be painted behind the form.
    setAutoFillBackground(true);
}

// A hidden form keeps the state until its next non-spontaneous show, where showEvent applies it.
void TCustomForm::SetWindowState(TWindowState v) {
    windowState_ = v;
    if (!isVisible()) return;
    setWindowState(v == wsMaximized ? Qt::WindowMaximized
                   : v == wsMinimized ? Qt::WindowMinimized
                                      : Qt::WindowNoState);
}

void TCustomForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Shows from the window system, such as restoring from minimised, and shows caused by
    // reapplying flags do not run OnShow or reapply the stored state.
    if (e->spontaneous() || reapplying_) return;
    if (windowState_ == wsMaximized) setWindowState(Qt::WindowMaximized);
    else if (windowState_ == wsMinimized) setWindowState(Qt::WindowMinimized);
    if (OnShow) Guard([&] { OnShow(this); });
}

void TCustomForm::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (e->spontaneous() || reapplying_) return;
    if (OnHide) Guard([&] { OnHide(this); });
}

void TCustomForm::closeEvent(QCloseEvent* e) {
    // The event stays ignored unless the action is caHide or caFree, so Qt keeps the window open
    // otherwise.
    e->ignore();
    // The close box of a modal window ends its run with mrCancel.
    if (inModal_) {
        SetModalResult(mrCancel);
        return;
    }
    TCloseAction action = caNone;
    Guard([&] {
        if (CloseQuery()) {
            action = caHide;
            if (OnClose) OnClose(this, action);
        }
    });
    switch (action) {
    case caHide: e->accept(); break;
    case caFree: e->accept(); deleteLater(); break;
    // The event stays ignored, so the window is minimised instead of hidden.
    case caMinimize: showMinimized(); break;
    case caNone: break;
    }
}

void TCustomForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The first resize has no valid old size and is not checked. Example: a veto while growing
    // from 400x300 to 500x300 resizes back to 400x300, and OnResize is skipped for the rejected
    // size. inResizeCheck_ keeps that corrective resize from being checked again.
    if (OnCanResize && !inResizeCheck_ && e->oldSize().isValid()) {
        int w = width(), h = height();
        bool allow = true;
        Guard([&] { OnCanResize(this, w, h, allow); });
        if (!allow) {
            w = e->oldSize().width();
            h = e->oldSize().height();
        }
        if (w != width() || h != height()) {
            inResizeCheck_ = true;
            resize(w, h);
            inResizeCheck_ = false;
            return;
        }
    }
    if (OnResize) Guard([&] { OnResize(this); });
}

void TCustomForm::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    if (OnPaint) Guard([&] { OnPaint(this); });
}

bool TCustomForm::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::WindowActivate:
        if (OnActivate) Guard([&] { OnActivate(this); });
        break;
    case QEvent::WindowDeactivate:
        if (OnDeactivate) Guard([&] { OnDeactivate(this); });
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        QWidget* focus = QApplication::focusWidget();
        // Keys that a previewed control left unhandled were raised already.
        if (keyPreview_ && focus && focus != this && isAncestorOf(focus)) break;
        auto* k = static_cast<QKeyEvent*>(e);
        if (e->type() == QEvent::KeyPress && OnShortCut) {
            bool handled = false;
            Guard([&] { OnShortCut(*k, handled); });
            if (handled) return true;
        }
        bool handled = false;
        Guard([&] { handled = RaiseControlEvent(*this, this, e); });
        if (handled) return true;
        break;
    }
    case QEvent::ContextMenu: {
        bool handled = false;
        Guard([&] { handled = RaiseControlEvent(*this, this, e); });
        // A handled context event suppresses the popup menu; the menu opens only when nothing
        // handled it.
        if (!handled && popupMenu_) {
            popupMenu_->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
            return true;
        }
        if (handled) return true;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel: {
        bool handled = false;
        Guard([&] { handled = RaiseControlEvent(*this, this, e); });
        if (handled) return true;
        break;
    }
    default:
        break;
    }
    return QWidget::event(e);
}

// Installed on the application, so it sees every object's events; only key and tooltip events of
// widgets in this window are used. Returning true swallows the event.
bool TCustomForm::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type t = e->type();
    if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ToolTip) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    // Tooltips are swallowed while hints are off.
    if (t == QEvent::ToolTip) return !showHint_;
    // Keys aimed at the window itself are handled in event(); of a key travelling up from the
    // focused control to its parents only the first step is looked at.
    if (w == this || w != QApplication::focusWidget()) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (t == QEvent::KeyPress) {
        if (OnShortCut) {
            bool handled = false;
            Guard([&] { OnShortCut(*k, handled); });
            if (handled) return true;
        }
        // If OnHelp returns true, F1 is consumed and the control never sees it.
        if (k->key() == Qt::Key_F1 && OnHelp) {
            bool callHelp = true;
            bool done = false;
            Guard([&] { done = OnHelp(HELP_CONTEXT, 0, callHelp); });
            if (done) return true;
        }
    }
    // Without key preview, the key goes on to the control unchanged.
    if (!keyPreview_) return false;
    bool handled = false;
    Guard([&] { handled = RaiseControlEvent(*this, this, e); });
    return handled;
}

void TTaskBarForm::SetShowOnTaskBar(bool v) {
    if (v == showOnTaskBar_) return;
    showOnTaskBar_ = v;
    // Takes effect at once: new flags, and a shown window is shown again with them.
    ApplyWindowFlags();
    // ApplyWindowFlags resets the transient parent only for a visible form, so this call also
    // covers a hidden form that already has a native window.
    ApplyHandleSettings();
}

Qt::WindowFlags TTaskBarForm::ComputeWindowFlags() const {
    Qt::WindowFlags f = TCustomForm::ComputeWindowFlags();
    // A plain top-level window, not a dialog of another, gets its own task-bar entry.
    if (showOnTaskBar_ && (f & Qt::WindowType_Mask) == Qt::Dialog) f = (f & ~Qt::WindowType_Mask) | Qt::Window;
    return f;
}

void TTaskBarForm::ApplyHandleSettings() {
    TCustomForm::ApplyHandleSettings();
    // Drops the owner link that the base class set, so the window stands alone.
    if (showOnTaskBar_ && windowHandle()) windowHandle()->setTransientParent(nullptr);
}

} // namespace speedform
