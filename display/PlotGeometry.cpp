#include "display/PlotGeometry.h"

#include <algorithm>
#include <limits>

namespace spectr {
namespace {

// Sizes come from the window system and stay small; a fuzzed or absurd size must still not
// overflow, so the arithmetic runs in 64 bits and the result saturates.
std::int32_t Sat(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

PlotArea CalcPlotArea(const PlotLayout& l) {
    const std::int64_t CW = l.ClientWidth, CH = l.ClientHeight, MW = l.MemoWidth,
                       TB = l.ToolBarHeight, TR = l.TrackBarHeight;
    PlotArea a;
    if (!l.ControlsVisible) { // compact view: the plot fills the window
        a.PlotLeft = 4;
        a.PlotWidth = Sat(CW - 8);
        a.PlotBottom = Sat(CH - 4);
        a.PlotHeight = Sat(CH - 8);
        return a;
    }
    a.PlotLeft = Sat(MW + 4);
    a.PlotWidth = Sat(CW - MW - 8);
    if (l.ModeName == kModeMonitoring) {
        a.PlotBottom = Sat(CH - 4);
        a.PlotHeight = Sat(CH - TB - 8);
    } else if (l.ModeName == kModeViewing) { // the track bar takes the bottom edge
        a.PlotBottom = Sat(CH - TR - 4);
        a.PlotHeight = Sat(CH - TR - TB - 8);
    } else {
        a.PlotBottom = Sat(CH - 4);
        a.PlotHeight = Sat(CH - 8);
    }
    return a;
}

} // namespace spectr
