#pragma once
// The top-level window a floating panel opens at run time: a plain top-level QWidget with the
// form settings the panel hands over, each given its Qt effect where Qt has one, and a modal run
// of its own (a nested event loop) that ends when the modal result becomes non-zero.

#include "speedform/FormTypes.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>

class QEventLoop;
#include <QMenu>
#include <QMenuBar>

namespace speedform {

class TCustomForm : public QWidget, public TFormEvents {
    Q_OBJECT
public:
    // A hidden, empty top-level window with no owner widget.
    TCustomForm();
    ~TCustomForm() override;

    // Shows the window application-modal and dispatches events until the modal result is
    // non-zero and the close query and close handlers let it go; then hides it (OnHide) and
    // returns the result. An exception from one of the window's own handlers during the run
    // ends the run; the window is hidden and the exception continues to the caller.
    int ShowModal();
    bool InModal() const { return FLoop != nullptr || FInModal; }

    int ModalResult() const { return FModalResult; }
    // Any non-zero value ends a running modal loop at its next turn.
    void SetModalResult(int value);

    // Client size (the QWidget size of a top-level window) and outer size (frame included).
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void SetClientWidth(int w);
    void SetClientHeight(int h);
    int Width() const { return frameGeometry().width(); }
    int Height() const { return frameGeometry().height(); }

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& s) { setWindowTitle(s); }
    QIcon Icon() const { return windowIcon(); }
    void SetIcon(const QIcon& icon) { setWindowIcon(icon); }

    // Settings with a Qt effect.
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons v);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v);
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle v);
    TSizeConstraints Constraints() const { return FConstraints; }
    void SetConstraints(const TSizeConstraints& v);
    bool KeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool v) { FKeyPreview = v; }
    QColor Color() const;
    void SetColor(const QColor& c);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool v) { FParentFont = v; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v) { FShowHint = v; }
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* m) { FPopupMenu = m; }
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState v);
    // The control focused when the window is shown.
    QWidget* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(QWidget* w) { FActiveControl = w; }
    // The window that a modal run is shown over (its owner form); used as transient parent.
    void SetPopupParent(QWidget* w) { FPopupParent = w; }
    QWidget* PopupParent() const { return FPopupParent; }

    // Settings kept as values: there is nothing on this platform for them to act on.
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign v) { FAlign = v; }
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors v) { FAnchors = v; }
    QString HelpFile() const { return FHelpFile; }
    void SetHelpFile(const QString& v) { FHelpFile = v; }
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

signals:
    // Emitted first thing in the destructor, while the children still exist, so that a panel
    // can take its client box back before the window's children are destroyed.
    void Destroying(speedform::TCustomForm* form);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

    // Window flags for the current settings; TTaskBarForm adds its own part.
    virtual Qt::WindowFlags ComputeWindowFlags() const;
    // Re-applies the window flags; a visible window is shown again (Qt hides it on a change).
    void ApplyWindowFlags();
    // Transient parent and other handle-level settings, once the window has a handle.
    virtual void ApplyHandleSettings();

private:
    // Runs a handler; during a modal run an exception is kept and ends the run instead of
    // passing through Qt's event dispatch.
    template <class F> void Guard(F&& f);
    bool CloseQuery();
    void CloseModal();
    void ApplySizeLimits();
    void PlaceOnShow();

    int FModalResult = 0;
    bool FInModal = false;
    QEventLoop* FLoop = nullptr;
    std::exception_ptr FPendingError;
    const QKeyEvent* FPreviewedKey = nullptr;
    bool FInResizeCheck = false;
    bool FReapplying = false;

    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TPosition FPosition = poDesigned;
    TFormStyle FFormStyle = fsNormal;
    TSizeConstraints FConstraints;
    bool FKeyPreview = false;
    bool FParentFont = true;
    bool FShowHint = true;
    QPointer<QMenu> FPopupMenu;
    TWindowState FWindowState = wsNormal;
    QPointer<QWidget> FActiveControl;
    QPointer<QWidget> FPopupParent;
    TAlign FAlign = alNone;
    TAnchors FAnchors = akLeft | akTop;
    QString FHelpFile;
    QPointer<QMenuBar> FMenu;
    int FPixelsPerInch = 96;
    TPrintScale FPrintScale = poProportional;
    bool FScaled = true;
    TDragMode FDragMode = dmManual;
    TDragKind FDragKind = dkDrag;
    bool FDockSite = false;
    bool FUseDockManager = false;
    TBiDiMode FBiDiMode = bdLeftToRight;
    bool FParentBiDiMode = true;
    TDefaultMonitor FDefaultMonitor = dmActiveForm;
};

// A form that can have a task-bar entry of its own. Qt gives a top-level window its own entry
// when it has no transient parent, so ShowOnTaskBar true shows the window without one; false
// keeps it a dialog of its popup parent, which has no entry of its own.
class TTaskBarForm : public TCustomForm {
    Q_OBJECT
public:
    TTaskBarForm() = default;
    bool ShowOnTaskBar() const { return FShowOnTaskBar; }
    // A different value takes effect at once, also on a shown window.
    void SetShowOnTaskBar(bool v);

protected:
    Qt::WindowFlags ComputeWindowFlags() const override;
    void ApplyHandleSettings() override;

private:
    bool FShowOnTaskBar = false;
};

} // namespace speedform
