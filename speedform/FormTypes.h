#pragma once
// Value types and event signatures shared by the floating panel (TSpeedForm) and the top-level
// window it opens (TCustomForm / TTaskBarForm). Events are std::function members; the sender is
// always the object that raises them, so handlers copied from the panel to its window see the
// window as sender.

#include <QChar>
#include <QPoint>
#include <Qt>

#include <cstdint>
#include <functional>

class QEvent;
class QKeyEvent;
class QObject;

namespace speedform {

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

enum TStyle : std::uint8_t { dsIcon = 0, dsWindow = 1 };

enum TFormBorderStyle : std::uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition : std::uint8_t {
    poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly,
    poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter
};
enum TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };
enum TFormStyle : std::uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TDefaultMonitor : std::uint8_t { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };
enum TPrintScale : std::uint8_t { poNone, poProportional, poPrintToFit };
enum TDragMode : std::uint8_t { dmManual, dmAutomatic };
enum TDragKind : std::uint8_t { dkDrag, dkDock };
enum TBiDiMode : std::uint8_t { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };

// Small sets kept as bit masks, one bit per member.
enum TBorderIcon : std::uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = std::uint8_t;
enum TAnchorKind : std::uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = std::uint8_t;

// Zero means "no limit", as for every size limit here.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    bool operator==(const TSizeConstraints&) const = default;
};

// The scroll-bar settings of the client box. They are kept and travel with the box; the box
// itself does not scroll (see docs/speedform.md).
struct ControlScrollBar {
    bool Visible = true;
    int Range = 0;
    int Position = 0;
    int Increment = 8;
    bool Tracking = false;
    bool operator==(const ControlScrollBar&) const = default;
};

// A window message record: number, wParam, lParam, result.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// User messages of the panel (WM_USER = 0x400 = 1024).
enum : std::uint32_t {
    WM_SENDSTRINGMESSAGE = 1024 + 122, // 1146
    WM_REGISTERMESSAGE = 1024 + 123,   // 1147
    WM_ERRORMESSAGE = 1024 + 124,      // 1148
};

// Answers of the panel's hit test.
enum : int {
    HTCLIENT = 1, HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12,
    HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17,
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TUserMessageEvent = std::function<void(QObject* Sender, TMessage MSG)>;
using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(QObject* Sender, bool& CanClose)>;
using TConstrainedResizeEvent =
    std::function<void(QObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight)>;
using TContextPopupEvent = std::function<void(QObject* Sender, QPoint MousePos, bool& Handled)>;
using TCanResizeEvent = std::function<void(QObject* Sender, int& NewWidth, int& NewHeight, bool& Resize)>;
using TMouseWheelEvent =
    std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos, bool& Handled)>;
using TMouseWheelUpDownEvent =
    std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, QPoint MousePos, bool& Handled)>;
// Like the platform's short-cut and help events these carry no sender.
using TShortCutEvent = std::function<void(const QKeyEvent& Msg, bool& Handled)>;
using THelpEvent = std::function<bool(std::uint16_t Command, std::intptr_t Data, bool& CallHelp)>;
// Key is a Qt::Key; setting it to 0 swallows the key.
using TKeyEvent = std::function<void(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift)>;
using TKeyPressEvent = std::function<void(QObject* Sender, QChar& Key)>;
using TMouseEvent =
    std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;

// The handlers a panel keeps for its window, in the order they are handed over. The control
// events among them (click, mouse, wheel, key, resize, can-resize, constrained resize, context
// popup) also fire for the panel itself.
struct FormEvents {
    TConstrainedResizeEvent OnConstrainedResize;
    TContextPopupEvent OnContextPopup;
    TCanResizeEvent OnCanResize;
    TMouseWheelEvent OnMouseWheel;
    TMouseWheelUpDownEvent OnMouseWheelDown;
    TMouseWheelUpDownEvent OnMouseWheelUp;
    TShortCutEvent OnShortCut;
    TNotifyEvent OnResize;
    TNotifyEvent OnActivate;
    TNotifyEvent OnClick;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnCreate;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnDestroy;
    THelpEvent OnHelp;
    TNotifyEvent OnHide;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyUp;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnPaint;
    TNotifyEvent OnShow;
};

// Raises the control events of `events` for `e` with `sender` as Sender. Returns true when a
// handler consumed the event (a key set to 0, a wheel or context popup marked handled).
bool RaiseControlEvent(const FormEvents& events, QObject* sender, QEvent* e);

} // namespace speedform
