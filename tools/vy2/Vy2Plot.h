#pragma once
// The picture half of vy2 (Qt): one spectrum record drawn as the main window draws it.

#include "display/PlotGeometry.h"
#include "polling/MeasureRecord.h"

#include "display/SpectrumPlot.h"

#include <optional>
#include <string>
#include <vector>

namespace spectr::vy2 {

// Full view, monitoring mode, designed control sizes, client area width x height.
PlotArea PlotAreaForPicture(int width, int height);

// Writes a PNG of the client area: face colour, then the curve in a blue 1-pixel pen.
// Returns false with `error` set when the file cannot be written. `drawn` tells whether the
// record gave a curve.
bool WritePlotPng(const RecordView& record, int width, int height, const std::string& path,
                  bool& drawn, std::string& error);

// What the analysis picture adds to the record.
struct AnalysisPlot {
    double maxFreq = 0;                       // Hz at point 255; 0: point numbers
    std::optional<SpectrumValues> reference;  // drawn in grey behind the curve
    std::vector<std::string> caption;         // UTF-8 lines above the plot
};

// The analysis view of the window (axes, grid, three peaks) with the caption on top.
bool WriteAnalysisPng(const RecordView& record, const AnalysisPlot& extras, int width, int height,
                      const std::string& path, bool& drawn, std::string& error);

} // namespace spectr::vy2
