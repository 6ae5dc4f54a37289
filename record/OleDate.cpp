/*
 * Converts between OLE Automation day numbers and civil date-time fields through two integer day
 * counts anchored at 1970-01-01. The OLE epoch is held as an offset in that count, so both
 * directions shift by kOleEpoch. OleDateToCivil rounds to milliseconds and refuses values out of
 * range, CivilToOleDate reverses it, and FormatIso8601 prints the decoder's result.
 */
#include "record/OleDate.h"

#include <cmath>
#include <cstdio>

namespace spectr {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // are treated as months of the previous year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Flooring division for negative day counts, so dates before the base get a negative era while
    // doe stays within 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

const std::int64_t kOleEpoch = DaysFromCivil(1899, 12, 30); // -25569

} // namespace

std::optional<CivilTime> OleDateToCivil(double v) {
    // 4e6 days is about 11000 years either way: enough to reject nonsense before converting.
    if (!std::isfinite(v) || std::fabs(v) > 4e6) return std::nullopt;
    const double whole = std::trunc(v);
    // Truncation goes toward zero: for -1.25, whole is -1 and the fraction 0.25 gives 06:00 of day
    // -1.
    std::int64_t days = static_cast<std::int64_t>(whole);
    // Before the epoch the fraction still counts forwards from midnight of that day.
    std::int64_t ms = std::llround(std::fabs(v - whole) * kMsPerDay);
    if (ms >= kMsPerDay) { // 23:59:59.9996 rounds up into the next day
        ms -= kMsPerDay;
        ++days;
    }
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days + kOleEpoch, y, m, d);
    // Years outside 1..9999 are refused, which also keeps FormatIso8601's %04d year at exactly
    // four digits.
    if (y < 1 || y > 9999) return std::nullopt;
    CivilTime t{};
    t.year = static_cast<std::int32_t>(y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

double CivilToOleDate(const CivilTime& t) {
    const std::int64_t days =
        DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
        kOleEpoch;
    const double frac =
        static_cast<double>(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond) /
        kMsPerDay;
    // Mirrors the decoder: day -1 at 06:00 gives -1 - 0.25 = -1.25, because before the epoch the
    // fraction is subtracted from the negative day number.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

std::string FormatIso8601(double oleDate) {
    auto t = OleDateToCivil(oleDate);
    // A value that does not convert gives an empty string, not a partial date.
    if (!t) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t->year, t->month,
                  t->day, t->hour, t->minute, t->second, t->millisecond);
    return buf;
}

} // namespace spectr
