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

class TCustomForm : public QWidget, public FormEvents {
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

    int ModalResult() const { return modalResult_; }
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
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons v);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle v);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition v);
    TFormStyle FormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle v);
    TSizeConstraints Constraints() const { return constraints_; }
    void SetConstraints(const TSizeConstraints& v);
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool v) { keyPreview_ = v; }
    QColor Color() const;
    void SetColor(const QColor& c);
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool v) { parentFont_ = v; }
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v) { showHint_ = v; }
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* m) { popupMenu_ = m; }
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState v);
    // The control focused when the window is shown.
    QWidget* ActiveControl() const { return activeControl_; }
    void SetActiveControl(QWidget* w) { activeControl_ = w; }
    // The window that a modal run is shown over (its owner form); used as transient parent.
    void SetPopupParent(QWidget* w) { popupParent_ = w; }
    QWidget* PopupParent() const { return popupParent_; }

    // Settings kept as values: there is nothing on this platform for them to act on.
    TAlign Align() const { return align_; }
    void SetAlign(TAlign v) { align_ = v; }
    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors v) { anchors_ = v; }
    QString HelpFile() const { return helpFile_; }
    void SetHelpFile(const QString& v) { helpFile_ = v; }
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

    int modalResult_ = 0;
    bool inModal_ = false;
    QEventLoop* loop_ = nullptr;
    std::exception_ptr pendingError_;
    const QKeyEvent* previewedKey_ = nullptr;
    bool inResizeCheck_ = false;
    bool reapplying_ = false;

    TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TPosition position_ = poDesigned;
    TFormStyle formStyle_ = fsNormal;
    TSizeConstraints constraints_;
    bool keyPreview_ = false;
    bool parentFont_ = true;
    bool showHint_ = true;
    QPointer<QMenu> popupMenu_;
    TWindowState windowState_ = wsNormal;
    QPointer<QWidget> activeControl_;
    QPointer<QWidget> popupParent_;
    TAlign align_ = alNone;
    TAnchors anchors_ = akLeft | akTop;
    QString helpFile_;
    QPointer<QMenuBar> menu_;
    int pixelsPerInch_ = 96;
    TPrintScale printScale_ = poProportional;
    bool scaled_ = true;
    TDragMode dragMode_ = dmManual;
    TDragKind dragKind_ = dkDrag;
    bool dockSite_ = false;
    bool useDockManager_ = false;
    TBiDiMode biDiMode_ = bdLeftToRight;
    bool parentBiDiMode_ = true;
    TDefaultMonitor defaultMonitor_ = dmActiveForm;
};

// A form that can have a task-bar entry of its own. Qt gives a top-level window its own entry
// when it has no transient parent, so ShowOnTaskBar true shows the window without one; false
// keeps it a dialog of its popup parent, which has no entry of its own.
class TTaskBarForm : public TCustomForm {
    Q_OBJECT
public:
    TTaskBarForm() = default;
    bool ShowOnTaskBar() const { return showOnTaskBar_; }
    // A different value takes effect at once, also on a shown window.
    void SetShowOnTaskBar(bool v);

protected:
    Qt::WindowFlags ComputeWindowFlags() const override;
    void ApplyHandleSettings() override;

private:
    bool showOnTaskBar_ = false;
};

} // namespace speedform
