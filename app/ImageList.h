#pragma once
// ImageList1: the toolbar's 26 pictures of 16 x 16 pixels, drawn here with QPainter.
//
// Pictures used by the toolbar: 2 a yellow folder, 3 a magnifying glass, 4 a computer with
// its monitor, 5 a green triangle pointing right, 6 a red circle with a white bar, 14 a gear
// over a device, 23 two vertical bars, 24 a red dot, 25 a black square. The others are
// small generic glyphs that keep the indices in place.

#include <QIcon>
#include <QPixmap>

#include <vector>

namespace spectr {

class TImageList {
public:
    static constexpr int Count = 26;
    static constexpr int Size = 16;

    TImageList();
    const QPixmap& Picture(int index) const;
    QIcon Icon(int index) const;

    // Draws picture `index` on a transparent 16 x 16 image (also used by the pixmaps).
    static QImage Draw(int index);

private:
    std::vector<QPixmap> pictures_;
};

} // namespace spectr
