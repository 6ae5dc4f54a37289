#pragma once
// TSpeedForm: a panel laid out on a form as a miniature window (raised frame, caption bar with
// icon and caption text) whose controls live in an owned, borderless box, ClientBox. At run time
// the panel normally stays hidden; ShowModal builds a real top-level window (TTaskBarForm),
// moves ClientBox with every control into it, runs it modally and takes ClientBox back.
//
// Geometry: with Style dsWindow the panel is Width x Height and ClientBox sits at 4, 23 with
// size (Width - 8) x (Height - 27): 4-pixel borders left, right and bottom and a 23-pixel band
// at the top for frame and caption.

#include "speedform/CustomForm.h"
#include "speedform/FormTypes.h"

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

#include <QMenu>
#include <QMenuBar>

namespace speedform {

// The box that holds the panel's controls. It travels between the panel and the run-time
// window; with alignment alClient it fills its parent and follows the parent's size.
class ClientBoxWidget : public QWidget {
    Q_OBJECT
public:
    explicit ClientBoxWidget(QWidget* parent);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign a);

    bool AcceptsControls() const { return acceptsControls_; }
    void SetAcceptsControls(bool v) { acceptsControls_ = v; }
    bool AutoScroll() const { return autoScroll_; }
    void SetAutoScroll(bool v) { autoScroll_ = v; }
    ControlScrollBar HorzScrollBar() const { return horzScrollBar_; }
    void SetHorzScrollBar(const ControlScrollBar& v) { horzScrollBar_ = v; }
    ControlScrollBar VertScrollBar() const { return vertScrollBar_; }
    void SetVertScrollBar(const ControlScrollBar& v) { vertScrollBar_ = v; }

    // The controls in the box, in insertion order.
    QList<QWidget*> Controls() const;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Follow(QWidget* parent);
    TAlign align_ = alNone;
    bool acceptsControls_ = true;
    bool autoScroll_ = true;
    ControlScrollBar horzScrollBar_;
    ControlScrollBar vertScrollBar_;
    QPointer<QWidget> followed_;
};

class TSpeedForm : public QWidget, public FormEvents {
    Q_OBJECT
public:
    // The owner is the form the panel is laid out on; like a control read from a form
    // description, the panel is then given the owner as parent. Without an owner the panel has
    // no parent (and bounds requests are applied until a parent is set and then removed).
    explicit TSpeedForm(QWidget* owner = nullptr);
    // Closes a window still open: a modal run ends with mrCancel (its ShowModal call returns
    // without touching the destroyed panel), a shown window is hidden and released. ClientBox
    // and its controls are destroyed with the panel, or with the window when they are in it.
    ~TSpeedForm() override;

    QWidget* Owner() const { return owner_; }
    ClientBoxWidget* ClientBox() const { return clientBox_; }
    TCustomForm* WindowForm() const { return windowForm_; }

    // Parent rule: a parent other than the owner form is replaced by the owner form, keeping
    // the screen position. Plain QWidget::setParent calls get the same treatment.
    void SetParent(QWidget* parent);
    // Bounds rule: ignored while BoundsEnabled is false; fixes Width/Height; sizes ClientBox.
    void SetBounds(int left, int top, int width, int height);
    bool BoundsEnabled() const { return boundsEnabled_; }

    // Design state: a designed panel shows even when not Visible, a designed dsIcon panel keeps
    // its 180 x 26 strip, and its caption is not draggable.
    void SetDesigning(bool v);

    int Width() const { return width_; }
    void SetWidth(int v);
    int Height() const { return height_; }
    void SetHeight(int v);
    int Left() const { return x(); }
    int Top() const { return y(); }

    TStyle Style() const { return style_; }
    void SetStyle(TStyle v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);

    // Client rectangle: ClientBox's bounds in its current parent (4, 23, W - 4, H - 4 with
    // dsWindow). ClientWidth/ClientHeight are its right and bottom edges.
    QRect GetClientRect() const;
    int ClientWidth() const;
    int ClientHeight() const;

    // The controls to store for this panel: those of ClientBox, in order (ClientBox itself is
    // never stored; read back, each is given the panel as parent and lands in ClientBox).
    void GetChildren(const std::function<void(QWidget*)>& Proc) const;

    // Answer to a hit test at a point in panel coordinates (HT... codes).
    int HitTest(const QPoint& p) const;

    // Delivers a window message to the panel; 1146, 1147 and 1148 raise OnSendStringMessage,
    // OnRegisterMessage and OnErrorMessage. Returns the message result (always 0).
    std::intptr_t Perform(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    bool CaptionActive() const { return captionActive_; }

    QString Caption() const { return caption_; }
    void SetCaption(const QString& s);
    QIcon Icon() const { return icon_; }
    void SetIcon(const QIcon& icon); // live
    QColor Color() const;
    void SetColor(const QColor& c);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool v);
    QFont Font() const { return font(); }
    void SetFont(const QFont& f) { setFont(f); }
    bool ParentFont() const { return !testAttribute(Qt::WA_SetFont); }
    void SetParentFont(bool v);
    // The panel's own flag; isEnabled() also reflects the parents.
    bool Enabled() const { return !testAttribute(Qt::WA_ForceDisabled); }
    void SetEnabled(bool v) { setEnabled(v); }
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool v) { setFocusPolicy(v ? Qt::TabFocus : Qt::NoFocus); }

    bool AutoScroll() const { return clientBox_->AutoScroll(); }
    void SetAutoScroll(bool v) { clientBox_->SetAutoScroll(v); }
    ControlScrollBar HorzScrollBar() const { return clientBox_->HorzScrollBar(); }
    void SetHorzScrollBar(const ControlScrollBar& v) { clientBox_->SetHorzScrollBar(v); }
    ControlScrollBar VertScrollBar() const { return clientBox_->VertScrollBar(); }
    void SetVertScrollBar(const ControlScrollBar& v) { clientBox_->SetVertScrollBar(v); }

    // Accepted only when null or a control whose parent is ClientBox; anything else is ignored.
    QWidget* ActiveControl() const { return activeControl_; }
    void SetActiveControl(QWidget* w);
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState v); // wsMinimized is ignored

    // Live settings: applied to an open window too.
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons v);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition v);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign v);
    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors v);
    QString HelpFile() const { return helpFile_; }
    void SetHelpFile(const QString& v);
    bool ShowOnTaskBar() const { return showOnTaskBar_; }
    void SetShowOnTaskBar(bool v);

    // Settings copied when the window is built.
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle v) { borderStyle_ = v; }
    bool StayOnTop() const { return stayOnTop_; }
    void SetStayOnTop(bool v) { stayOnTop_ = v; }
    TSizeConstraints Constraints() const { return constraints_; }
    void SetConstraints(const TSizeConstraints& v); // also limits the panel
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool v) { keyPreview_ = v; }
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v) { showHint_ = v; }
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* m) { popupMenu_ = m; }
    QMenuBar* Menu() const { return menu_; }
    void SetMenu(QMenuBar* m) { menu_ = m; }
    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int v) { pixelsPerInch_ = v; }
    TPrintScale PrintScale() const { return printScale_; }
    void SetPrintScale(TPrintScale v) { printScale_ = v; }
    bool Scaled() const { return scaled_; }
    void SetScaled(bool v) { scaled_ = v; }
    TDragMode DragMode() const { return dragMode_; }
    void SetDragMode(TDragMode v) { dragMode_ = v; }
    TDragKind DragKind() const { return dragKind_; }
    void SetDragKind(TDragKind v) { dragKind_ = v; }
    bool DockSite() const { return dockSite_; }
    void SetDockSite(bool v) { dockSite_ = v; }
    bool UseDockManager() const { return useDockManager_; }
    void SetUseDockManager(bool v) { useDockManager_ = v; }
    TBiDiMode BiDiMode() const { return biDiMode_; }
    void SetBiDiMode(TBiDiMode v) { biDiMode_ = v; }
    bool ParentBiDiMode() const { return parentBiDiMode_; }
    void SetParentBiDiMode(bool v) { parentBiDiMode_ = v; }
    TDefaultMonitor DefaultMonitor() const { return defaultMonitor_; }
    void SetDefaultMonitor(TDefaultMonitor v) { defaultMonitor_ = v; }

    // The window's class: a factory for a new, empty form. TTaskBarForm by default.
    std::function<TCustomForm*()> WindowFormClass;

    // Run-time window.
    int ModalResult() const { return modalResult_; }
    bool InModalLoop() const { return inModalLoop_; }
    // Shows the window modally; returns its modal result, or -1 at once when a window of this
    // panel is already shown. Returns after ClientBox is back in the panel.
    int ShowModal();
    // Ends the window's run with mrCancel, or hides and releases a window that is not modal.
    void Close();
    void SetModalResult(int value);
    // Focuses the window when it exists, the panel otherwise.
    void SetFocus();
    void CreateWindowForm();
    void ReleaseWindowForm();

    TUserMessageEvent OnErrorMessage;
    TUserMessageEvent OnSendStringMessage;
    TUserMessageEvent OnRegisterMessage;

protected:
    virtual void DoSendStringMessage(const TMessage& msg);
    virtual void DoRegisterMessage(const TMessage& msg);
    virtual void DoErrorMessage(const TMessage& msg);

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void ApplyPlatformVisibility(bool v);
    void ApplySizeLimits();
    void AfterParentChange();
    void AdoptChild(QWidget* w);
    void RaiseIfIdle();
    void FocusChanged(QWidget* now);
    void WindowDestroying(TCustomForm* form);
    bool HandleFrameMouse(QEvent* e);

    QPointer<QWidget> owner_;
    bool captionActive_ = false;
    bool boundsEnabled_ = false;
    int height_ = 150;
    int width_ = 200;
    TStyle style_ = dsIcon; // the constructor switches to dsWindow through the Style rule
    int modalResult_ = 0;
    QPointer<TCustomForm> windowForm_;
    ClientBoxWidget* clientBox_ = nullptr;
    QPointer<QWidget> activeControl_;
    bool visible_ = false;
    bool platformVisible_ = false;
    bool inModalLoop_ = false;
    bool deleteAfterRun_ = false;
    bool designing_ = false;
    bool inParentChange_ = false;
    QString caption_;
    QIcon icon_;
    bool parentColor_ = true;

    TDefaultMonitor defaultMonitor_ = dmActiveForm;
    TAnchors anchors_ = akLeft | akTop;
    bool keyPreview_ = false;
    int pixelsPerInch_ = 96;
    QPointer<QMenuBar> menu_;
    bool scaled_ = true;
    TPrintScale printScale_ = poProportional;
    TWindowState windowState_ = wsNormal;
    TFormBorderStyle borderStyle_ = bsDialog;
    bool stayOnTop_ = false;
    QString helpFile_;
    TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    TPosition position_ = poScreenCenter;
    bool showOnTaskBar_ = false;
    TAlign align_ = alNone;
    TSizeConstraints constraints_;
    bool showHint_ = true;
    QPointer<QMenu> popupMenu_;
    TDragMode dragMode_ = dmManual;
    TDragKind dragKind_ = dkDrag;
    bool dockSite_ = false;
    bool useDockManager_ = false;
    TBiDiMode biDiMode_ = bdLeftToRight;
    bool parentBiDiMode_ = true;

    // Caption drag and border resize.
    int dragHit_ = 0;
    QPoint dragStartGlobal_;
    QRect dragStartGeometry_;
};

} // namespace speedform
