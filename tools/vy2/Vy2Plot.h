#pragma once
// The picture half of vy2 (Qt): one spectrum record drawn as the main window draws it.

#include "app/core/Language.h"
#include "display/PlotGeometry.h"
#include "record/MeasureRecord.h"

#include "display/Overview.h"
#include "display/SpectrumPlot.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace spectr::vy2 {

// The pictures' language: their texts (axes, units, legend, title), numbers and dates, one form
// per language whatever the system's locale. Russian, as the designed window writes them:
// 14.12.2026 and a decimal comma; English: 2026-12-14 and a decimal point. Russian until set.
void SetPictureLanguage(Language language);
Language PictureLanguage();

// The raster format a picture's name asks for: "jpeg" for .jpg and .jpeg, "png" otherwise
// (the command line lets nothing else through). Empty when this build's Qt cannot write it.
std::string RasterFormatFor(const std::string& path);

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
    std::string referenceFile;                // UTF-8; named with its record in the legend
    std::size_t referenceRecord = 0;
    std::vector<std::string> caption;         // UTF-8 lines above the plot
};

// The analysis view of the window (axes, grid, three peaks, a legend once there is a reference)
// with the caption on top. The amplitude axis holds the record and the reference.
bool WriteAnalysisPng(const RecordView& record, const AnalysisPlot& extras, int width, int height,
                      const std::string& path, bool& drawn, std::string& error);

// The overview pictures: the spectrogram (with the time axis) or the trend bands, as the
// overview window draws them.
enum class OverviewKind { Spectrogram, Trend };

// Whether this build writes SVG.
bool CanWriteSvg();

// Lays out a width x height picture, asks `compute` for the data of as many columns as the chart
// has pixels across (one column a pixel, so that no column's maximum is lost in scaling), then
// draws it into a PNG or, with `svg`, an SVG file. `compute` may throw; nothing is written then.
bool WriteOverviewPicture(OverviewKind kind, int width, int height, const std::string& path, bool svg,
                          const std::function<const OverviewData&(std::size_t columns)>& compute,
                          std::string& error);

} // namespace spectr::vy2
