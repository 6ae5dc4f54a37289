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

// The pictures the toolbar uses, by their index in the list.
enum class ToolbarPicture : int {
    Folder = 2,       // open a log file
    Magnifier = 3,    // viewing mode
    Computer = 4,     // monitoring mode
    Triangle = 5,     // start polling; play a log
    RedCircle = 6,    // stop polling
    Gear = 14,        // link settings
    TwoBars = 23,     // pause recording; pause the replay
    RedDot = 24,      // start recording
    BlackSquare = 25, // stop recording
};

class ToolbarIcons {
public:
    static constexpr int Count = 26;
    static constexpr int Size = 16;

    ToolbarIcons();
    const QPixmap& Picture(int index) const;
    QIcon Icon(int index) const;
    QIcon Icon(ToolbarPicture p) const { return Icon(static_cast<int>(p)); }

    // Draws picture `index` on a transparent 16 x 16 image (also used by the pixmaps).
    static QImage Draw(int index);

private:
    std::vector<QPixmap> pictures_;
};

} // namespace spectr
