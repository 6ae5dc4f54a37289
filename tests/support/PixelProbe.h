#pragma once
// Looking for a colour in a picture: the tests' way to see what was drawn where.

#include <QColor>
#include <QImage>
#include <QRect>

namespace testsupport {

// Pixels of `r` (inclusive edges) that have exactly `colour`.
inline int CountColour(const QImage& image, const QRect& r, QRgb colour) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

inline bool HasColour(const QImage& image, const QRect& r, const QColor& colour) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) == colour.rgb())
                return true;
    return false;
}

} // namespace testsupport
