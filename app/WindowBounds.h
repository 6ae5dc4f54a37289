#pragma once
// Window sizes and places that come from outside (spectr.ini, the command line) kept usable: a
// window never larger than the free area of its screen nor smaller than its smallest usable
// size, and a place given from outside moved so that the whole window lies on that screen.
// Sizes are outer sizes, as the window's Width and Height give them.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace spectr {

// The main window in the full view: the monitoring toolbar's 200 pixels of buttons whole, and a
// plot of about a hundred pixels each way beside the memo (client 242 x 168).
inline constexpr QSize kMinFullWindow(250, 200);
// The compact view is the plot alone: a plot of 84 x 20 pixels (client 92 x 28).
inline constexpr QSize kMinCompactWindow(100, 60);
// The link settings window: the labels clear of the fields, the buttons below the group box
// (client 172 x 114).
inline constexpr QSize kMinLinkWindow(180, 141);

// `wanted` within [minimum, available]; where the screen is smaller than the minimum, the
// screen wins. An empty `available` (no screen known) bounds nothing from above.
QSize BoundSize(QSize wanted, QSize minimum, QSize available);

// The place nearest to `place` at which a window of `size` (bounded to `available` first) lies
// inside `available`; `place` itself when `available` is empty. Any 32-bit place is taken.
QPoint KeepInside(QPoint place, QSize size, const QRect& available);

// The free area (without task bars) of the screen that holds `point`, else of the primary
// screen; empty when there is no screen at all.
QRect AvailableScreenArea(QPoint point);

} // namespace spectr
