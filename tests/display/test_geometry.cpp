/*
 * Checks how CalcPlotArea turns a PlotLayout into the plot's left, bottom, width and height: at
 * the default 464 x 381 client, with sizes set on the layout before the call, and with narrow or
 * extreme sizes. In the full view the plot starts 4 pixels right of the memo. Only the exact
 * strings "Мониторинг" and "Просмотр" reserve the toolbar (top edge 33) or the track bar (bottom
 * 354). Lowercase or empty mode text leaves the top at 4.
 */
#include "display/PlotGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace spectr;

TEST(CalcPlotArea, DesignedClientAreaInEveryViewAndMode) {
    struct Row {
        const char* name;
        bool controlsVisible;
        std::string mode;
        PlotArea expected; // left, bottom, width, height
    } rows[] = {
        {"full, monitoring", true, "Мониторинг", {141, 377, 319, 344}},
        {"full, viewing", true, "Просмотр", {141, 354, 319, 321}},
        {"full, other text", true, "мониторинг", {141, 377, 319, 373}},
        {"full, empty mode", true, "", {141, 377, 319, 373}},
        {"compact, monitoring", false, "Мониторинг", {4, 377, 456, 373}},
        {"compact, viewing", false, "Просмотр", {4, 377, 456, 373}},
    };
    for (const auto& row : rows) {
        PlotLayout l; // 464 x 381, memo 137, toolbar 29, track bar 23
        l.ControlsVisible = row.controlsVisible;
        l.ModeName = row.mode;
        EXPECT_EQ(CalcPlotArea(l), row.expected) << row.name;
    }
}

TEST(CalcPlotArea, FollowsTheControlSizesReadAtTheCall) {
    PlotLayout l;
    l.ClientWidth = 800;
    l.ClientHeight = 600;
    l.MemoWidth = 200;
    l.ToolBarHeight = 40;
    l.TrackBarHeight = 30;
    l.ModeName = kModeViewing;
    // Left 204 is the memo's 200 plus 4, width 592 is 800 - 204 - 4, and bottom 566 is 600 - 4 -
    // the track bar's 30.
    EXPECT_EQ(CalcPlotArea(l), (PlotArea{204, 566, 592, 522}));
    // The top edge lies 4 pixels below the toolbar.
    const PlotArea a = CalcPlotArea(l);
    EXPECT_EQ(a.PlotBottom - a.PlotHeight, 44);
}

TEST(CalcPlotArea, ANarrowWindowGivesANegativeWidthAndExtremeSizesDoNotWrap) {
    PlotLayout l;
    l.ClientWidth = 100;
    l.ModeName = kModeMonitoring;
    // 100 - 141 - 4 = -45: the width is not clamped at zero.
    EXPECT_EQ(CalcPlotArea(l).PlotWidth, -45);

    l.ClientWidth = INT_MIN;
    l.ClientHeight = INT_MIN;
    l.MemoWidth = INT_MAX;
    const PlotArea a = CalcPlotArea(l);
    // The sums saturate instead of wrapping, so an INT_MAX memo gives an INT_MAX left and an
    // INT_MIN width.
    EXPECT_EQ(a.PlotLeft, INT_MAX);
    EXPECT_EQ(a.PlotWidth, INT_MIN);
    EXPECT_EQ(a.PlotBottom, INT_MIN);
}
