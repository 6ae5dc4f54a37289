/*
 * Tests the display's analysis helpers against hand-worked numbers: tick steps and tick lists for
 * axes, the mapping from a point to a frequency, peak finding, per-point hold and running-average
 * traces, the zoom view that maps points and values to pixels, the link's silence and exception
 * tracking on a virtual clock, the held vertical scale and the report caption. Each test builds
 * one object, drives it with fixed inputs and checks the result, including empty, zero, negative,
 * NaN and out-of-range inputs, which must give an empty, zero or unchanged result.
 */
#include "display/Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace spectr;

// The step is the span over the tick count, rounded up to 1, 2 or 5 times a power of ten: 1000 / 4
// = 250 becomes 500, 255 / 5 = 51 becomes 100, 65535 / 6 = 10922.5 becomes 20000 and 7 / 1 becomes
// 10. A span that is zero, negative, infinite or NaN, or a tick count of 0, gives a step of 0.
TEST(AxisTicks, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
    struct Row {
        double span;
        std::size_t maxTicks;
        double step;
    } rows[] = {
        {100000, 5, 20000}, // 0 … 100 kHz in five steps
        {1000, 5, 200},     {1000, 4, 500},  {255, 5, 100},   {255, 10, 50},
        {1, 10, 0.1},       {0.003, 3, 0.001}, {7, 1, 10},    {65535, 6, 20000},
        {0, 5, 0},          {-3, 5, 0},      {10, 0, 0},
        {std::numeric_limits<double>::infinity(), 5, 0}, {std::nan(""), 5, 0},
    };
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(niceTickStep(r.span, r.maxTicks), r.step) << r.span << " / " << r.maxTicks;
}

TEST(AxisTicks, TicksIncludeBothRoundBoundsAndNothingOutside) {
    const auto t = axisTicks(0, 100000, 5);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_DOUBLE_EQ(t.front(), 0);
    EXPECT_DOUBLE_EQ(t.back(), 100000);

    // The span is 74.8, so the raw step is 74.8 / 4 = 18.7 and the step is 20. Ticks fall only on
    // multiples of the step inside the range, so the unround bounds 12.5 and 87.3 are not ticks.
    const auto z = axisTicks(12.5, 87.3, 4); // step 20: 20, 40, 60, 80
    ASSERT_EQ(z.size(), 4u);
    EXPECT_DOUBLE_EQ(z.front(), 20);
    EXPECT_DOUBLE_EQ(z.back(), 80);

    // Ticks at -0.2 … 0.2; the middle one must be +0 so that its label does not read "-0".
    const auto neg = axisTicks(-0.25, 0.25, 5); // step 0.1, and no "-0"
    ASSERT_EQ(neg.size(), 5u);
    EXPECT_FALSE(std::signbit(neg[2]));

    // An empty range or a reversed one gives no ticks.
    EXPECT_TRUE(axisTicks(5, 5, 5).empty());
    EXPECT_TRUE(axisTicks(5, 1, 5).empty());
}

// The frequency is point / 255 × the top frequency: 51 / 255 × 1000 = 200. A top frequency of 0
// gives 0 at every point.
TEST(PointFrequency, PointTwoHundredFiftyFiveIsMaxFreq) {
    EXPECT_DOUBLE_EQ(pointFrequency(255, 100000), 100000);
    EXPECT_DOUBLE_EQ(pointFrequency(51, 1000), 200);
    EXPECT_DOUBLE_EQ(pointFrequency(10, 0), 0);
}

// Peaks come back as (point, height), highest first, ties by the lower point, cut to count. An
// edge point counts when it is above its one neighbour. A plateau counts once, at its first point,
// only if it falls on both sides or reaches an edge. Zero is never a peak.
TEST(FindPeaks, LocalMaximaHighestFirst) {
    struct Row {
        const char* what;
        std::vector<std::uint16_t> points;
        std::size_t count;
        std::vector<Peak> expected; // points numbered from 1
    } rows[] = {
        {"two peaks", {0, 5, 0, 9, 1}, 3, {{4, 9}, {2, 5}}},
        {"count limits", {0, 5, 0, 9, 1, 7, 0}, 2, {{4, 9}, {6, 7}}},
        {"plateau reported once at its first point", {1, 4, 4, 4, 2}, 3, {{2, 4}}},
        {"plateau that falls on one side only is no peak", {1, 4, 4, 6, 2}, 3, {{4, 6}}},
        {"left edge", {8, 3, 1}, 3, {{1, 8}}},
        {"right edge", {1, 3, 8}, 3, {{3, 8}}},
        {"equal heights: lower point first", {0, 7, 0, 7, 0, 7}, 2, {{2, 7}, {4, 7}}},
        {"all zeros", {0, 0, 0, 0}, 3, {}},
        {"all equal and not zero: one plateau peak", {3, 3, 3}, 3, {{1, 3}}},
        {"single point", {5}, 1, {{1, 5}}},
        {"empty", {}, 3, {}},
        {"count 0", {0, 5, 0}, 0, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(findPeaks(r.points, r.count), r.expected) << r.what;
}

namespace {
SpectrumValues flat(std::uint16_t v) {
    SpectrumValues s{};
    s.fill(v);
    return s;
}
} // namespace

// Holds and average are empty until the first record. Point 254 is the last one, so a full-scale
// value there must reach the max hold.
TEST(SpectrumTraces, HoldsTheExtremesPerPoint) {
    SpectrumTraces t;
    EXPECT_FALSE(t.maxHold().has_value());
    EXPECT_FALSE(t.average().has_value());

    SpectrumValues a = flat(10), b = flat(10);
    a[0] = 50;
    b[0] = 5;
    b[254] = 65535;
    t.add(a);
    t.add(b);
    EXPECT_EQ((*t.maxHold())[0], 50);
    EXPECT_EQ((*t.minHold())[0], 5);
    EXPECT_EQ((*t.maxHold())[254], 65535);
    EXPECT_EQ((*t.minHold())[254], 10);

    // The reset clears the record count and both holds, so the next record sets them afresh.
    t.reset();
    EXPECT_EQ(t.recordsSeen(), 0u);
    EXPECT_FALSE(t.minHold().has_value());
    t.add(flat(3));
    EXPECT_EQ((*t.maxHold())[0], 3); // nothing of before the reset survives
}

// Up to N records the average is over those seen: (3 + 6) / 2 = 4.5. From then on the oldest
// leaves: 3 drops when 30 comes, giving (6 + 9 + 30) / 3 = 15. After three zeros the average must
// be exactly 0, so a dropped record leaves no rounding behind.
TEST(SpectrumTraces, AverageOfTheLastNOrOfFewerWhenFewerWereSeen) {
    SpectrumTraces t(3);
    t.add(flat(3));
    EXPECT_DOUBLE_EQ((*t.average())[7], 3); // one record seen, N = 3
    t.add(flat(6));
    EXPECT_DOUBLE_EQ((*t.average())[7], 4.5);
    t.add(flat(9));
    EXPECT_DOUBLE_EQ((*t.average())[7], 6);
    t.add(flat(30)); // the 3 leaves: (6 + 9 + 30) / 3
    EXPECT_DOUBLE_EQ((*t.average())[7], 15);
    t.add(flat(0));
    t.add(flat(0));
    t.add(flat(0)); // a long run drops every earlier record exactly
    EXPECT_DOUBLE_EQ((*t.average())[0], 0);
}

// The count is clamped to 2 … 100. With 100 records the per-point sum reaches 100 × 65535 = 6 553
// 500.
TEST(SpectrumTraces, AverageCountIsClampedAndAChangeRestartsIt) {
    EXPECT_EQ(SpectrumTraces(0).averageCount(), 2u);
    EXPECT_EQ(SpectrumTraces(1000).averageCount(), 100u);

    SpectrumTraces t(100);
    for (int i = 0; i < 250; ++i) t.add(flat(65535)); // the sum of 100 full-scale records fits
    EXPECT_DOUBLE_EQ((*t.average())[100], 65535);
    // A new count empties the average, which restarts from the next record, while the max and min
    // holds are kept.
    t.setAverageCount(2);
    EXPECT_FALSE(t.average().has_value());
    EXPECT_EQ((*t.maxHold())[0], 65535); // the holds are not touched
}

namespace {
// By the test below, the area's fields are left 141, bottom 377, width 319 and height 344, with y
// growing upward on screen.
const PlotArea kArea{141, 377, 319, 344};
}

// Unzoomed, points 0 … 255 map linearly onto 141 … 460 and values 0 … 1000 onto pixels 377 … 33.
TEST(ZoomView, WholeRangeMapsOntoThePlotArea) {
    ZoomView z(kArea, 1000);
    EXPECT_FALSE(z.zoomed());
    EXPECT_DOUBLE_EQ(z.toPixelX(0), 141);
    EXPECT_DOUBLE_EQ(z.toPixelX(255), 141 + 319);
    EXPECT_DOUBLE_EQ(z.toPixelY(0), 377);
    EXPECT_DOUBLE_EQ(z.toPixelY(1000), 377 - 344);
}

TEST(ZoomView, TransformsAndTheirInverseAgreeAfterAnyZoom) {
    ZoomView z(kArea, 1000);
    z.zoomX(200, 4);
    z.zoomY(100, 3);
    z.pan(-20, 15);
    for (double p : {0.0, 17.5, 128.0, 255.0})
        EXPECT_NEAR(z.toPointX(z.toPixelX(p)), p, 1e-9) << p;
    for (double v : {0.0, 333.3, 1000.0}) EXPECT_NEAR(z.toValueY(z.toPixelY(v)), v, 1e-9) << v;
}

// Zooming scales the shown range about the cursor. Factor 2 halves the 255 points to 127.5 while
// the point under pixel 250 stays put, and the same holds for y.
TEST(ZoomView, WheelZoomKeepsThePointUnderTheCursor) {
    ZoomView z(kArea, 1000);
    const double px = 250;
    const double before = z.toPointX(px);
    z.zoomX(px, 2);
    EXPECT_NEAR(z.toPointX(px), before, 1e-9);
    EXPECT_NEAR(z.x().hi - z.x().lo, 127.5, 1e-9);
    EXPECT_TRUE(z.zoomed());

    const double value = z.toValueY(200);
    z.zoomY(200, 5);
    EXPECT_NEAR(z.toValueY(200), value, 1e-9);
}

// A zoom out is clamped to the whole 0 … 255; a zoom in stops at a span of 2 points. Panning
// clamps at either end, and a positive drag shows the left end. NaN or negative factors and a NaN
// pan change nothing.
TEST(ZoomView, NeverLeavesTheFullRangeNorGetsNarrowerThanTheLimits) {
    ZoomView z(kArea, 1000);
    z.zoomX(141, 0.1); // zoom out past the whole range
    EXPECT_EQ(z.x(), (DataRange{0, 255}));
    z.zoomX(300, 1e9);
    EXPECT_NEAR(z.x().hi - z.x().lo, 2, 1e-9);
    z.pan(1e6, 0); // dragging far to the right shows the left end
    EXPECT_DOUBLE_EQ(z.x().lo, 0);
    z.pan(-1e6, 0);
    EXPECT_DOUBLE_EQ(z.x().hi, 255);
    z.zoomX(200, std::nan(""));
    z.zoomX(200, -2);
    z.pan(std::nan(""), 0);
    EXPECT_DOUBLE_EQ(z.x().hi, 255); // ignored
    z.reset();
    EXPECT_FALSE(z.zoomed());
}

// The band's two corners may come in any order. Pixel 377 - 172 is 172 / 344 × 1000 = 500 and
// pixel 33 is 1000. A rectangle one pixel wide is taken as a click and leaves the view whole.
TEST(ZoomView, RubberBandZoomsIntoItsRectangleInEitherDirection) {
    ZoomView z(kArea, 1000);
    // 141 + 319 * 51/255 = 204.8 is point 51; 141 + 319 * 102/255 = 268.6 is point 102.
    z.zoomTo(268.6, 377 - 172, 204.8, 377 - 344); // y 500 … 1000
    EXPECT_NEAR(z.x().lo, 51, 1e-9);
    EXPECT_NEAR(z.x().hi, 102, 1e-9);
    EXPECT_NEAR(z.y().lo, 500, 1e-9);
    EXPECT_NEAR(z.y().hi, 1000, 1e-9);

    ZoomView click(kArea, 1000);
    click.zoomTo(200, 200, 201, 201); // a click, not a band
    EXPECT_FALSE(click.zoomed());
}

// A new full scale replaces the y range only while the whole range is shown. A zoomed range (2000
// / 4 = 500) is kept unless the new top falls below it, in which case it is pulled inside. A top
// of 0 is ignored.
TEST(ZoomView, NewFullScaleFollowsAWholeYRangeOnly) {
    ZoomView z(kArea, 1000);
    z.setYTop(2000);
    EXPECT_EQ(z.y(), (DataRange{0, 2000}));
    z.zoomY(377, 4); // zoom at the base line: 0 … 500
    z.setYTop(4000);
    EXPECT_NEAR(z.y().hi, 500, 1e-9);
    z.setYTop(100); // the range shrinks under it: kept inside
    EXPECT_LE(z.y().hi, 100);
    z.setYTop(0); // ignored
    EXPECT_LE(z.y().hi, 100);
}

// The link is silent only once more than three poll periods have passed since the last good reply;
// the seconds are the elapsed time divided by 1000 and truncated, so 3001 gives 3 and 8000 gives
// 8. With the link not started, stopped, or with a period of 0 there is no verdict.
TEST(LinkHealth, SilentAfterThreePollPeriodsOnTheVirtualClock) {
    LinkHealth h;
    EXPECT_FALSE(h.silentSeconds(100000, 1000).has_value()); // not running
    h.start(10000);
    struct Row {
        std::int64_t now;
        std::optional<std::int64_t> seconds;
    } rows[] = {
        {10000, std::nullopt}, {13000, std::nullopt}, // exactly three periods: still live
        {13001, 3}, {17999, 7}, {18000, 8},
    };
    for (const auto& r : rows) EXPECT_EQ(h.silentSeconds(r.now, 1000), r.seconds) << r.now;

    h.goodReply(18000);
    EXPECT_FALSE(h.silentSeconds(18500, 1000).has_value());
    EXPECT_FALSE(h.silentSeconds(50000, 0).has_value()); // no period, no verdict
    h.stop();
    EXPECT_FALSE(h.silentSeconds(60000, 1000).has_value());
}

// An exception does not reset the silence timer, so silence at 5000 is counted from the start at
// 0. The count outlives the cleared exception.
TEST(LinkHealth, AnExceptionIsShownUntilTheNextGoodReplyAndCounted) {
    LinkHealth h;
    h.start(0);
    h.exceptionReply(2000, 0x04, 0x03);
    ASSERT_TRUE(h.lastException().has_value());
    EXPECT_EQ(h.lastException()->function, 0x04);
    EXPECT_EQ(h.lastException()->code, 0x03);
    EXPECT_EQ(h.silentSeconds(5000, 1000), 5); // an exception is not a good reply
    h.goodReply(6000);
    EXPECT_FALSE(h.lastException().has_value());
    EXPECT_EQ(h.exceptionCount(), 1u);
}

// An exception tied to a request stays until that same request is answered. An answer to another
// request ends the silence but keeps the exception. Restarting the link zeroes the count.
TEST(LinkHealth, AnExceptionStaysWhileTheRefusedRequestIsRefusedAndCountsRestartWithTheLink) {
    // The spectrum read (0) is refused, the parameter read (1) answered, in turn.
    LinkHealth h;
    h.start(0);
    h.exceptionReply(1000, 0x04, 0x03, 0);
    h.goodReply(2000, 1);
    ASSERT_TRUE(h.lastException().has_value()); // another request's answer does not clear it
    EXPECT_EQ(h.lastException()->request, 0);
    EXPECT_FALSE(h.silentSeconds(2500, 1000).has_value()); // the meter is not silent
    h.exceptionReply(3000, 0x04, 0x03, 0);
    EXPECT_EQ(h.exceptionCount(), 2u);
    h.goodReply(4000, 0);
    EXPECT_FALSE(h.lastException().has_value());

    h.exceptionReply(5000, 0x04, 0x02); // the request unknown: any good reply clears it
    h.goodReply(6000, 1);
    EXPECT_FALSE(h.lastException().has_value());

    h.stop();
    h.start(7000);
    EXPECT_EQ(h.exceptionCount(), 0u);
}

// Per record, the top is the value seen, held at least 1, so 0 gives 1. Held, it is the highest
// value seen since the reset, and right after a reset it is the value given. Typed, it is the
// typed value, with 0 or NaN giving 1.
TEST(ScaleHold, TopPerModeHeldUntilResetTypedAtLeastOne) {
    ScaleHold s;
    struct Row {
        double seen;
        double perRecord, held;
    } rows[] = {{500, 500, 500}, {200, 200, 500}, {900, 900, 900}, {0, 1, 900}};
    for (const auto& r : rows) {
        s.see(r.seen);
        s.setMode(ScaleMode::PerRecord);
        EXPECT_EQ(s.top(r.seen), r.perRecord) << r.seen;
        s.setMode(ScaleMode::Held);
        EXPECT_EQ(s.top(r.seen), r.held) << r.seen;
    }
    s.reset();
    EXPECT_EQ(s.top(300), 300);
    s.setMode(ScaleMode::Typed);
    s.setTyped(2500);
    EXPECT_EQ(s.top(60000), 2500);
    s.setTyped(0);
    EXPECT_EQ(s.top(60000), 1);
    s.setTyped(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(s.top(60000), 1);
}

// With no file name the caption has two lines in Russian labels. A file name adds a third line
// with the record number, which is printed even when it is 0.
TEST(ReportCaption, LiveTwoLinesAFileRecordThree) {
    ReportInfo i{"V03", "12:00:00", "12,5", "777", "50", "4321", "", std::nullopt};
    const std::vector<std::string> live = ReportCaption(i);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0], "ID: V03   Время: 12:00:00");
    EXPECT_EQ(live[1], "Расход, м3/ч: 12,5   Амплитуда, у.е: 777   Частота, %: 50   Сер.номер: 4321");
    i.fileName = "log.vy2";
    i.record = 0;
    const std::vector<std::string> file = ReportCaption(i);
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[2], "Файл: log.vy2   Запись: 0");
}

// An out-of-range request keeps its span and is moved inside: 300 … 400 becomes 155 … 255. A y
// span wider than the whole range is cut to 0 … 1000. The narrowest range allowed is 2 points wide
// and 1 unit high. A NaN or reversed range leaves the view as it was.
TEST(ZoomView, SetRangesIsHeldToTheLimitsOfZooming) {
    ZoomView v(PlotArea{0, 300, 255, 300}, 1000);
    struct Row {
        DataRange x, y, wantX, wantY;
    } rows[] = {
        {{10, 20}, {100, 200}, {10, 20}, {100, 200}},
        {{-50, 20}, {0, 2000}, {0, 70}, {0, 1000}},        // the span kept, moved inside
        {{100, 100.5}, {5, 5.2}, {100, 102}, {5, 6}},      // at least 2 points, 1 unit
        {{300, 400}, {900, 1100}, {155, 255}, {800, 1000}},
    };
    for (const auto& r : rows) {
        v.reset();
        v.setRanges(r.x, r.y);
        EXPECT_EQ(v.x(), r.wantX) << r.x.lo;
        EXPECT_EQ(v.y(), r.wantY) << r.y.lo;
    }
    v.reset();
    v.setRanges({std::nan(""), 3}, {5, 1}); // not ranges: nothing changes
    EXPECT_FALSE(v.zoomed());
}

// A true ninth field gives English labels in all three lines.
TEST(ReportCaption, EnglishLabels) {
    ReportInfo i{"V03", "2026-12-14 03:12:45", "12.5", "777", "50", "4321", "log.vy2", 17, true};
    const std::vector<std::string> lines = ReportCaption(i);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ID: V03   Time: 2026-12-14 03:12:45");
    EXPECT_EQ(lines[1], "Flow, m3/h: 12.5   Amplitude, a.u.: 777   Frequency, %: 50   Serial No.: 4321");
    EXPECT_EQ(lines[2], "File: log.vy2   Record: 17");
}
