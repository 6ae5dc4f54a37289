/*
 * Turns the data bytes of a spectrum record into the 256-vertex polyline that is drawn in a plot
 * area. SpectrumPoints reads the 255 words. Both SpectrumPolyline overloads pass the record's kind
 * and valid data to the shared Polyline. Polyline scales the points against their largest value
 * and rounds every coordinate with NearestEven, so the vertices do not depend on the FPU rounding
 * mode.
 */
#include "display/SpectrumPlot.h"

#include "record/Routines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace spectr {

std::optional<SpectrumValues> SpectrumPoints(std::span<const std::uint8_t> data) {
    if (data.size() < kSpectrumMinDataLen) return std::nullopt;
    SpectrumValues points{};
    // For k = 1 this reads bytes 5 and 6, and for k = 255 it reads bytes 513 and 514, the last
    // index that the length check above guarantees.
    for (std::size_t k = 1; k <= kSpectrumPoints; ++k)
        points[k - 1] = BytesToWord(data[3 + 2 * k], data[4 + 2 * k]);
    return points;
}

std::int32_t NearestEven(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Clamping before the cast keeps an out-of-range double from reaching static_cast<int32_t>,
    // where the conversion would be undefined.
    if (value <= lo) return std::numeric_limits<std::int32_t>::min();
    if (value >= hi) return std::numeric_limits<std::int32_t>::max();
    const double down = std::floor(value);
    const double diff = value - down; // exact for |value| < 2^31
    double r;
    // Worked cases: 2.5 gives down 2 and diff 0.5, fmod(2, 2) is 0, so 2; 3.5 gives 4; -2.5 gives
    // down -3 and fmod -1, so -2.
    if (diff < 0.5)
        r = down;
    else if (diff > 0.5)
        r = down + 1.0;
    else // exact half: the even neighbour
        r = std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
    return static_cast<std::int32_t>(r);
}

namespace {

std::optional<SpectrumPolylinePoints> Polyline(std::uint8_t kind,
                                               std::span<const std::uint8_t> data,
                                               const PlotArea& area) {
    if (kind != kKindSpectrum) return std::nullopt;
    const auto points = SpectrumPoints(data);
    if (!points) return std::nullopt;
    const std::uint16_t max = *std::max_element(points->begin(), points->end());
    // An all-zero spectrum is not drawn; it would also make the division below infinite.
    if (max == 0) return std::nullopt;

    // The largest point reaches PlotHeight above the base line: PlotHeight 200 and max 400 give v
    // = 0.5, so a point of 100 rises 50 px.
    const double v = static_cast<double>(area.PlotHeight) / max;
    // Dividing by 255 puts point 255 on the right edge, PlotLeft + PlotWidth.
    const double h = static_cast<double>(area.PlotWidth) / 255.0;
    const double left = area.PlotLeft, bottom = area.PlotBottom;

    SpectrumPolylinePoints line;
    line[0] = {area.PlotLeft, area.PlotBottom};
    for (std::size_t k = 1; k <= kSpectrumPoints; ++k) {
        // x = PlotLeft + nearest(k * h): the sum of two integers, formed in double so that a
        // plot near the 32-bit limit saturates instead of wrapping.
        const double x = left + NearestEven(static_cast<double>(k) * h);
        const double y = bottom - (*points)[k - 1] * v;
        line[k] = {NearestEven(x), NearestEven(y)};
    }
    return line;
}

} // namespace

std::optional<SpectrumPolylinePoints> SpectrumPolyline(const TMeasureRecord& r,
                                                       const PlotArea& area) {
    return Polyline(r.Kind, r.ValidData(), area);
}

std::optional<SpectrumPolylinePoints> SpectrumPolyline(const RecordView& r,
                                                       const PlotArea& area) {
    return Polyline(r.Kind(), r.ValidData(), area);
}

} // namespace spectr
