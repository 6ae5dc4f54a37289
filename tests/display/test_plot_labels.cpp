/*
 * Checks label placement on a plot drawn in pixels, where rows grow downward so a smaller y is
 * higher. CoveredColumns counts the columns of a rectangle that curves pass through. The
 * PlaceLegend and PlacePeakLabels cases check each result against it, against the plot, the
 * rectangles to keep clear, the peak marks and each other. They also check the fallback to a short
 * form, or to no label, when room runs out.
 */
#include "display/PlotLabels.h"

#include <gtest/gtest.h>

#include <string>

using namespace spectr;

namespace {

// A flat curve at row y across the whole width, with a peak up to row `peakY` at column `peakX`.
PixelCurve Peaked(double left, double right, double y, double peakX, double peakY) {
    // The peak is a triangle ten columns wide at its base; outside it the curve stays on row y
    // from `left` to `right`.
    return {{left, y}, {peakX - 5, y}, {peakX, peakY}, {peakX + 5, y}, {right, y}};
}

// Prints a rectangle as "left,top widthxheight" for failure messages.
std::string Show(const LabelRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// A curve at row y with a broad hump up to row 25 between columns `from` and `to`.
PixelCurve Hump(double y, double from, double to) {
    // Spans columns 100 to 500, the whole width of the legend tests' plot, and rises over ten
    // columns at each side of the hump.
    return {{100, y}, {from, y}, {from + 10, 25}, {to - 10, 25}, {to, y}, {500, y}};
}

} // namespace

TEST(CoveredColumns, CountsEachColumnACurvePassesThroughOnce) {
    const std::vector<PixelCurve> flatAt50{{{0, 50}, {100, 50}}};
    const std::vector<PixelCurve> twoFlat{{{0, 50}, {100, 50}}, {{0, 52}, {100, 52}}};
    const std::vector<PixelCurve> steepUp{{{10, 90}, {11, 0}}};
    const std::vector<PixelCurve> vertical{{{20, 90}, {20, 0}}};
    // A rectangle covers rows top to top + height - 1. With top 31 and height 20 the last row is
    // 50, so the line at row 50 counts for all 20 columns. With top 30 the last row is 49, so it
    // counts none.
    struct Row {
        const char* what;
        LabelRect r;
        std::vector<PixelCurve> curves;
        std::size_t covered;
    } const rows[] = {
        {"above the line", {10, 10, 20, 20}, flatAt50, 0},
        {"across the line", {10, 40, 20, 20}, flatAt50, 20},
        {"the line is the last row", {10, 31, 20, 20}, flatAt50, 20},
        {"the line is one row below", {10, 30, 20, 20}, flatAt50, 0},
        {"two lines count a column once", {0, 45, 10, 10}, twoFlat, 10},
        {"a steep segment crosses one column's rows", {0, 40, 30, 10}, steepUp, 2},
        {"a vertical step", {15, 40, 10, 10}, vertical, 1},
        {"no curves", {0, 0, 50, 50}, {}, 0},
        {"an empty rectangle", {10, 40, 0, 20}, flatAt50, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CoveredColumns(r.r, r.curves), r.covered) << r.what;
}

TEST(PlaceLegend, GoesWhereTheCurvesAreNotAndKeepsClearOfTheWarning) {
    // Columns 100 to 499 and rows 20 to 319; the curves rest on row 300, and only the humps and
    // peaks rise toward the top.
    const LabelRect plot{100, 20, 400, 300};
    const std::int32_t floorY = 300;
    struct Row {
        const char* what;
        std::vector<PixelCurve> curves;
        std::vector<LabelRect> keepClear;
        bool expectRight; // the box stands in the right half
    } const rows[] = {
        {"a hump at the right: left", {Hump(floorY, 280, 500)}, {}, false},
        {"a hump at the left: right", {Hump(floorY, 100, 320)}, {}, true},
        {"a narrow peak: beside it", {Peaked(100, 500, floorY, 470, 25)}, {}, true},
        {"nothing high: top right", {Peaked(100, 500, floorY, 300, 200)}, {}, true},
        {"the warning takes the top right: beside it", {Peaked(100, 500, floorY, 300, 200)}, {{380, 20, 120, 60}}, true},
    };
    for (const Row& r : rows) {
        LegendRequest q;
        q.plot = plot;
        q.keepClear = r.keepClear;
        q.curves = r.curves;
        q.entries = {{90, 30}, {70, 30}, {110, 30}};
        q.lineHeight = 14;
        q.sampleWidth = 18;
        const auto l = PlaceLegend(q);
        ASSERT_TRUE(l.has_value()) << r.what;
        EXPECT_FALSE(l->shortForm) << r.what;
        EXPECT_TRUE(l->box.inside(plot)) << r.what << ": " << Show(l->box);
        EXPECT_EQ(CoveredColumns(l->box, r.curves), 0u) << r.what << ": " << Show(l->box);
        // The right half means the box's middle lies past column 300. A hump over columns 280 to
        // 500 leaves only the left free near the top.
        EXPECT_EQ(l->box.left + l->box.width / 2 > plot.left + plot.width / 2, r.expectRight) << r.what << ": " << Show(l->box);
        for (const LabelRect& k : r.keepClear)
            EXPECT_FALSE(l->box.intersects(k)) << r.what;
        ASSERT_EQ(l->entries.size(), 3u);
        for (const LabelRect& e : l->entries)
            EXPECT_TRUE(e.inside(l->box)) << r.what << ": " << Show(e) << " in " << Show(l->box);
        // One line per entry plus the request's padding above and below: the full form stacks the
        // three entries in a column.
        EXPECT_EQ(l->box.height, 2 * q.padding + 3 * q.lineHeight) << r.what;
    }
}

// A plot too low for a column of entries (the embedded panel) gets them side by side, short; one
// too small even for that gets none, and never a legend that leaves the plot.
TEST(PlaceLegend, ShortRowsWhenAColumnDoesNotFitAndNothingWhenNeitherDoes) {
    LegendRequest q;
    q.lineHeight = 14;
    q.sampleWidth = 18;
    // Stacked, four entries of 14 pixels need 56 rows before padding, against the plot's 58. The
    // keep-clear rectangle also takes columns 200 to 279 of the top line.
    q.entries = {{80, 30}, {80, 30}, {80, 30}, {80, 30}};
    q.keepClear = {{200, 10, 80, 14}};
    q.plot = {50, 10, 240, 58}; // room for two lines at most
    const auto rows = PlaceLegend(q);
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->shortForm);
    EXPECT_TRUE(rows->box.inside(q.plot)) << Show(rows->box);
    EXPECT_FALSE(rows->box.intersects(q.keepClear[0])) << Show(rows->box);
    ASSERT_EQ(rows->entries.size(), 4u);
    for (std::size_t i = 0; i < rows->entries.size(); ++i) {
        EXPECT_TRUE(rows->entries[i].inside(rows->box)) << i;
        for (std::size_t j = i + 1; j < rows->entries.size(); ++j)
            EXPECT_FALSE(rows->entries[i].intersects(rows->entries[j])) << i << " " << j;
    }

    // A 40 by 20 plot fits neither form, so there is no legend rather than one that leaves the
    // plot.
    q.plot = {50, 10, 40, 20};
    EXPECT_FALSE(PlaceLegend(q).has_value());
    q.plot = {50, 10, 400, 300};
    // No entries means no legend, however large the plot.
    q.entries.clear();
    EXPECT_FALSE(PlaceLegend(q).has_value());
}

TEST(PlacePeakLabels, NoLabelLeavesThePlotOrCoversAnotherTheMarksOrTheWarning) {
    const LabelRect plot{50, 10, 300, 200};
    const std::int32_t h = 14;
    // A mark is 9 pixels wide, centred on the peak's column (x - 4 to x + 4), and 7 rows high from
    // the peak's row down.
    const auto mark = [](double x, double y) { return LabelRect{static_cast<std::int32_t>(x) - 4, static_cast<std::int32_t>(y), 9, 7}; };
    // Each request is {peak point, full width, short width}. With keep-clear columns 50 to 79, 270
    // pixels are left, so the 280-wide label takes its 60-wide short form. A keep-clear rectangle
    // the size of the plot leaves that peak unlabelled.
    struct Row {
        const char* what;
        std::vector<PeakLabelRequest> peaks;
        std::vector<LabelRect> keepClear;
        std::size_t placed;
        std::size_t shortened;
    } const rows[] = {
        {"the top peak at the top edge", {{{200, 11}, 100, 50}}, {}, 1, 0},
        {"the top peak at the right edge", {{{348, 11}, 100, 50}}, {}, 1, 0},
        {"under the error counter", {{{300, 11}, 100, 50}}, {{230, 10, 120, 30}}, 1, 0},
        {"two close peaks", {{{200, 60}, 100, 50}, {{206, 62}, 100, 50}}, {}, 2, 0},
        {"four peaks side by side", {{{150, 60}, 110, 50}, {{160, 60}, 110, 50}, {{170, 60}, 110, 50}, {{180, 60}, 110, 50}}, {}, 4, 0},
        {"a label wider than the room left: short", {{{200, 11}, 280, 60}}, {{50, 10, 30, 200}}, 1, 1},
        {"no room at all: left out", {{{200, 11}, 100, 50}}, {{50, 10, 300, 200}}, 0, 0},
        {"wider than the plot, short fits", {{{200, 100}, 400, 60}}, {}, 1, 1},
    };
    for (const Row& r : rows) {
        std::vector<LabelRect> marks;
        for (const PeakLabelRequest& p : r.peaks)
            marks.push_back(mark(p.at.x, p.at.y));
        // Returns one optional per request, in the same order; an empty one means that peak is
        // left unlabelled.
        const auto placed = PlacePeakLabels(plot, r.keepClear, marks, r.peaks, h);
        ASSERT_EQ(placed.size(), r.peaks.size()) << r.what;
        std::size_t n = 0, shortened = 0;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (!placed[i])
                continue;
            ++n;
            shortened += placed[i]->shortForm;
            const LabelRect& a = placed[i]->rect;
            // The width shows which form was chosen: the short width when shortForm is set, the
            // full one otherwise.
            EXPECT_EQ(a.width, placed[i]->shortForm ? r.peaks[i].shortWidth : r.peaks[i].fullWidth) << r.what;
            EXPECT_TRUE(a.inside(plot)) << r.what << ": " << Show(a);
            for (const LabelRect& k : r.keepClear)
                EXPECT_FALSE(a.intersects(k)) << r.what << ": " << Show(a);
            for (const LabelRect& m : marks)
                EXPECT_FALSE(a.intersects(m)) << r.what << ": " << Show(a) << " over mark " << Show(m);
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                if (placed[j]) {
                    EXPECT_FALSE(a.intersects(placed[j]->rect)) << r.what << ": " << i << " and " << j;
                }
            }
            // Near its own peak: within two lines and a mark up or down.
            EXPECT_LE(std::abs(a.top - static_cast<std::int32_t>(r.peaks[i].at.y)), 3 * h + 10) << r.what;
        }
        EXPECT_EQ(n, r.placed) << r.what;
        EXPECT_EQ(shortened, r.shortened) << r.what;
    }
}

// The lowest-ranked label is the one dropped when two cannot both be shown.
TEST(PlacePeakLabels, TheHighestRankedKeepsItsLabel) {
    // 20 rows hold one 14-pixel line but not two, and 120 columns cannot fit two 100-wide labels
    // side by side. So only one of two peaks two columns apart can be labelled, and the first
    // request keeps it.
    const LabelRect plot{0, 0, 120, 20}; // one line of labels
    const std::vector<PeakLabelRequest> peaks{{{60, 4}, 100, 100}, {{62, 4}, 100, 100}};
    const auto placed = PlacePeakLabels(plot, {}, {}, peaks, 14);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_TRUE(placed[0].has_value());
    EXPECT_FALSE(placed[1].has_value());
}
