#pragma once
// OLE Automation dates (the record's Time): whole days since 1899-12-30 00:00 plus the time of day
// as a fraction. For dates before 1899-12-30 the fraction still counts forwards from midnight:
// -1.25 is 1899-12-29 06:00.

#include <cstdint>
#include <optional>
#include <string>

namespace spectr {

struct CivilTime {
    std::int32_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute; // 0..59
    int second; // 0..59
    int millisecond;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Rounded to the nearest millisecond. Empty for NaN, infinities and dates beyond year +-9999.
std::optional<CivilTime> OleDateToCivil(double oleDate);
double CivilToOleDate(const CivilTime& t);

// "2026-12-14T05:12:38.123" (local time, no zone), or "" when the value is not a date.
std::string FormatIso8601(double oleDate);

} // namespace spectr
