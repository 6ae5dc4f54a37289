// The overview painter's labels and its mapping between columns and pixels.

#include "display/qt/OverviewPainter.h"
#include "record/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QLocale>
#include <QRect>
#include <QString>

using namespace spectr;

TEST(OverviewLabels, TimeTicksShowWhatTheStepNeeds) {
    const double t = CivilToOleDate({2026, 12, 14, 3, 7, 5, 0});
    struct Row {
        double step;
        const char* text;
    } rows[] = {
        {1, "03:07:05"}, {30, "03:07:05"}, {60, "03:07"}, {3600, "03:07"}, {86400, "14.12"}, {5 * 86400, "14.12"},
    };
    for (const Row& r : rows) EXPECT_EQ(TimeTickLabel(t, r.step), QString::fromUtf8(r.text)) << r.step;
    EXPECT_EQ(TimeTickLabel(std::nan(""), 60), QString()); // not a date: no label
}

TEST(OverviewLabels, FrequencyInKilohertzHertzOrPoints) {
    struct Row {
        double value, maxFreq;
        const char* text;
    } rows[] = {
        {40000, 100000, "40 кГц"}, {2500, 100000, "2,5 кГц"}, {0, 100000, "0 кГц"},
        {500, 5000, "500 Гц"},     {12.5, 100, "12,5 Гц"},
        {100, 0, "т. 100"}, // MaxFreq not known yet: the spectrum's points
    };
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    for (const Row& r : rows) EXPECT_EQ(FrequencyTickLabel(r.value, r.maxFreq), QString::fromUtf8(r.text)) << r.value;
    QLocale::setDefault(QLocale::c());
}

TEST(OverviewColumns, PixelsAndColumnsAgree) {
    for (const int width : {1024, 2048, 700}) {
        SCOPED_TRACE(width);
        const QRect chart(60, 6, width, 300);
        constexpr std::size_t kColumns = 1024;
        for (std::size_t c = 0; c < kColumns; ++c) {
            const int x = OverviewXOfColumn(chart, c, kColumns);
            ASSERT_TRUE(chart.contains(x, 10));
            // Where a column is at least a pixel wide its middle lies in it.
            if (width >= static_cast<int>(kColumns)) ASSERT_EQ(OverviewColumnAtX(chart, x, kColumns), c);
        }
        EXPECT_EQ(OverviewColumnAtX(chart, chart.left(), kColumns), 0u);
        // The last pixel: the last column where columns are at least a pixel wide, otherwise a
        // column drawn there.
        const std::optional<std::size_t> last = OverviewColumnAtX(chart, chart.right(), kColumns);
        ASSERT_TRUE(last.has_value());
        if (width >= static_cast<int>(kColumns)) EXPECT_EQ(*last, kColumns - 1);
        EXPECT_EQ(OverviewXOfColumn(chart, *last, kColumns), chart.right());
        EXPECT_FALSE(OverviewColumnAtX(chart, chart.left() - 1, kColumns).has_value());
        EXPECT_FALSE(OverviewColumnAtX(chart, chart.right() + 1, kColumns).has_value());
        EXPECT_FALSE(OverviewColumnAtX(chart, chart.left(), 0).has_value());
    }
}
