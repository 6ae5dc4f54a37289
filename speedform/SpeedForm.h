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
class TClientBox : public QWidget {
    Q_OBJECT
public:
    explicit TClientBox(QWidget* parent);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign a);

    bool AcceptsControls() const { return FAcceptsControls; }
    void SetAcceptsControls(bool v) { FAcceptsControls = v; }
    bool AutoScroll() const { return FAutoScroll; }
    void SetAutoScroll(bool v) { FAutoScroll = v; }
    TControlScrollBar HorzScrollBar() const { return FHorzScrollBar; }
    void SetHorzScrollBar(const TControlScrollBar& v) { FHorzScrollBar = v; }
    TControlScrollBar VertScrollBar() const { return FVertScrollBar; }
    void SetVertScrollBar(const TControlScrollBar& v) { FVertScrollBar = v; }

    // The controls in the box, in insertion order.
    QList<QWidget*> Controls() const;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Follow(QWidget* parent);
    TAlign FAlign = alNone;
    bool FAcceptsControls = true;
    bool FAutoScroll = true;
    TControlScrollBar FHorzScrollBar;
    TControlScrollBar FVertScrollBar;
    QPointer<QWidget> FFollowed;
};

class TSpeedForm : public QWidget, public TFormEvents {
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

    QWidget* Owner() const { return FOwner; }
    TClientBox* ClientBox() const { return FClientBox; }
    TCustomForm* WindowForm() const { return FWindowForm; }

    // Parent rule: a parent other than the owner form is replaced by the owner form, keeping
    // the screen position. Plain QWidget::setParent calls get the same treatment.
    void SetParent(QWidget* parent);
    // Bounds rule: ignored while BoundsEnabled is false; fixes Width/Height; sizes ClientBox.
    void SetBounds(int left, int top, int width, int height);
    bool BoundsEnabled() const { return FBoundsEnabled; }

    // Design state: a designed panel shows even when not Visible, a designed dsIcon panel keeps
    // its 180 x 26 strip, and its caption is not draggable.
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool v);

    int Width() const { return FWidth; }
    void SetWidth(int v);
    int Height() const { return FHeight; }
    void SetHeight(int v);
    int Left() const { return x(); }
    int Top() const { return y(); }

    TStyle Style() const { return FStyle; }
    void SetStyle(TStyle v);
    bool Visible() const { return FVisible; }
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

    bool CaptionActive() const { return FCaptionActive; }

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& s);
    QIcon Icon() const { return FIcon; }
    void SetIcon(const QIcon& icon); // live
    QColor Color() const;
    void SetColor(const QColor& c);
    bool ParentColor() const { return FParentColor; }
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

    bool AutoScroll() const { return FClientBox->AutoScroll(); }
    void SetAutoScroll(bool v) { FClientBox->SetAutoScroll(v); }
    TControlScrollBar HorzScrollBar() const { return FClientBox->HorzScrollBar(); }
    void SetHorzScrollBar(const TControlScrollBar& v) { FClientBox->SetHorzScrollBar(v); }
    TControlScrollBar VertScrollBar() const { return FClientBox->VertScrollBar(); }
    void SetVertScrollBar(const TControlScrollBar& v) { FClientBox->SetVertScrollBar(v); }

    // Accepted only when null or a control whose parent is ClientBox; anything else is ignored.
    QWidget* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(QWidget* w);
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState v); // wsMinimized is ignored

    // Live settings: applied to an open window too.
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons v);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v);
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign v);
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors v);
    QString HelpFile() const { return FHelpFile; }
    void SetHelpFile(const QString& v);
    bool ShowOnTaskBar() const { return FShowOnTaskBar; }
    void SetShowOnTaskBar(bool v);

    // Settings copied when the window is built.
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v) { FBorderStyle = v; }
    bool StayOnTop() const { return FStayOnTop; }
    void SetStayOnTop(bool v) { FStayOnTop = v; }
    TSizeConstraints Constraints() const { return FConstraints; }
    void SetConstraints(const TSizeConstraints& v); // also limits the panel
    bool KeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool v) { FKeyPreview = v; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v) { FShowHint = v; }
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* m) { FPopupMenu = m; }
    QMenuBar* Menu() const { return FMenu; }
    void SetMenu(QMenuBar* m) { FMenu = m; }
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int v) { FPixelsPerInch = v; }
    TPrintScale PrintScale() const { return FPrintScale; }
    void SetPrintScale(TPrintScale v) { FPrintScale = v; }
    bool Scaled() const { return FScaled; }
    void SetScaled(bool v) { FScaled = v; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode v) { FDragMode = v; }
    TDragKind DragKind() const { return FDragKind; }
    void SetDragKind(TDragKind v) { FDragKind = v; }
    bool DockSite() const { return FDockSite; }
    void SetDockSite(bool v) { FDockSite = v; }
    bool UseDockManager() const { return FUseDockManager; }
    void SetUseDockManager(bool v) { FUseDockManager = v; }
    TBiDiMode BiDiMode() const { return FBiDiMode; }
    void SetBiDiMode(TBiDiMode v) { FBiDiMode = v; }
    bool ParentBiDiMode() const { return FParentBiDiMode; }
    void SetParentBiDiMode(bool v) { FParentBiDiMode = v; }
    TDefaultMonitor DefaultMonitor() const { return FDefaultMonitor; }
    void SetDefaultMonitor(TDefaultMonitor v) { FDefaultMonitor = v; }

    // The window's class: a factory for a new, empty form. TTaskBarForm by default.
    std::function<TCustomForm*()> WindowFormClass;

    // Run-time window.
    int ModalResult() const { return FModalResult; }
    bool InModalLoop() const { return FInModalLoop; }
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

    QPointer<QWidget> FOwner;
    bool FCaptionActive = false;
    bool FBoundsEnabled = false;
    int FHeight = 150;
    int FWidth = 200;
    TStyle FStyle = dsIcon; // the constructor switches to dsWindow through the Style rule
    int FModalResult = 0;
    QPointer<TCustomForm> FWindowForm;
    TClientBox* FClientBox = nullptr;
    QPointer<QWidget> FActiveControl;
    bool FVisible = false;
    bool FPlatformVisible = false;
    bool FInModalLoop = false;
    bool FDeleteAfterRun = false;
    bool FDesigning = false;
    bool FInParentChange = false;
    QString FCaption;
    QIcon FIcon;
    bool FParentColor = true;

    TDefaultMonitor FDefaultMonitor = dmActiveForm;
    TAnchors FAnchors = akLeft | akTop;
    bool FKeyPreview = false;
    int FPixelsPerInch = 96;
    QPointer<QMenuBar> FMenu;
    bool FScaled = true;
    TPrintScale FPrintScale = poProportional;
    TWindowState FWindowState = wsNormal;
    TFormBorderStyle FBorderStyle = bsDialog;
    bool FStayOnTop = false;
    QString FHelpFile;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition FPosition = poScreenCenter;
    bool FShowOnTaskBar = false;
    TAlign FAlign = alNone;
    TSizeConstraints FConstraints;
    bool FShowHint = true;
    QPointer<QMenu> FPopupMenu;
    TDragMode FDragMode = dmManual;
    TDragKind FDragKind = dkDrag;
    bool FDockSite = false;
    bool FUseDockManager = false;
    TBiDiMode FBiDiMode = bdLeftToRight;
    bool FParentBiDiMode = true;

    // Caption drag and border resize.
    int FDragHit = 0;
    QPoint FDragStartGlobal;
    QRect FDragStartGeometry;
};

} // namespace speedform
