#pragma once
// The plot area: the client area that the toolbar, the memo and the track bar leave free, with a
// margin of 4 pixels on every side.

#include <cstdint>
#include <string_view>

namespace spectr {

inline constexpr std::string_view kModeMonitoring = "Мониторинг";
inline constexpr std::string_view kModeViewing = "Просмотр";

// Designed sizes of the main window's controls and client area.
inline constexpr std::int32_t kDesignMemoWidth = 137;
inline constexpr std::int32_t kDesignToolBarHeight = 29;
inline constexpr std::int32_t kDesignTrackBarHeight = 23;
inline constexpr std::int32_t kDesignClientWidth = 464;
inline constexpr std::int32_t kDesignClientHeight = 381;

// Client coordinates, x to the right, y downwards.
struct PlotArea {
    std::int32_t PlotLeft = 0;   // left edge; the curve starts here
    std::int32_t PlotBottom = 0; // base line (value 0)
    std::int32_t PlotWidth = 0;  // point 255 lands at PlotLeft + PlotWidth
    std::int32_t PlotHeight = 0; // the highest point lands at PlotBottom - PlotHeight
    friend bool operator==(const PlotArea&, const PlotArea&) = default;
};

struct PlotLayout {
    std::int32_t ClientWidth = kDesignClientWidth;
    std::int32_t ClientHeight = kDesignClientHeight;
    std::int32_t MemoWidth = kDesignMemoWidth;
    std::int32_t ToolBarHeight = kDesignToolBarHeight;
    std::int32_t TrackBarHeight = kDesignTrackBarHeight;
    bool ControlsVisible = true;  // full view; false = compact view (plot only)
    std::string_view ModeName;    // UTF-8; compared exactly with the two mode names
};

// 464 x 381, full view: 141 / 377 / 319 / 344 monitoring, 141 / 354 / 319 / 321 viewing;
// compact: 4 / 377 / 456 / 373. Sums saturate instead of overflowing.
PlotArea CalcPlotArea(const PlotLayout& layout);

} // namespace spectr
