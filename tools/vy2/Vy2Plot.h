#pragma once
// The picture half of vy2 (Qt): one spectrum record drawn as the main window draws it.

#include "display/PlotGeometry.h"
#include "polling/MeasureRecord.h"

#include <string>

namespace spectr::vy2 {

// Full view, monitoring mode, designed control sizes, client area width x height.
PlotArea PlotAreaForPicture(int width, int height);

// Writes a PNG of the client area: face colour, then the curve in a blue 1-pixel pen.
// Returns false with `error` set when the file cannot be written. `drawn` tells whether the
// record gave a curve.
bool WritePlotPng(const RecordView& record, int width, int height, const std::string& path,
                  bool& drawn, std::string& error);

} // namespace spectr::vy2
