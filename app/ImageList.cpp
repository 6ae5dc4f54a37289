/*
 * Draws the toolbar's pictures with QPainter, each on its own transparent 16 x 16 image, picking a
 * drawing function by picture index; any index without a picture of its own gets a generic glyph
 * instead. The constructor renders all Count pictures once into pixmaps, and Picture and Icon then
 * hand out those stored pixmaps by index. Coordinates in the drawing helpers are pixels of the 16
 * x 16 image.
 */
#include "app/ImageList.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

namespace spectr {

namespace {

void folder(QPainter& p) {
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(255, 210, 60));
    p.drawPolygon(QPolygon({{1, 3}, {6, 3}, {7, 5}, {14, 5}, {14, 13}, {1, 13}}));
    p.setBrush(QColor(255, 236, 130));
    p.drawPolygon(QPolygon({{1, 13}, {3, 7}, {15, 7}, {14, 13}}));
}

void magnifier(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 60, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(190, 225, 255));
    p.drawEllipse(QPointF(6.5, 6.5), 4.8, 4.8);
}

void computer(QPainter& p) {
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(2, 1, 12, 9);          // monitor case
    p.setBrush(QColor(30, 90, 200));
    p.drawRect(4, 3, 8, 5);           // screen
    p.setBrush(QColor(170, 170, 170));
    p.drawRect(6, 11, 4, 1);          // stand
    p.drawRect(1, 13, 14, 2);         // system unit / keyboard
}

void playTriangle(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0, 100, 0));
    p.setBrush(QColor(40, 190, 40));
    p.drawPolygon(QPolygonF({{4, 2}, {13, 8}, {4, 14}}));
}

void stopCircle(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(130, 0, 0));
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
    // Antialiasing is turned off again so the white bar over the circle keeps crisp pixel edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(4, 7, 8, 3);
}

void gearOverDevice(QPainter& p) {
    // device: a small box with a display
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(180, 180, 190));
    p.drawRect(1, 9, 14, 6);
    p.setBrush(QColor(90, 200, 120));
    p.drawRect(3, 11, 5, 2);
    // gear: eight teeth around a hub
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath gear;
    const QPointF c(9.5, 5.5);
    for (int i = 0; i < 8; ++i) {
        // Eight teeth 45 degrees apart, each a circle of radius 1.3 centred 3.6 from the hub
        // centre, so every tooth overlaps the hub circle of radius 3.3.
        const double a = i * M_PI / 4;
        const QPointF d(std::cos(a), std::sin(a));
        gear.addEllipse(c + d * 3.6, 1.3, 1.3);
    }
    gear.addEllipse(c, 3.3, 3.3);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(QColor(130, 130, 140));
    // simplified merges the overlapping tooth and hub circles into one outline, so the pen strokes
    // only the gear's outer edge and no arcs inside it.
    p.drawPath(gear.simplified());
    p.setBrush(QColor(230, 230, 230));
    p.drawEllipse(c, 1.2, 1.2);
}

void pauseBars(QPainter& p) {
    p.setPen(QColor(0, 0, 80));
    p.setBrush(QColor(30, 60, 200));
    p.drawRect(3, 2, 3, 11);
    p.drawRect(10, 2, 3, 11);
}

void redDot(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(140, 0, 0));
    p.setBrush(QColor(230, 20, 20));
    p.drawEllipse(QPointF(8, 8), 5, 5);
}

void blackSquare(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(3, 3, 10, 10);
}

// Glyphs that hold the places of pictures the toolbar does not use.
void generic(QPainter& p, int index) {
    p.setRenderHint(QPainter::Antialiasing);
    // The hue steps by 47 degrees, so neighbouring indices differ in colour: index 7 gives hue 329
    // and index 8 gives hue 16, and the shape comes from index % 4, so index 7 is a rounded box.
    const QColor c = QColor::fromHsv((index * 47) % 360, 160, 200);
    p.setPen(c.darker(150));
    p.setBrush(c);
    switch (index % 4) {
    case 0: // a sheet of paper
        // The sheet replaces the tinted brush with white; only the pen keeps the tint.
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygon({{3, 1}, {10, 1}, {13, 4}, {13, 15}, {3, 15}}));
        p.drawLine(5, 6, 11, 6);
        p.drawLine(5, 9, 11, 9);
        p.drawLine(5, 12, 11, 12);
        break;
    case 1: // an arrow
        p.drawPolygon(QPolygonF({{2, 6}, {9, 6}, {9, 2}, {15, 8}, {9, 14}, {9, 10}, {2, 10}}));
        break;
    case 2: // a diamond
        p.drawPolygon(QPolygonF({{8, 1}, {15, 8}, {8, 15}, {1, 8}}));
        break;
    default: // a rounded box
        p.drawRoundedRect(QRectF(2, 3, 12, 10), 3, 3);
        break;
    }
}

} // namespace

QImage ToolbarIcons::Draw(int index) {
    // The image is filled with transparent before painting so every pixel a helper leaves
    // untouched stays see-through.
    QImage img(Size, Size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    switch (index) {
    case 2: folder(p); break;
    case 3: magnifier(p); break;
    case 4: computer(p); break;
    case 5: playTriangle(p); break;
    case 6: stopCircle(p); break;
    case 14: gearOverDevice(p); break;
    case 23: pauseBars(p); break;
    case 24: redDot(p); break;
    case 25: blackSquare(p); break;
    // Covers indices 0, 1, 7 to 13 and 15 to 22 within the list, and any other index passed to
    // Draw.
    default: generic(p, index); break;
    }
    return img;
}

ToolbarIcons::ToolbarIcons() {
    // Pictures are stored in index order, so the position in pictures_ is the picture index.
    pictures_.reserve(Count);
    for (int i = 0; i < Count; ++i)
        pictures_.push_back(QPixmap::fromImage(Draw(i)));
}

// at throws std::out_of_range for an index outside 0 to Count - 1; a negative index becomes a huge
// size_t and throws too.
const QPixmap& ToolbarIcons::Picture(int index) const { return pictures_.at(static_cast<std::size_t>(index)); }

// Each call builds a new QIcon from the stored pixmap.
QIcon ToolbarIcons::Icon(int index) const { return QIcon(Picture(index)); }

} // namespace spectr
