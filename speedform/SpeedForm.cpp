#include "speedform/SpeedForm.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace speedform {

namespace {
// Frame and caption geometry: 4-pixel borders, a 23-pixel band at the top.
constexpr int kBorder = 4;
constexpr int kTopBand = 23;
constexpr int kFrameW = 2 * kBorder;        // 8
constexpr int kFrameH = kTopBand + kBorder; // 27
// The dsIcon strip and the parked position of the client box.
constexpr int kIconW = 180;
constexpr int kIconH = 26;
constexpr int kParkedLeft = 200;
// Smallest dsWindow panel: frame, caption and nothing else.
constexpr int kMinW = 104;
constexpr int kMinH = 28;

// Fills the pixels of an axis-parallel segment from `a` towards `b`, `b` itself excluded, as a
// move-to/line-to pair draws them.
void Segment(QPainter& p, QPoint a, QPoint b, const QColor& c) {
    if (a.x() == b.x()) {
        if (a.y() < b.y()) p.fillRect(a.x(), a.y(), 1, b.y() - a.y(), c);
        else if (a.y() > b.y()) p.fillRect(a.x(), b.y() + 1, 1, a.y() - b.y(), c);
    } else if (a.y() == b.y()) {
        if (a.x() < b.x()) p.fillRect(a.x(), a.y(), b.x() - a.x(), 1, c);
        else p.fillRect(b.x() + 1, a.y(), a.x() - b.x(), 1, c);
    }
}

void Polyline(QPainter& p, QPoint a, QPoint b, QPoint c, const QColor& col) {
    Segment(p, a, b, col);
    Segment(p, b, c, col);
}
} // namespace

// ---------------------------------------------------------------------------------------------

ClientBoxWidget::ClientBoxWidget(QWidget* parent) : QWidget(parent) {
    // A scroll box paints its background in its (parent's) colour.
    setAutoFillBackground(true);
}

void ClientBoxWidget::SetAlign(TAlign a) {
    align_ = a;
    Follow(a == alClient ? parentWidget() : nullptr);
}

void ClientBoxWidget::Follow(QWidget* parent) {
    if (followed_) followed_->removeEventFilter(this);
    followed_ = parent;
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

QList<QWidget*> ClientBoxWidget::Controls() const {
    return findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

bool ClientBoxWidget::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange && align_ == alClient) Follow(parentWidget());
    return QWidget::event(e);
}

bool ClientBoxWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == followed_ && e->type() == QEvent::Resize) setGeometry(followed_->rect());
    return false;
}

// ---------------------------------------------------------------------------------------------

TSpeedForm::TSpeedForm(QWidget* owner) : QWidget(nullptr), owner_(owner) {
    clientBox_ = new ClientBoxWidget(this);
    clientBox_->setGeometry(kBorder, kTopBand, width_ - kFrameW, height_ - kFrameH);
    // Runs the dsWindow branch of the Style rule (style_ starts as dsIcon for that).
    SetStyle(dsWindow);
    visible_ = false;
    SetTabStop(true);
    boundsEnabled_ = true;
    WindowFormClass = [] { return new TTaskBarForm; };
    ApplyPlatformVisibility(false);
    setMouseTracking(true);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusChanged(now); });
    if (owner) SetParent(owner);
}

TSpeedForm::~TSpeedForm() {
    // Focus leaves the controls while QWidget destroys them; this object is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
    icon_ = QIcon();
    if (windowForm_) {
        disconnect(windowForm_, nullptr, this, nullptr);
        if (inModalLoop_) {
            // The run ends at its next turn; ShowModal then releases the window and with it
            // ClientBox, without touching this panel.
            windowForm_->SetModalResult(mrCancel);
        } else {
            // Nothing else would release a window left open; ClientBox goes with it.
            windowForm_->hide();
            windowForm_->deleteLater();
        }
    }
}

// --- parent, bounds, style -------------------------------------------------------------------

void TSpeedForm::SetParent(QWidget* parent) {
    if (parent == parentWidget()) AfterParentChange();
    else setParent(parent); // the ParentChange event applies the rule
}

void TSpeedForm::AfterParentChange() {
    QWidget* p = parentWidget();
    if (p && owner_ && owner_->isWindow() && p != owner_) {
        // Never inside another container of the owner form: float on the form itself, at the
        // same screen position.
        const QPoint onOwner = owner_->mapFromGlobal(p->mapToGlobal(pos()));
        inParentChange_ = true;
        setParent(owner_);
        inParentChange_ = false;
        p = owner_;
        SetBounds(onOwner.x(), onOwner.y(), width_, height_);
    }
    boundsEnabled_ = p != nullptr;
    // Qt hides a widget that changes parent.
    ApplyPlatformVisibility(platformVisible_);
    RaiseIfIdle();
}

void TSpeedForm::RaiseIfIdle() {
    // raise() changes only the stacking order, which Qt does not report as a move or resize,
    // so this cannot start a chain of position changes.
    if (parentWidget()) raise();
}

void TSpeedForm::SetBounds(int left, int top, int width, int height) {
    if (!boundsEnabled_) return;
    const bool iconStrip = style_ == dsIcon && designing_;
    if (iconStrip) {
        width = kIconW;
        height = kIconH;
    } else {
        if (OnCanResize && (width != this->width() || height != this->height())) {
            bool allow = true;
            OnCanResize(this, width, height, allow);
            if (!allow) {
                width = this->width();
                height = this->height();
            }
        }
        width_ = width;
        height_ = height;
    }
    const QRect before = geometry();
    setGeometry(left, top, width, height); // clamped by the minimum and maximum size
    // Qt reports no move or resize for a hidden widget; the raise that follows a position
    // change must happen anyway.
    if (geometry() != before) RaiseIfIdle();
    if (!iconStrip) {
        width_ = this->width();
        height_ = this->height();
    }
    if (clientBox_ && clientBox_->x() != kParkedLeft && clientBox_->Align() == alNone)
        clientBox_->resize(width_ - kFrameW, height_ - kFrameH);
}

void TSpeedForm::SetWidth(int v) {
    if (v != width_) SetBounds(x(), y(), v, height_);
}

void TSpeedForm::SetHeight(int v) {
    if (v != height_) SetBounds(x(), y(), width_, v);
}

void TSpeedForm::ApplySizeLimits() {
    int minW = constraints_.MinWidth, minH = constraints_.MinHeight;
    int maxW = constraints_.MaxWidth, maxH = constraints_.MaxHeight;
    if (OnConstrainedResize) OnConstrainedResize(this, minW, minH, maxW, maxH);
    QSize mn(std::max(minW, 0), std::max(minH, 0));
    if (style_ == dsWindow) mn = mn.expandedTo(QSize(kMinW, kMinH));
    setMinimumSize(mn);
    setMaximumSize(maxW > 0 ? maxW : QWIDGETSIZE_MAX, maxH > 0 ? maxH : QWIDGETSIZE_MAX);
}

void TSpeedForm::SetConstraints(const TSizeConstraints& v) {
    constraints_ = v;
    ApplySizeLimits();
}

void TSpeedForm::SetStyle(TStyle v) {
    if (v == style_) return;
    style_ = v;
    const bool boxHere = clientBox_->parentWidget() == this;
    if (v == dsIcon) {
        ApplyPlatformVisibility(false);
        ApplySizeLimits();
        setGeometry(x(), y(), kIconW, kIconH);
        clientBox_->SetAcceptsControls(false);
        if (boxHere) clientBox_->move(kParkedLeft, clientBox_->y());
    } else {
        ApplySizeLimits();
        setGeometry(x(), y(), width_, height_);
        ApplyPlatformVisibility(visible_);
        clientBox_->SetAcceptsControls(true);
        if (boxHere) clientBox_->move(kBorder, clientBox_->y());
    }
    update();
}

void TSpeedForm::SetVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    if (style_ == dsWindow) ApplyPlatformVisibility(v);
}

void TSpeedForm::ApplyPlatformVisibility(bool v) {
    platformVisible_ = v;
    // A designed control shows whatever its visibility says.
    QWidget::setVisible(v || designing_);
}

void TSpeedForm::SetDesigning(bool v) {
    if (v == designing_) return;
    designing_ = v;
    ApplyPlatformVisibility(platformVisible_);
    if (v && style_ == dsIcon && boundsEnabled_) setGeometry(x(), y(), kIconW, kIconH);
    update();
}

// --- client rectangle, hit test, messages ----------------------------------------------------

QRect TSpeedForm::GetClientRect() const { return clientBox_->geometry(); }

int TSpeedForm::ClientWidth() const {
    const QRect r = GetClientRect();
    return r.x() + r.width();
}

int TSpeedForm::ClientHeight() const {
    const QRect r = GetClientRect();
    return r.y() + r.height();
}

void TSpeedForm::GetChildren(const std::function<void(QWidget*)>& Proc) const {
    for (QWidget* w : clientBox_->Controls()) Proc(w);
}

int TSpeedForm::HitTest(const QPoint& p) const {
    if (designing_ && style_ == dsIcon) return HTCLIENT;
    const QRect r = GetClientRect();
    const int left = r.x(), top = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
    // The top border zone is as deep as the left border is wide (left, not top).
    int answer;
    if (p.x() < left && p.y() < left) answer = HTTOPLEFT;
    else if (p.x() < left && p.y() > bottom) answer = HTBOTTOMLEFT;
    else if (p.x() > right && p.y() < left) answer = HTTOPRIGHT;
    else if (p.x() > right && p.y() > bottom) answer = HTBOTTOMRIGHT;
    else if (p.x() < left) answer = HTLEFT;
    else if (p.x() > right) answer = HTRIGHT;
    else if (p.y() < left) answer = HTTOP;
    else if (p.y() > bottom) answer = HTBOTTOM;
    else if (p.y() < top) answer = HTCAPTION;
    else answer = HTCLIENT;
    if (designing_ && answer == HTCAPTION) answer = HTCLIENT;
    return answer;
}

std::intptr_t TSpeedForm::Perform(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const TMessage m{msg, wParam, lParam, 0};
    switch (msg) {
    case WM_SENDSTRINGMESSAGE: DoSendStringMessage(m); break;
    case WM_REGISTERMESSAGE: DoRegisterMessage(m); break;
    case WM_ERRORMESSAGE: DoErrorMessage(m); break;
    default: break;
    }
    return 0;
}

void TSpeedForm::DoSendStringMessage(const TMessage& msg) {
    if (OnSendStringMessage) OnSendStringMessage(this, msg);
}

void TSpeedForm::DoRegisterMessage(const TMessage& msg) {
    if (OnRegisterMessage) OnRegisterMessage(this, msg);
}

void TSpeedForm::DoErrorMessage(const TMessage& msg) {
    if (OnErrorMessage) OnErrorMessage(this, msg);
}

// --- simple properties -----------------------------------------------------------------------

void TSpeedForm::SetCaption(const QString& s) {
    if (s == caption_) return;
    caption_ = s;
    update();
}

void TSpeedForm::SetIcon(const QIcon& icon) {
    icon_ = icon;
    update();
    if (windowForm_) windowForm_->SetIcon(icon);
}

QColor TSpeedForm::Color() const { return palette().color(QPalette::Window); }

void TSpeedForm::SetColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    parentColor_ = false;
    update();
}

void TSpeedForm::SetParentColor(bool v) {
    parentColor_ = v;
    if (!v) return;
    const QWidget* from = parentWidget();
    QPalette p = palette();
    p.setColor(QPalette::Window, from ? from->palette().color(QPalette::Window)
                                      : QApplication::palette().color(QPalette::Window));
    setPalette(p);
    update();
}

void TSpeedForm::SetParentFont(bool v) {
    // A default-constructed font resolves nothing, so the parent's font applies again.
    if (v) setFont(QFont());
}

void TSpeedForm::SetActiveControl(QWidget* w) {
    if (!w || w->parentWidget() == clientBox_) activeControl_ = w;
}

void TSpeedForm::SetWindowState(TWindowState v) {
    if (v != wsMinimized) windowState_ = v;
}

void TSpeedForm::SetBorderIcons(TBorderIcons v) {
    borderIcons_ = v;
    if (windowForm_) windowForm_->SetBorderIcons(v);
}

void TSpeedForm::SetPosition(TPosition v) {
    position_ = v;
    if (windowForm_) windowForm_->SetPosition(v);
}

void TSpeedForm::SetAlign(TAlign v) {
    align_ = v;
    if (windowForm_) windowForm_->SetAlign(v);
}

void TSpeedForm::SetAnchors(TAnchors v) {
    anchors_ = v;
    if (windowForm_) windowForm_->SetAnchors(v);
}

void TSpeedForm::SetHelpFile(const QString& v) {
    helpFile_ = v;
    if (windowForm_) windowForm_->SetHelpFile(v);
}

void TSpeedForm::SetShowOnTaskBar(bool v) {
    showOnTaskBar_ = v;
    if (auto* t = qobject_cast<TTaskBarForm*>(windowForm_.data())) t->SetShowOnTaskBar(v);
}

// --- run-time window -------------------------------------------------------------------------

void TSpeedForm::CreateWindowForm() {
    TCustomForm* f = WindowFormClass ? WindowFormClass() : nullptr;
    if (!f) f = new TTaskBarForm;
    windowForm_ = f;
    connect(f, &TCustomForm::Destroying, this, &TSpeedForm::WindowDestroying);
    f->SetPopupParent(parentWidget() ? window() : owner_.data());

    f->SetAlign(align_);
    f->SetBorderStyle(borderStyle_);
    f->SetCaption(caption_);
    f->SetIcon(icon_);
    f->SetClientWidth(clientBox_->width());
    f->SetClientHeight(clientBox_->height());
    f->SetBorderIcons(borderIcons_);
    f->SetPosition(position_);
    f->SetColor(Color());
    f->SetDragMode(dragMode_);
    f->setEnabled(Enabled());
    f->setFont(font());
    f->SetKeyPreview(keyPreview_);
    f->SetMenu(menu_);
    f->SetParentFont(ParentFont());
    f->SetPixelsPerInch(pixelsPerInch_);
    f->SetPopupMenu(popupMenu_);
    f->SetPrintScale(printScale_);
    f->SetScaled(scaled_);
    f->SetShowHint(showHint_);
    f->SetWindowState(windowState_);
    f->SetHelpFile(helpFile_);
    if (stayOnTop_) f->SetFormStyle(fsStayOnTop);
    f->SetUseDockManager(useDockManager_);
    f->SetDockSite(dockSite_);
    f->SetDragKind(dragKind_);
    f->SetAnchors(anchors_);
    f->SetBiDiMode(biDiMode_);
    f->SetConstraints(constraints_);
    f->SetDefaultMonitor(defaultMonitor_);
    f->SetParentBiDiMode(parentBiDiMode_);

    // The same handlers; the window raises them, so the window is their sender. OnCreate has
    // nothing left to fire for.
    static_cast<FormEvents&>(*f) = static_cast<const FormEvents&>(*this);

    if (auto* t = qobject_cast<TTaskBarForm*>(f)) t->SetShowOnTaskBar(showOnTaskBar_);
    f->SetActiveControl(activeControl_);

    clientBox_->move(0, 0);
    clientBox_->setParent(f);
    clientBox_->SetAlign(alClient);
    clientBox_->show();
}

void TSpeedForm::ReleaseWindowForm() {
    if (!windowForm_) return;
    TCustomForm* f = windowForm_;
    // The window's client size as the user left it.
    const int w = clientBox_->width();
    const int h = clientBox_->height();
    disconnect(f, &TCustomForm::Destroying, this, nullptr);
    clientBox_->SetAlign(alNone);
    clientBox_->setParent(this);
    clientBox_->show();
    SetWidth(w + kFrameW);
    SetHeight(h + kFrameH);
    clientBox_->setGeometry(kBorder, kTopBand, w, h);
    modalResult_ = f->ModalResult();
    windowForm_ = nullptr;
    f->deleteLater();
}

void TSpeedForm::WindowDestroying(TCustomForm* form) {
    if (form != windowForm_) return;
    // Someone destroys the window under us: keep ClientBox and its controls.
    if (clientBox_->parentWidget() == form) {
        const QSize s = clientBox_->size();
        clientBox_->SetAlign(alNone);
        clientBox_->setParent(this);
        clientBox_->setGeometry(kBorder, kTopBand, s.width(), s.height());
        clientBox_->show();
    }
    windowForm_ = nullptr;
}

int TSpeedForm::ShowModal() {
    modalResult_ = -1;
    if (inModalLoop_) return -1;
    if (windowForm_ && windowForm_->isVisible()) return -1;
    if (!windowForm_) CreateWindowForm();

    QPointer<TSpeedForm> alive(this);
    QPointer<TCustomForm> form(windowForm_);
    inModalLoop_ = true;
    int result = mrCancel;
    std::exception_ptr error;
    try {
        result = form->ShowModal();
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) {
        // Destroyed during the run: only locals are left to use.
        if (form) form->deleteLater();
        if (error) std::rethrow_exception(error);
        return result;
    }
    modalResult_ = result;
    inModalLoop_ = false;
    ReleaseWindowForm();
    if (deleteAfterRun_) {
        deleteAfterRun_ = false;
        deleteLater();
    }
    if (error) std::rethrow_exception(error);
    return result;
}

void TSpeedForm::Close() {
    if (!windowForm_) return;
    if (inModalLoop_) {
        SetModalResult(mrCancel);
        return;
    }
    windowForm_->hide();
    ReleaseWindowForm();
}

void TSpeedForm::SetModalResult(int value) {
    modalResult_ = value;
    if (windowForm_) windowForm_->SetModalResult(value);
}

void TSpeedForm::SetFocus() {
    if (windowForm_) {
        windowForm_->activateWindow();
        windowForm_->setFocus();
    } else {
        setFocus();
    }
}

// --- events ----------------------------------------------------------------------------------

void TSpeedForm::FocusChanged(QWidget* now) {
    const bool inside = now && (now == this || isAncestorOf(now));
    if (inside == captionActive_) return;
    captionActive_ = inside;
    repaint();
}

void TSpeedForm::AdoptChild(QWidget* w) {
    w->removeEventFilter(this);
    // Left and Top stay as they are and now count in ClientBox.
    w->setParent(clientBox_);
}

bool TSpeedForm::eventFilter(QObject* watched, QEvent* e) {
    // A control given the panel as parent reports the end of that change here; only then is it
    // safe to move it on into ClientBox.
    if (e->type() == QEvent::ParentChange && watched->isWidgetType()) {
        if (watched->parent() == this) AdoptChild(static_cast<QWidget*>(watched));
        else watched->removeEventFilter(this);
    }
    return false;
}

bool TSpeedForm::HandleFrameMouse(QEvent* e) {
    auto* m = static_cast<QMouseEvent*>(e);
    const QPoint at = m->position().toPoint();
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        const int hit = HitTest(at);
        if (hit == HTCLIENT || m->button() != Qt::LeftButton) return false;
        dragHit_ = hit;
        dragStartGlobal_ = m->globalPosition().toPoint();
        dragStartGeometry_ = geometry();
        return true;
    }
    case QEvent::MouseMove: {
        if (!dragHit_) {
            switch (HitTest(at)) {
            case HTTOPLEFT: case HTBOTTOMRIGHT: setCursor(Qt::SizeFDiagCursor); break;
            case HTTOPRIGHT: case HTBOTTOMLEFT: setCursor(Qt::SizeBDiagCursor); break;
            case HTLEFT: case HTRIGHT: setCursor(Qt::SizeHorCursor); break;
            case HTTOP: case HTBOTTOM: setCursor(Qt::SizeVerCursor); break;
            default: unsetCursor(); break;
            }
            return false;
        }
        QPoint g = m->globalPosition().toPoint();
        // The pointer stays inside the parent, so the caption cannot be dragged out of reach.
        if (QWidget* p = parentWidget()) {
            const QRect pr(p->mapToGlobal(QPoint(0, 0)), p->size());
            g.setX(std::clamp(g.x(), pr.left(), pr.right()));
            g.setY(std::clamp(g.y(), pr.top(), pr.bottom()));
        }
        const QPoint d = g - dragStartGlobal_;
        QRect r = dragStartGeometry_;
        const int hit = dragHit_;
        if (hit == HTCAPTION) {
            r.translate(d);
        } else {
            const bool l = hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT;
            const bool rt = hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT;
            const bool t = hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT;
            const bool b = hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT;
            if (l) r.setLeft(std::min(r.left() + d.x(), r.right() + 1 - minimumWidth()));
            if (rt) r.setRight(r.right() + d.x());
            if (t) r.setTop(std::min(r.top() + d.y(), r.bottom() + 1 - minimumHeight()));
            if (b) r.setBottom(r.bottom() + d.y());
        }
        SetBounds(r.x(), r.y(), r.width(), r.height());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!dragHit_) return false;
        dragHit_ = 0;
        return true;
    case QEvent::MouseButtonDblClick:
        return HitTest(at) != HTCLIENT;
    default:
        return false;
    }
}

bool TSpeedForm::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ChildAdded: {
        QObject* c = static_cast<QChildEvent*>(e)->child();
        // clientBox_ is still null while ClientBox itself is being created.
        if (clientBox_ && c != clientBox_ && c->isWidgetType()) c->installEventFilter(this);
        break;
    }
    case QEvent::ParentChange:
        if (!inParentChange_) AfterParentChange();
        break;
    case QEvent::DeferredDelete:
        // Not while this panel's window runs: ShowModal deletes it once the run is over.
        if (inModalLoop_) {
            deleteAfterRun_ = true;
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        if (HandleFrameMouse(e)) return true;
        RaiseControlEvent(*this, this, e);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        if (RaiseControlEvent(*this, this, e)) return true;
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void TSpeedForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // A size set from outside SetBounds (a plain resize) still goes through the bounds rule.
    // The dsIcon strip is never the window size, so it is left alone.
    if (style_ == dsWindow && size() != QSize(width_, height_)) SetBounds(x(), y(), width(), height());
    RaiseIfIdle();
    if (OnResize) OnResize(this);
}

void TSpeedForm::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    RaiseIfIdle();
}

void TSpeedForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int W = width();
    const int H = height();
    const QPalette& pal = palette();
    auto role = [&](QPalette::ColorRole r) { return pal.color(QPalette::Active, r); };

    // Nothing is erased while ClientBox covers the client area of a window-style panel.
    if (!(style_ == dsWindow && clientBox_->parentWidget() == this)) p.fillRect(rect(), Color());

    // 1. Caption colours follow the focus.
    const QColor caption = captionActive_ ? role(QPalette::Highlight) : role(QPalette::Mid);
    const QColor captionText = captionActive_ ? role(QPalette::HighlightedText) : role(QPalette::Light);
    // 2. Caption bar.
    p.fillRect(QRect(QPoint(4, 4), QPoint(W - 4 - 1, 22 - 1)), caption);
    // 3. Icon, 16 x 16 at (6, 5) over the caption colour.
    const QIcon icon = icon_.isNull() ? QApplication::windowIcon() : icon_;
    if (!icon.isNull()) icon.paint(&p, QRect(6, 5, 16, 16));
    // 4. Caption text at (24, 6) in bold 8-point MS Sans Serif on the caption colour.
    QFont f(QStringLiteral("MS Sans Serif"), 8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(captionText);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(caption);
    p.drawText(QRect(24, 6, std::max(W, 1), std::max(H, 1)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               caption_);
    p.setBackgroundMode(Qt::TransparentMode);
    // 5. Face-coloured bands: left, right, top, bottom, under the caption bar.
    const QColor face = role(QPalette::Button);
    auto band = [&](int l, int t, int r, int b) {
        if (r > l && b > t) p.fillRect(l, t, r - l, b - t, face);
    };
    band(2, 2, 4, H - 2);
    band(W - 4, 2, W - 2, H - 2);
    band(4, 2, W - 4, 4);
    band(4, H - 4, W - 4, H - 2);
    band(4, 22, W - 4, 24);
    // 6-9. Raised edge: light inner top-left, shadow inner bottom-right, dark outer
    // bottom-right, face outer top-left.
    Polyline(p, {1, H - 3}, {1, 1}, {W - 2, 1}, role(QPalette::Base));
    Polyline(p, {W - 2, 1}, {W - 2, H - 2}, {0, H - 2}, role(QPalette::Dark));
    Polyline(p, {W - 1, 0}, {W - 1, H - 1}, {-1, H - 1}, role(QPalette::Shadow));
    Polyline(p, {0, H - 2}, {0, 0}, {W - 1, 0}, face);
}

} // namespace speedform
