#include "display/Overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace spectr;

TEST(OverviewColumns, RecordsShareColumnsOrSpreadOverThem) {
    struct Row {
        std::uint64_t index, total;
        std::size_t columns;
        std::optional<std::size_t> column;
    } rows[] = {
        {0, 1000, 100, 0},      {9, 1000, 100, 0},     {10, 1000, 100, 1}, {999, 1000, 100, 99},
        {0, 2, 5, 0},           {1, 2, 5, 2},          // fewer records: each gets a run of columns
        {1000000, 1000001, 1920, 1919},
        {(1ull << 40) - 1, 1ull << 40, 65536, 65535}, // no overflow for a huge log on a wide screen
        {5, 5, 10, std::nullopt}, {0, 0, 10, std::nullopt}, {0, 10, 0, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(columnOfRecord(r.index, r.total, r.columns), r.column)
            << r.index << " of " << r.total << " on " << r.columns;
}

TEST(OverviewColumns, AClickedColumnGivesTheRecordDrawnThere) {
    // Many records: the first record of the column.
    EXPECT_EQ(recordOfColumn(0, 1000, 100), 0u);
    EXPECT_EQ(recordOfColumn(1, 1000, 100), 10u);
    EXPECT_EQ(recordOfColumn(99, 1000, 100), 990u);
    EXPECT_EQ(recordOfColumn(1, 1001, 1000), 2u); // column 1 holds 2 (1 * 1000 / 1001 = 0.999)
    // Two records on five columns: record 0 covers 0, 1; record 1 covers 2, 3, 4.
    const std::uint64_t expected[] = {0, 0, 1, 1, 1};
    for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(recordOfColumn(c, 2, 5), expected[c]) << c;
    EXPECT_FALSE(recordOfColumn(5, 2, 5).has_value());
    EXPECT_FALSE(recordOfColumn(0, 0, 5).has_value());
}

TEST(OverviewColumns, ClickAndRecordAgreeBothWays) {
    for (const auto& [total, columns] :
         {std::pair<std::uint64_t, std::size_t>{7, 3}, {3, 7}, {1000, 999}, {999, 1000}, {1, 1}}) {
        for (std::size_t c = 0; c < columns; ++c) {
            const auto rec = recordOfColumn(c, total, columns);
            ASSERT_TRUE(rec.has_value());
            // The record's own column is this one, or (a record spread over several) before it.
            const auto back = columnOfRecord(*rec, total, columns);
            EXPECT_LE(*back, c);
            if (total >= columns) {
                EXPECT_EQ(*back, c) << total << "/" << columns << " col " << c;
            }
        }
    }
}

TEST(OverviewColumns, TimeBuckets) {
    EXPECT_EQ(columnOfTime(0, 0, 100, 10), 0u);
    EXPECT_EQ(columnOfTime(99.9, 0, 100, 10), 9u);
    EXPECT_EQ(columnOfTime(100, 0, 100, 10), 9u); // the end belongs to the last column
    EXPECT_FALSE(columnOfTime(-1, 0, 100, 10).has_value());
    EXPECT_FALSE(columnOfTime(std::nan(""), 0, 100, 10).has_value());
    EXPECT_FALSE(columnOfTime(5, 5, 5, 10).has_value());
}

TEST(Spectrogram, AColumnKeepsTheMaximumSoAShortEventShows) {
    Spectrogram s(4);
    SpectrumValues quiet{}, event{};
    quiet.fill(10);
    event.fill(10);
    event[99] = 5000; // one record with a spike at point 100
    for (int i = 0; i < 1000; ++i) s.add(2, quiet);
    s.add(2, event);
    EXPECT_EQ(s.at(2, 100), 5000);
    EXPECT_EQ(s.at(2, 1), 10);
    EXPECT_EQ(s.maxValue(), 5000);
    EXPECT_TRUE(s.filled(2));
    EXPECT_FALSE(s.filled(1));
    EXPECT_EQ(s.at(1, 100), 0);
    // Out of range asks read nothing and write nothing.
    EXPECT_EQ(s.at(4, 1), 0);
    EXPECT_EQ(s.at(2, 0), 0);
    EXPECT_EQ(s.at(2, 256), 0);
    s.add(4, event);
    s.clear();
    EXPECT_EQ(s.maxValue(), 0);
    EXPECT_FALSE(s.filled(2));
}

TEST(TrendBands, BandPerColumnSkippingNonNumbers) {
    TrendBands t(3);
    EXPECT_FALSE(t.range().has_value());
    t.add(0, 5);
    t.add(0, -2);
    t.add(0, std::nan(""));
    t.add(0, INFINITY);
    t.add(2, 40);
    t.add(3, 1e9); // no such column
    EXPECT_DOUBLE_EQ(t.at(0).min, -2);
    EXPECT_DOUBLE_EQ(t.at(0).max, 5);
    EXPECT_EQ(t.at(0).count, 2u);
    EXPECT_EQ(t.at(1).count, 0u);
    ASSERT_TRUE(t.range().has_value());
    EXPECT_DOUBLE_EQ(t.range()->first, -2);
    EXPECT_DOUBLE_EQ(t.range()->second, 40);
}

TEST(ColourMap, ViridisMatchesThePublishedTable) {
    // Published viridis colours at 0, 1/4, 1/2, 3/4 and 1: #440154 #3b528b #21918c #5ec962 #fde725.
    struct Row {
        double t;
        Rgb rgb;
    } rows[] = {
        {0, {0x44, 0x01, 0x54}},   {0.25, {0x3b, 0x52, 0x8b}}, {0.5, {0x21, 0x91, 0x8c}},
        {0.75, {0x5e, 0xc9, 0x62}}, {1, {0xfd, 0xe7, 0x25}},
    };
    for (const auto& r : rows) {
        const Rgb got = viridis(r.t);
        EXPECT_NEAR(got.r, r.rgb.r, 6) << r.t;
        EXPECT_NEAR(got.g, r.rgb.g, 6) << r.t;
        EXPECT_NEAR(got.b, r.rgb.b, 6) << r.t;
    }
    EXPECT_EQ(viridis(-3), viridis(0));
    EXPECT_EQ(viridis(7), viridis(1));
    EXPECT_EQ(viridis(std::nan("")), viridis(0));
}

TEST(ColourMap, LinearAndLogPositions) {
    EXPECT_DOUBLE_EQ(colourPosition(50, 100, ColourScale::Linear), 0.5);
    EXPECT_NEAR(colourPosition(99, 9999, ColourScale::Log), 0.5, 1e-12); // log(100) / log(10000)
    EXPECT_DOUBLE_EQ(colourPosition(200, 100, ColourScale::Linear), 1);
    EXPECT_DOUBLE_EQ(colourPosition(5, 0, ColourScale::Log), 0);
    EXPECT_DOUBLE_EQ(colourPosition(0, 100, ColourScale::Log), 0);
    EXPECT_DOUBLE_EQ(colourPosition(std::nan(""), 100, ColourScale::Linear), 0);
}

TEST(Gaps, LongerThanThreePollPeriodsIsAGap) {
    const double s = 1.0 / 86400; // one second in days
    const double t0 = 46000.5;
    const std::vector<double> times = {
        t0, t0 + 1 * s, t0 + 2 * s, t0 + 4.5 * s, // 2.5 s: within three periods
        t0 + 64.5 * s,                            // 60 s without an answer
        t0 + 66 * s, t0 + 10 * s,                // clock set back: no gap
        std::nan(""), t0 + 12 * s,               // an unreadable time: no gap either side
    };
    const auto gaps = findGaps(times, 1.0);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].after, 3u);
    EXPECT_NEAR(gaps[0].seconds, 60, 1e-3);
    EXPECT_TRUE(findGaps(times, 0).empty());
    EXPECT_TRUE(findGaps({}, 1).empty());
}

TEST(TimeAxis, StepsFallOnClockTimes) {
    struct Row {
        double span;
        std::size_t maxTicks;
        double step;
    } rows[] = {
        {60, 6, 10},        {60, 4, 15},         {3600, 6, 600},   {3600, 4, 900},
        {8 * 3600, 8, 3600}, {8 * 3600, 3, 10800}, {86400, 4, 21600}, {86400, 1, 86400},
        {30 * 86400, 5, 10 * 86400}, {5, 10, 1}, {0, 5, 0}, {10, 0, 0},
    };
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(timeTickStep(r.span, r.maxTicks), r.step) << r.span << " / " << r.maxTicks;

    // 23:50 to 00:40 across midnight, at most 4 intervals: every 15 min from 00:00.
    const auto t = timeTicks(86400 - 600, 86400 + 2400, 4);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_DOUBLE_EQ(t[0], 86400);
    EXPECT_DOUBLE_EQ(t[1], 86400 + 900);
    EXPECT_DOUBLE_EQ(t[2], 86400 + 1800);
}

TEST(OverviewColumns, ThePixelUnderTheMouseGivesTheColumnDrawnThere) {
    struct Row {
        int x, width;
        std::size_t columns;
        std::optional<std::size_t> column;
    } rows[] = {
        {0, 1024, 1024, 0}, {1023, 1024, 1024, 1023},
        {0, 800, 1024, 0},  {799, 800, 1024, 1023}, // narrower than the columns: the last still reached
        {4, 10, 2, 0},      {5, 10, 2, 1},          // wider: each column a run of pixels
        {-1, 800, 1024, std::nullopt}, {800, 800, 1024, std::nullopt}, {0, 0, 1024, std::nullopt},
        {0, 800, 0, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(columnAtPixel(r.x, r.width, r.columns), r.column) << r.x << " of " << r.width << ", " << r.columns;
}

TEST(OverviewColumns, EveryColumnBelongsToExactlyOnePixelOfABand) {
    // A band draws column c from pixel floor(c * width / columns): the read-out of a pixel must
    // take every column drawn there, and no column drawn elsewhere.
    for (const auto& [width, columns] : {std::pair<int, std::size_t>{800, 1024}, {1024, 1024}, {7, 3}, {3, 10}, {1, 5}}) {
        SCOPED_TRACE(std::to_string(width) + " px, " + std::to_string(columns) + " columns");
        std::size_t next = 0;
        for (int x = 0; x < width; ++x) {
            const auto [first, end] = columnsAtPixel(x, width, columns);
            ASSERT_LT(first, end) << x;
            for (std::size_t c = first; c < end; ++c) {
                const int start = static_cast<int>(c * static_cast<std::size_t>(width) / columns);
                const int stop = std::max(start, static_cast<int>((c + 1) * static_cast<std::size_t>(width) / columns) - 1);
                EXPECT_TRUE(x >= start && x <= stop) << "column " << c << " at pixel " << x;
            }
            if (columns >= static_cast<std::size_t>(width)) {
                EXPECT_EQ(first, next) << x; // no column left out, none twice
                next = end;
            }
        }
        if (columns >= static_cast<std::size_t>(width)) EXPECT_EQ(next, columns);
    }
    EXPECT_EQ(columnsAtPixel(-1, 10, 5), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(columnsAtPixel(10, 10, 5), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(columnsAtPixel(0, 10, 0), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(Spectrogram, ThePointDrawnAtARow) {
    struct Row {
        int y, height;
        std::optional<std::size_t> point;
    } rows[] = {
        {0, 255, 255}, {254, 255, 1}, {127, 255, 128}, // a row a point, 255 on top
        {0, 510, 255}, {1, 510, 255}, {2, 510, 254}, {509, 510, 1},
        {0, 100, 254}, {99, 100, 2}, // squeezed: each pixel shows the row under its centre
        {-1, 255, std::nullopt}, {255, 255, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(pointAtRow(r.y, r.height), r.point) << r.y << " of " << r.height;
}

TEST(Gaps, AMarkCoversItsColumnAndAtLeastAFewPixels) {
    struct Span {
        std::size_t column;
        int width;
        std::size_t columns;
        std::pair<int, int> pixels;
    } spans[] = {
        {0, 800, 1024, {0, 2}},     // narrower than a pixel: widened to three
        {1023, 800, 1024, {799, 799}}, // within the strip
        {2, 10, 5, {4, 6}},         // two pixels a column: widened to three
        {1, 100, 5, {20, 39}},      // wide columns: the column's own pixels
        {0, 0, 5, {0, -1}}, {0, 10, 0, {0, -1}},
    };
    for (const Span& s : spans)
        EXPECT_EQ(gapMarkSpan(s.column, s.width, s.columns, 3), s.pixels) << s.column << " " << s.width << " " << s.columns;

    // Pauses in columns 5 (three of them), 6 and 40 of 100 on a strip of 50 pixels: 5 and 6
    // start on pixels 2 and 3, and their marks reach 4 and 5.
    const std::vector<std::size_t> gaps = {5, 5, 5, 6, 40};
    struct Row {
        int x;
        std::size_t count;
    } rows[] = {{1, 0}, {2, 3}, {3, 4}, {4, 4}, {5, 1}, {6, 0}, {19, 0}, {20, 1}, {22, 1}, {23, 0}, {-1, 0}, {50, 0}};
    for (const Row& r : rows) EXPECT_EQ(gapsAtPixel(gaps, r.x, 50, 100, 3), r.count) << r.x;
    EXPECT_EQ(gapsAtPixel({}, 0, 50, 100, 3), 0u);
    EXPECT_EQ(gapsAtPixel(gaps, 2, 50, 0, 3), 0u);
}

TEST(ColourMap, BarLabelsNameBothEndsAndRoundValuesBetween) {
    using T = ColourTick;
    auto lin = [](double v, double top) { return T{v, v / top}; };
    auto log = [](double v, double top) { return T{v, std::log1p(v) / std::log1p(top)}; };
    struct Row {
        const char* name;
        double top;
        ColourScale scale;
        std::size_t maxTicks;
        std::vector<T> ticks;
    } rows[] = {
        {"linear, round top", 4000, ColourScale::Linear, 5,
         {{0, 0}, lin(1000, 4000), lin(2000, 4000), lin(3000, 4000), {4000, 1}}},
        // 4000 would crowd the top's label: the top is kept, 4000 goes.
        {"linear, top just past a tick", 4100, ColourScale::Linear, 5,
         {{0, 0}, lin(1000, 4100), lin(2000, 4100), lin(3000, 4100), {4100, 1}}},
        {"linear, no halves between whole cells", 3, ColourScale::Linear, 10, {{0, 0}, lin(1, 3), lin(2, 3), {3, 1}}},
        // Decades first; 1 is too close to 0, every 2 and 5 too close to a decade.
        {"log, decades", 9999, ColourScale::Log, 5, {{0, 0}, log(10, 9999), log(100, 9999), log(1000, 9999), {9999, 1}}},
        {"log, a short bar", 9999, ColourScale::Log, 1, {{0, 0}, {9999, 1}}},
        {"nothing drawn yet", 0, ColourScale::Log, 5, {{0, 0}}},
        {"no room", 100, ColourScale::Linear, 0, {{0, 0}, {100, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<T> got = colourBarTicks(r.top, r.scale, r.maxTicks);
        ASSERT_EQ(got.size(), r.ticks.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].value, r.ticks[i].value) << i;
            EXPECT_NEAR(got[i].position, r.ticks[i].position, 1e-12) << i;
        }
    }
    // Whatever the top and room: ascending, apart, each where its value's colour is.
    for (const double top : {1.0, 7.0, 255.0, 4095.0, 65535.0})
        for (const ColourScale scale : {ColourScale::Linear, ColourScale::Log})
            for (const std::size_t maxTicks : {2u, 4u, 9u, 25u}) {
                SCOPED_TRACE(std::to_string(top) + " / " + std::to_string(maxTicks));
                const std::vector<T> got = colourBarTicks(top, scale, maxTicks);
                ASSERT_GE(got.size(), 2u);
                EXPECT_EQ(got.front(), (T{0, 0}));
                EXPECT_EQ(got.back(), (T{top, 1}));
                EXPECT_LE(got.size(), maxTicks + 1);
                for (std::size_t i = 1; i < got.size(); ++i) {
                    EXPECT_GE(got[i].position - got[i - 1].position, 1.0 / static_cast<double>(maxTicks) - 1e-12) << i;
                    EXPECT_DOUBLE_EQ(got[i].position, colourPosition(got[i].value, top, scale)) << i;
                }
            }
}

TEST(ColourMap, ACellsColourIsTheMapIn256Steps) {
    EXPECT_EQ(cellColour(0, 4000, ColourScale::Linear), viridis(0));
    EXPECT_EQ(cellColour(4000, 4000, ColourScale::Linear), viridis(1));
    EXPECT_EQ(cellColour(2000, 4000, ColourScale::Linear), viridis(128.0 / 255)); // 127.5 rounds up
    EXPECT_EQ(cellColour(99, 9999, ColourScale::Log), viridis(128.0 / 255));
    EXPECT_EQ(cellColour(5, 0, ColourScale::Log), viridis(0));
}
