#pragma once
// The spectrum curve: 255 points of a spectrum record scaled into the plot area.

#include "display/PlotGeometry.h"
#include "record/MeasureRecord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace spectr {

inline constexpr std::size_t kSpectrumPoints = 255;
// Points 1..255 come from Data bytes 5..514, so a frame shorter than this holds no spectrum.
inline constexpr std::size_t kSpectrumMinDataLen = 515;

using SpectrumValues = std::array<std::uint16_t, kSpectrumPoints>;

// point k = Data[3 + 2k] * 256 + Data[4 + 2k], k = 1..255 (element k - 1 here); the first
// register (bytes 3, 4) is not drawn. Empty when `data` is shorter than 515 bytes.
std::optional<SpectrumValues> SpectrumPoints(std::span<const std::uint8_t> data);

// Nearest integer, an exact half going to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2),
// independent of the FPU rounding mode; clamped to the 32-bit range, NaN gives 0.
std::int32_t NearestEven(double value);

struct PlotPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PlotPoint&, const PlotPoint&) = default;
};

// Start on the base line at the left edge, then the 255 points in order.
using SpectrumPolylinePoints = std::array<PlotPoint, kSpectrumPoints + 1>;

// The polyline PaintSpectr draws for `record`, or nothing when it draws nothing: a record whose
// Kind is not 3, whose DataLen is below 515, or whose points are all 0.
//   v = PlotHeight / max, h = PlotWidth / 255 (double, computed once)
//   vertex k = (PlotLeft + nearest(k * h), nearest(PlotBottom - point_k * v))
std::optional<SpectrumPolylinePoints> SpectrumPolyline(const TMeasureRecord& record,
                                                       const PlotArea& area);
// The same for a record still in a log file's buffer.
std::optional<SpectrumPolylinePoints> SpectrumPolyline(const RecordView& record,
                                                       const PlotArea& area);

} // namespace spectr
