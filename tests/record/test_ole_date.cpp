/*
 * Checks conversion between OLE dates and civil time, and the ISO 8601 text with milliseconds. An
 * OLE date counts days from 1899-12-30, with the fraction as the time of day. Values that are not
 * dates are rejected.
 */
#include "record/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace spectr;

TEST(OleDate, DaysAndFractionBecomeCivilTime) {
    // Serial day numbers as spreadsheets count them (equal to OLE dates from 1900-03-01 on).
    struct Row {
        double ole;
        const char* iso;
    } rows[] = {
        {0.0, "1899-12-30T00:00:00.000"},
        {1.5, "1899-12-31T12:00:00.000"},
        {-1.25, "1899-12-29T06:00:00.000"}, // fraction counts forward from midnight
        {36526.0, "2000-01-01T00:00:00.000"},
        {45658.75, "2025-01-01T18:00:00.000"},
        {45716.0, "2025-02-28T00:00:00.000"},
        {45717.0, "2025-03-01T00:00:00.000"},
        {2958465.0, "9999-12-31T00:00:00.000"},
        {45658.0 + 1.0 / 86400000.0 * 123.0, "2025-01-01T00:00:00.123"},
        {45658.0 + 0.99999999999, "2025-01-02T00:00:00.000"}, // rounds into the next day
    };
    // 123 ms is 123 / 86400000 of a day. Time rounds to whole milliseconds, so 0.99999999999 of a
    // day (86399999.999 ms) becomes 86400000 ms, the next midnight.
    for (const auto& row : rows) EXPECT_EQ(FormatIso8601(row.ole), row.iso) << row.ole;
}

// 2958465.0 is 9999-12-31, so 3e6 lies past year 9999 and is refused like NaN, infinity and the
// far extremes; FormatIso8601 then gives an empty text.
TEST(OleDate, ValuesThatAreNotDatesGiveNothing) {
    const double rows[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e12,
                           3e6 /* year 10113 */};
    for (double v : rows) {
        EXPECT_FALSE(OleDateToCivil(v).has_value()) << v;
        EXPECT_EQ(FormatIso8601(v), "");
    }
}

TEST(OleDate, CivilTimeRoundTrips) {
    const CivilTime rows[] = {
        {2026, 12, 14, 5, 12, 38, 123},
        {1899, 12, 29, 6, 0, 0, 0},
        {2000, 2, 29, 23, 59, 59, 999},
    };
    // Dates with milliseconds, a leap day and a negative OLE value must all come back field for
    // field.
    for (const auto& t : rows) {
        const auto back = OleDateToCivil(CivilToOleDate(t));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, t);
    }
    // -1.25 is day -1 (1899-12-29) plus a quarter day counted forward, so the reverse conversion
    // yields exactly -1.25.
    EXPECT_EQ(CivilToOleDate({1899, 12, 29, 6, 0, 0, 0}), -1.25);
}
