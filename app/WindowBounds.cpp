/*
 * Fits a window's size and place into a screen's available area, with an empty area meaning no
 * bound.
 */
#include "app/WindowBounds.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace spectr {

// With wanted 300x200, minimum 400x500 and available 1024x400, the minimum becomes 400x400 and the
// result is 400x400.
QSize BoundSize(QSize wanted, QSize minimum, QSize available) {
    if (!available.isEmpty())
        minimum = minimum.boundedTo(available);
    int w = std::max(wanted.width(), minimum.width());
    int h = std::max(wanted.height(), minimum.height());
    if (!available.isEmpty()) {
        w = std::min(w, available.width());
        h = std::min(h, available.height());
    }
    return {w, h};
}

QPoint KeepInside(QPoint place, QSize size, const QRect& available) {
    if (available.isEmpty())
        return place;
    // Bounding the size keeps the clamp's upper end at or above its lower end. For example, x 1900
    // with width 400 in 0..1920 gives clamp(1900, 0, 1520) = 1520.
    size = size.boundedTo(available.size());
    // In 64 bits: the place may lie anywhere in the 32-bit range.
    const auto axis = [](long long pos, long long len, long long lo, long long room) {
        return static_cast<int>(std::clamp(pos, lo, lo + room - std::max(len, 0LL)));
    };
    return {axis(place.x(), size.width(), available.x(), available.width()),
            axis(place.y(), size.height(), available.y(), available.height())};
}

// Falls back to the primary screen, and gives an empty rectangle when there is no screen at all.
QRect AvailableScreenArea(QPoint point) {
    QScreen* s = QGuiApplication::screenAt(point);
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

} // namespace spectr
