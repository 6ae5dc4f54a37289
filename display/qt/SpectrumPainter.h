#pragma once
// Painting the spectrum with Qt: the one drawing routine shared by the main window and the vy2
// picture export, so both put the same pixels on the same geometry.

#include "display/SpectrumPlot.h"

#include <QColor>
#include <QPen>

class QPainter;
class QRect;

namespace spectr {

// clBlue.
inline QColor PlotPenColor() { return QColor(0, 0, 255); }
// clBtnFace as a Windows desktop shows it by default; a window may use its palette instead.
inline QColor DefaultFaceColor() { return QColor(240, 240, 240); }

// Width 1, solid, copy mode: what SetPenDefaults sets once.
QPen PlotPen();

// Fills `client` with the face colour (solid brush, no antialiasing).
void ClearCanvas(QPainter& painter, const QRect& client, const QColor& face);

// Draws the polyline of `record` with the painter's current pen, without blanking first.
// Returns true when a curve was drawn (a spectrum record with a drawable spectrum).
bool PaintSpectr(QPainter& painter, const TMeasureRecord& record, const PlotArea& area);
bool PaintSpectr(QPainter& painter, const RecordView& record, const PlotArea& area);
// The drawing step alone.
void DrawPolyline(QPainter& painter, const SpectrumPolylinePoints& line);

} // namespace spectr
