#pragma once
// An indicator over time with its limits: the band of its values (one column per pixel from
// the smallest to the largest value there), the limits as dashed lines and the values outside
// them marked in red. The report draws its trends with it, vy2 trend --indicator its picture.

#include "app/core/Language.h"
#include "diagnosis/Verify.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace spectr::report {

struct IndicatorTrend {
    diag::Indicator indicator = diag::Indicator::SnrDb;
    std::vector<diag::WindowAnalysis::Point> points; // time (OLE date) and value, in time order
    std::optional<double> low, high;                 // limits; none: that side is open
    double firstTime = 0, lastTime = 0;              // the time axis (OLE dates)
};

// How many values lie outside the limits.
std::size_t OutsideCount(const IndicatorTrend& trend);

// Draws into `area` (device units of `painter`): title with unit, value axis, time axis (local
// times), the band, the limits and the values outside them. `scale` multiplies pens and fonts
// (1 for a screen pixel).
void DrawIndicatorTrend(QPainter& painter, const QRectF& area, const IndicatorTrend& trend, Language language,
                        double scale = 1.0);

// The picture of vy2 trend --indicator: PNG, or SVG with `svg`. False with `error` set when it
// cannot be written.
bool WriteIndicatorTrendPicture(const IndicatorTrend& trend, Language language, int width, int height,
                                const std::string& path, bool svg, std::string& error);

} // namespace spectr::report

namespace spectr::report {

// The trend of `indicator` over the analysed window, with the limits one record is held to
// (diag::recordLimits; none when the indicator has none).
IndicatorTrend MakeTrend(const diag::WindowAnalysis& analysis, const diag::WindowResult& window,
                         const diag::Baseline* baseline, const diag::VerifyOptions& options, diag::Indicator indicator);

} // namespace spectr::report
