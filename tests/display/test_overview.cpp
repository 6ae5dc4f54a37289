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
