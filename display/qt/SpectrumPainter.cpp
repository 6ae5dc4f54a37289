#include "display/qt/SpectrumPainter.h"

#include <QPainter>
#include <QPoint>
#include <QRect>

#include <array>

namespace spectr {

QPen PlotPen() {
    QPen pen(PlotPenColor());
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    // Pinned rather than left to the default: with this cap Qt's 1-pixel polyline covers its
    // first point but not its last, which is how LineTo draws on the desktop this tool comes
    // from (each segment stops short of its end, the next one starts there). Flat caps would
    // drop the first point as well.
    pen.setCapStyle(Qt::SquareCap);
    return pen;
}

void ClearCanvas(QPainter& painter, const QRect& client, const QColor& face) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(client, QBrush(face, Qt::SolidPattern));
    painter.restore();
}

void DrawPolyline(QPainter& painter, const SpectrumPolylinePoints& line) {
    std::array<QPoint, std::tuple_size_v<SpectrumPolylinePoints>> pts;
    for (std::size_t i = 0; i < line.size(); ++i) pts[i] = QPoint(line[i].x, line[i].y);
    // Aliased, whole pixels: the vertices are already rounded to the pixel grid.
    const bool aa = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawPolyline(pts.data(), static_cast<int>(pts.size()));
    painter.setRenderHint(QPainter::Antialiasing, aa);
}

bool PaintSpectr(QPainter& painter, const TMeasureRecord& record, const PlotArea& area) {
    const auto line = SpectrumPolyline(record, area);
    if (!line) return false;
    DrawPolyline(painter, *line);
    return true;
}

bool PaintSpectr(QPainter& painter, const RecordView& record, const PlotArea& area) {
    const auto line = SpectrumPolyline(record, area);
    if (!line) return false;
    DrawPolyline(painter, *line);
    return true;
}

} // namespace spectr
