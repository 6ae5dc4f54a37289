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
constexpr std::uint16_t HELP_CONTEXT = 1;

bool IsFixedFrame(TFormBorderStyle s) { return s == bsSingle || s == bsDialog || s == bsToolWindow; }
} // namespace

TCustomForm::TCustomForm() : QWidget(nullptr, Qt::Dialog) {
    // Closing this window must never end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowFlags(ComputeWindowFlags());
    // Short-cuts, key preview and the hint switch act on every control of the window.
    qApp->installEventFilter(this);
}

TCustomForm::~TCustomForm() {
    emit Destroying(this);
    if (FLoop) FLoop->exit();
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

template <class F> void TCustomForm::Guard(F&& f) {
    if (!FInModal) {
        f();
        return;
    }
    try {
        f();
    } catch (...) {
        if (!FPendingError) FPendingError = std::current_exception();
        if (FLoop) FLoop->exit();
    }
}

void TCustomForm::SetModalResult(int value) {
    FModalResult = value;
    if (value != 0 && FLoop) FLoop->exit();
}

bool TCustomForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::CloseModal() {
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        if (OnClose) OnClose(this, action);
    }
    if (action == caNone) FModalResult = 0;
    else if (action == caFree) deleteLater();
}

int TCustomForm::ShowModal() {
    if (isVisible() || FInModal) throw std::logic_error("Cannot make a visible window modal");
    QPointer<TCustomForm> self(this);
    FInModal = true;
    FModalResult = 0;
    FPendingError = nullptr;
    setWindowModality(Qt::ApplicationModal);
    winId();
    ApplyHandleSettings();
    ApplySizeLimits();
    PlaceOnShow();
    show();
    if (!self) return mrCancel;
    if (!FPendingError) {
        activateWindow();
        if (FActiveControl && isAncestorOf(FActiveControl)) FActiveControl->setFocus(Qt::ActiveWindowFocusReason);
    }
    try {
        while (!FPendingError) {
            if (FModalResult == 0) {
                QEventLoop loop;
                FLoop = &loop;
                loop.exec(QEventLoop::DialogExec);
                if (!self) return mrCancel;
                FLoop = nullptr;
                if (FPendingError) break;
                // The application ends every event loop when it quits.
                if (FModalResult == 0) {
                    FModalResult = mrCancel;
                    break;
                }
            }
            CloseModal();
            if (!self) return mrCancel;
            if (FModalResult != 0) break;
        }
    } catch (...) {
        if (!FPendingError) FPendingError = std::current_exception();
    }
    FLoop = nullptr;
    hide();
    if (!self) return mrCancel;
    setWindowModality(Qt::NonModal);
    FInModal = false;
    if (FPendingError) {
        std::exception_ptr error = FPendingError;
        FPendingError = nullptr;
        std::rethrow_exception(error);
    }
    return FModalResult;
}

void TCustomForm::SetClientWidth(int w) {
    if (IsFixedFrame(FBorderStyle)) setFixedWidth(w);
    else resize(w, height());
}

void TCustomForm::SetClientHeight(int h) {
    if (IsFixedFrame(FBorderStyle)) setFixedHeight(h);
    else resize(width(), h);
}

Qt::WindowFlags TCustomForm::ComputeWindowFlags() const {
    Qt::WindowFlags f = Qt::Dialog;
    if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) f = Qt::Tool;
    if (FBorderStyle == bsNone) {
        f |= Qt::FramelessWindowHint;
    } else {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        const bool dialogFrame = FBorderStyle == bsDialog || FBorderStyle == bsToolWindow ||
                                 FBorderStyle == bsSizeToolWin;
        if (FBorderIcons & biSystemMenu) {
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            // Dialog frames carry no minimise or maximise box.
            if (!dialogFrame && (FBorderIcons & biMinimize)) f |= Qt::WindowMinimizeButtonHint;
            if (!dialogFrame && (FBorderIcons & biMaximize)) f |= Qt::WindowMaximizeButtonHint;
            if ((FBorderIcons & biHelp) && (dialogFrame || !(FBorderIcons & (biMinimize | biMaximize))))
                f |= Qt::WindowContextHelpButtonHint;
        }
        if (IsFixedFrame(FBorderStyle)) f |= Qt::MSWindowsFixedSizeDialogHint;
    }
    if (FFormStyle == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    return f;
}

void TCustomForm::ApplyWindowFlags() {
    const Qt::WindowFlags f = ComputeWindowFlags();
    if (f == windowFlags()) return;
    const bool wasVisible = isVisible();
    // Qt hides a window whose flags change; that is no hide or show for the handlers.
    const bool hideHandlersWere = FReapplying;
    FReapplying = true;
    setWindowFlags(f);
    if (wasVisible) {
        winId();
        ApplyHandleSettings();
        show();
    }
    FReapplying = hideHandlersWere;
}

void TCustomForm::ApplyHandleSettings() {
    QWindow* w = windowHandle();
    if (!w) return;
    QWidget* over = FPopupParent ? FPopupParent->window() : nullptr;
    w->setTransientParent(over && over != this ? over->windowHandle() : nullptr);
}

void TCustomForm::ApplySizeLimits() {
    int minW = FConstraints.MinWidth, minH = FConstraints.MinHeight;
    int maxW = FConstraints.MaxWidth, maxH = FConstraints.MaxHeight;
    if (OnConstrainedResize) Guard([&] { OnConstrainedResize(this, minW, minH, maxW, maxH); });
    if (IsFixedFrame(FBorderStyle)) {
        setFixedSize(size());
        return;
    }
    setMinimumSize(std::max(minW, 0), std::max(minH, 0));
    setMaximumSize(maxW > 0 ? maxW : QWIDGETSIZE_MAX, maxH > 0 ? maxH : QWIDGETSIZE_MAX);
}

void TCustomForm::PlaceOnShow() {
    QRect area;
    switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter: {
        QScreen* s = FPopupParent ? FPopupParent->screen() : QGuiApplication::primaryScreen();
        if (s) area = s->availableGeometry();
        break;
    }
    case poMainFormCenter:
    case poOwnerFormCenter:
        if (FPopupParent) area = FPopupParent->window()->frameGeometry();
        break;
    default:
        break;
    }
    // move() places the frame, so centre the frame.
    const QSize outer = frameGeometry().size();
    if (area.isValid()) move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void TCustomForm::SetBorderIcons(TBorderIcons v) {
    FBorderIcons = v;
    ApplyWindowFlags();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    FBorderStyle = v;
    ApplyWindowFlags();
    if (!IsFixedFrame(v)) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    ApplySizeLimits();
}

void TCustomForm::SetPosition(TPosition v) {
    FPosition = v;
    if (isVisible()) PlaceOnShow();
}

void TCustomForm::SetFormStyle(TFormStyle v) {
    FFormStyle = v;
    ApplyWindowFlags();
}

void TCustomForm::SetConstraints(const TSizeConstraints& v) {
    FConstraints = v;
    ApplySizeLimits();
}

QColor TCustomForm::Color() const { return palette().color(QPalette::Window); }

void TCustomForm::SetColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    setAutoFillBackground(true);
}

void TCustomForm::SetWindowState(TWindowState v) {
    FWindowState = v;
    if (!isVisible()) return;
    setWindowState(v == wsMaximized ? Qt::WindowMaximized
                   : v == wsMinimized ? Qt::WindowMinimized
                                      : Qt::WindowNoState);
}

void TCustomForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (e->spontaneous() || FReapplying) return;
    if (FWindowState == wsMaximized) setWindowState(Qt::WindowMaximized);
    else if (FWindowState == wsMinimized) setWindowState(Qt::WindowMinimized);
    if (OnShow) Guard([&] { OnShow(this); });
}

void TCustomForm::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (e->spontaneous() || FReapplying) return;
    if (OnHide) Guard([&] { OnHide(this); });
}

void TCustomForm::closeEvent(QCloseEvent* e) {
    e->ignore();
    // The close box of a modal window ends its run with mrCancel.
    if (FInModal) {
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
    case caMinimize: showMinimized(); break;
    case caNone: break;
    }
}

void TCustomForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (OnCanResize && !FInResizeCheck && e->oldSize().isValid()) {
        int w = width(), h = height();
        bool allow = true;
        Guard([&] { OnCanResize(this, w, h, allow); });
        if (!allow) {
            w = e->oldSize().width();
            h = e->oldSize().height();
        }
        if (w != width() || h != height()) {
            FInResizeCheck = true;
            resize(w, h);
            FInResizeCheck = false;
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
        if (FKeyPreview && focus && focus != this && isAncestorOf(focus)) break;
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
        if (!handled && FPopupMenu) {
            FPopupMenu->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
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

bool TCustomForm::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type t = e->type();
    if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ToolTip) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    if (t == QEvent::ToolTip) return !FShowHint;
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
        if (k->key() == Qt::Key_F1 && OnHelp) {
            bool callHelp = true;
            bool done = false;
            Guard([&] { done = OnHelp(HELP_CONTEXT, 0, callHelp); });
            if (done) return true;
        }
    }
    if (!FKeyPreview) return false;
    bool handled = false;
    Guard([&] { handled = RaiseControlEvent(*this, this, e); });
    return handled;
}

void TTaskBarForm::SetShowOnTaskBar(bool v) {
    if (v == FShowOnTaskBar) return;
    FShowOnTaskBar = v;
    // Takes effect at once: new flags, and a shown window is shown again with them.
    ApplyWindowFlags();
    ApplyHandleSettings();
}

Qt::WindowFlags TTaskBarForm::ComputeWindowFlags() const {
    Qt::WindowFlags f = TCustomForm::ComputeWindowFlags();
    // A plain top-level window, not a dialog of another, gets its own task-bar entry.
    if (FShowOnTaskBar && (f & Qt::WindowType_Mask) == Qt::Dialog) f = (f & ~Qt::WindowType_Mask) | Qt::Window;
    return f;
}

void TTaskBarForm::ApplyHandleSettings() {
    TCustomForm::ApplyHandleSettings();
    if (FShowOnTaskBar && windowHandle()) windowHandle()->setTransientParent(nullptr);
}

} // namespace speedform
