// One pass over a range of a log for its overview, and finding records by time.

#include "app/overview/OverviewScan.h"
#include "logfiles/LogWriter.h"
#include "tests/logfiles/TempDir.h"
#include "tests/record/RecordFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace spectr;
using namespace spectr::fixtures;
using spectr::testing::TempDir;

namespace {

constexpr double kStart = 46000.5; // noon
constexpr double kSecond = 1.0 / 86400.0;

// Record i at second i (a spectrum for even i with point 1 = i, a parameter record for odd i
// with flow i), a pause of a minute before record `gapBefore`.
void WriteLog(const std::filesystem::path& path, int n, int gapBefore = -1) {
    LogWriter w;
    w.Create(path);
    double t = kStart;
    for (int i = 0; i < n; ++i) {
        if (i == gapBefore) t += 60 * kSecond;
        auto pts = Flat(5);
        pts[0] = static_cast<std::uint16_t>(i);
        w.Append(i % 2 == 0 ? MakeRecord(kKindSpectrum, SpectrumReply(pts), t)
                            : MakeRecord(kKindParams, ParamReply({{85, static_cast<std::uint16_t>(i)}}), t));
        t += kSecond;
    }
}

} // namespace

TEST(OverviewScanTest, RecordsByTime) {
    TempDir dir;
    WriteLog(dir / "a.vy2", 100, 50); // record i at second i, from 50 on a minute later
    LogStream log;
    ASSERT_TRUE(log.Open(dir / "a.vy2"));
    struct Row {
        double seconds;
        bool after;
        std::uint64_t record;
    } rows[] = {
        {-5, false, 0},    {0, false, 0},     {0, true, 1},      {10, false, 10}, {10, true, 11},
        {10.2, false, 11}, {10.2, true, 11},  {49.5, false, 50}, // in the gap: the first after it
        {110, false, 50},  {110, true, 51},   {159, false, 99},  {159, true, 100}, {500, false, 100},
        {10.0004, false, 10}, // within half a millisecond: the record's own time
    };
    for (const Row& r : rows)
        EXPECT_EQ(FirstRecordFrom(log, 100, kStart + r.seconds * kSecond, r.after), r.record)
            << r.seconds << (r.after ? " after" : " at or after");
    EXPECT_EQ(FirstRecordFrom(log, 0, kStart), 0u);
}

TEST(OverviewScanTest, ARangeFillsEveryColumnWithItsRecordsOrTheOnesBefore) {
    TempDir dir;
    WriteLog(dir / "a.vy2", 1000, 501);
    struct Row {
        std::uint64_t first, count;
        std::size_t columns;
    } rows[] = {
        {0, OverviewScan::kToTheEnd, 100}, // 10 records a column
        {400, 200, 100},                   // 2 a column
        {501, 10, 100},                    // starts on a parameter record, 10 columns a record
        {990, 50, 20},                     // cut at the end of the file
        {3, 997, 100},                     // 9.97 a column: columns of 9 and of 10
        {101, 7, 20},                      // 2.86 columns a record, from a parameter record
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.first);
        OverviewScan scan(r.columns, 20000000);
        ASSERT_TRUE(scan.Run(dir / "a.vy2", r.first, r.count));
        const OverviewData& d = scan.data();
        const std::uint64_t total = std::min<std::uint64_t>(r.count, 1000 - r.first);
        EXPECT_EQ(d.first, r.first);
        EXPECT_EQ(d.total, total);
        EXPECT_EQ(scan.done(), total);
        for (std::size_t c = 0; c < r.columns; ++c) {
            ASSERT_TRUE(d.spectrogram.filled(c)) << c;
            ASSERT_EQ(d.flow.at(c).count > 0, true) << c;
            ASSERT_TRUE(std::isfinite(d.columnTime[c])) << c;
        }
        // Point 1 holds the index of the spectrum: the largest of the column's own, or the one
        // before the column when it has none.
        for (const std::size_t c : {std::size_t{0}, r.columns / 2, r.columns - 1}) {
            std::optional<std::uint64_t> expected;
            for (std::uint64_t i = 0; i < total; ++i)
                if (*columnOfRecord(i, total, r.columns) <= c && (r.first + i) % 2 == 0) expected = r.first + i;
            if (!expected) expected = r.first - 1; // before the range
            EXPECT_EQ(d.spectrogram.at(c, 1), *expected) << c;
        }
        EXPECT_DOUBLE_EQ(d.columnTime[0], d.firstTime);
        // The gap before record 501 is seen when the range holds 500 and 501.
        const bool gapInside = r.first <= 500 && r.first + total > 501;
        ASSERT_EQ(d.gapColumns.size(), gapInside ? 1u : 0u);
        if (gapInside)
            EXPECT_EQ(d.gapColumns[0], *columnOfRecord(501 - r.first, total, r.columns));
    }
}

TEST(OverviewScanTest, AMissingFileIsAnErrorAndTheMaxFreqCarriesIntoTheRange) {
    OverviewScan missing(10, 20000000);
    EXPECT_FALSE(missing.Run("/nonexistent/dir/x.vy2"));
    EXPECT_FALSE(missing.error().empty());
    EXPECT_TRUE(missing.finished());

    // Parameter records with R3 = 3 keep the frequency known before them: the one known
    // before the range.
    TempDir dir;
    {
        LogWriter w;
        w.Create(dir / "a.vy2");
        for (int i = 0; i < 10; ++i)
            w.Append(MakeRecord(kKindParams, ParamReply({{3, 3}, {57, 1}}), kStart + i * kSecond));
    }
    OverviewScan scan(10, 20000000);
    ASSERT_TRUE(scan.Run(dir / "a.vy2", 2, 6, 1234.5));
    EXPECT_EQ(scan.data().maxFreq, 1234.5);
}
