#pragma once
// The maths of a whole log's overview, toolkit-free: records to screen columns, spectrogram
// columns kept at their maximum, trend bands, a perceptual colour map, gaps in the polling and
// ticks on a time axis. Memory follows the number of columns on screen, never the file's size.

#include "display/SpectrumPlot.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace spectr {

// ---- Records to columns --------------------------------------------------------------------------

// The column (0..columns-1) that record `index` of `total` falls into: with more records than
// columns several share one, with fewer each record gets a run of columns (the first of them is
// returned). Nothing when index >= total or there are no columns.
std::optional<std::size_t> columnOfRecord(std::uint64_t index, std::uint64_t total,
                                          std::size_t columns);
// The first record shown in `column` (inverse of the above, for a click on the overview).
std::optional<std::uint64_t> recordOfColumn(std::size_t column, std::uint64_t total,
                                            std::size_t columns);

// The column of a time t in [t0, t1] (any unit); times outside or a degenerate range give nothing.
std::optional<std::size_t> columnOfTime(double t, double t0, double t1, std::size_t columns);

// The column drawn at pixel x (0 = the first) of a picture `width` pixels wide: the one under
// the pixel's centre, so that the last pixel reaches the last column even on a picture
// narrower than the columns. Nothing outside the picture or without columns.
std::optional<std::size_t> columnAtPixel(int x, int width, std::size_t columns);
// The columns [first, end) a band or mark drawn column by column puts at pixel x, column c
// starting at pixel floor(c * width / columns): several where columns are narrower than a
// pixel, else the one whose run of pixels holds x. Empty outside the picture.
std::pair<std::size_t, std::size_t> columnsAtPixel(int x, int width, std::size_t columns);

// ---- Spectrogram -------------------------------------------------------------------------------

// columns x 255 values; each cell keeps the maximum of the spectra added to its column, so a
// short event is not averaged away when many records share a column.
class Spectrogram {
public:
    explicit Spectrogram(std::size_t columns = 0);

    std::size_t columns() const { return filled_.size(); }
    void add(std::size_t column, const SpectrumValues& points);
    // The same for the 255 points as a spectrum record stores them (high byte first).
    void addBigEndian(std::size_t column, std::span<const std::uint8_t, 2 * kSpectrumPoints> bytes);
    bool filled(std::size_t column) const { return column < filled_.size() && filled_[column]; }
    // Point k (1..255) of a column; 0 for an empty column or out of range.
    std::uint16_t at(std::size_t column, std::size_t point) const;
    // The largest value anywhere (the top of the colour scale).
    std::uint16_t maxValue() const { return max_; }
    void clear();

private:
    std::vector<std::uint16_t> cells_; // column-major: column * 255 + (point - 1)
    std::vector<bool> filled_;
    std::uint16_t max_ = 0;
};

// ---- Trends ------------------------------------------------------------------------------------

// Per column, the range of one quantity (flow, amplitude, frequency %) of the records in it,
// drawn as a band so that a spike inside a crowded column still shows.
struct TrendCell {
    double min = 0;
    double max = 0;
    std::uint32_t count = 0;
};

class TrendBands {
public:
    explicit TrendBands(std::size_t columns = 0) : cells_(columns) {}
    std::size_t columns() const { return cells_.size(); }
    // NaN and infinite values are not data and are skipped.
    void add(std::size_t column, double value);
    const TrendCell& at(std::size_t column) const { return cells_.at(column); }
    // The range over every filled column; nothing when no column has a value.
    std::optional<std::pair<double, double>> range() const;
    void clear();

private:
    std::vector<TrendCell> cells_;
};

// ---- Colour ------------------------------------------------------------------------------------

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Viridis, the perceptually uniform map (dark violet at 0, yellow at 1); t is clamped to [0, 1].
Rgb viridis(double t);

enum class ColourScale { Linear, Log };
// Where `value` falls on the colour map with `top` as full scale: value / top, or
// log(1 + value) / log(1 + top). 0 for a top of 0.
double colourPosition(double value, double top, ColourScale scale);
// The colour a spectrogram cell of `value` is drawn in: the map in 256 steps.
Rgb cellColour(double value, double top, ColourScale scale);

// The spectrogram point (1..255) drawn at pixel row y (0 = the top) of a spectrogram `height`
// pixels high: its 255 rows, point 255 on top, are stretched over the height and each pixel
// shows the row under its centre. Nothing outside the height.
std::optional<std::size_t> pointAtRow(int y, int height);

// A value written beside the colour bar, at `position` (0 bottom .. 1 top) of its height.
struct ColourTick {
    double value = 0;
    double position = 0;
    friend bool operator==(const ColourTick&, const ColourTick&) = default;
};
// The labels of a colour bar for cells from 0 to `top`: both ends always, and between them
// round values (1 2 5 steps on a linear scale, 1 10 100 ... on a log one) no closer to each
// other or to an end than 1 / maxTicks of the bar. Ascending; only 0 for a top of 0.
std::vector<ColourTick> colourBarTicks(double top, ColourScale scale, std::size_t maxTicks);

// ---- Gaps --------------------------------------------------------------------------------------

struct Gap {
    std::size_t after = 0;  // index of the last record before the gap
    double seconds = 0;     // time from that record to the next
    friend bool operator==(const Gap&, const Gap&) = default;
};

// Places where the time from one record to the next exceeds `factor` poll periods: the meter did
// not answer. Times are OLE dates (days); a step backwards (clock set back) or a NaN is no gap.
std::vector<Gap> findGaps(std::span<const double> timesDays, double pollPeriodSeconds,
                          double factor = 3);

// The pixels [first, last] of a strip `width` pixels wide that the mark of a pause in `column`
// covers: from where the column starts, over its pixels and at least `minWidth` of them (a lone
// pause in a column narrower than a pixel still shows), within the strip.
std::pair<int, int> gapMarkSpan(std::size_t column, int width, std::size_t columns, int minWidth);
// How many pauses of `gapColumns` (ascending, as a pass finds them; several may share a column)
// have marks covering pixel x.
std::size_t gapsAtPixel(const std::vector<std::size_t>& gapColumns, int x, int width, std::size_t columns,
                        int minWidth);

// ---- One overview ------------------------------------------------------------------------------

// What a pass over a range of a log gathers for its picture: everything per column, so its size
// follows the screen, never the file.
struct OverviewData {
    explicit OverviewData(std::size_t columns = 0)
        : spectrogram(columns), flow(columns), amplitude(columns), freqPercent(columns),
          columnTime(columns, std::nan("")) {}
    std::size_t columns() const { return columnTime.size(); }
    std::uint64_t first = 0;  // the range's first record in the file
    std::uint64_t total = 0;  // records in the range (the columns stand for these)
    Spectrogram spectrogram;
    TrendBands flow, amplitude, freqPercent;
    std::vector<double> columnTime;      // OLE date of each column's first dated record; NaN: none yet
    std::vector<std::size_t> gapColumns; // the column of the first record after a pause in the polling, ascending
    double firstTime = std::nan(""), lastTime = std::nan(""); // OLE dates of the first and last record read
    double maxFreq = 0; // Hz at point 255 from the parameter records read; 0: not known (point numbers)
};

// The column whose first record is at or after OLE date `t`, from the columns' times (which a
// recording makes ascending); nothing when no column is that late or none is dated.
std::optional<std::size_t> columnAtOrAfter(const std::vector<double>& columnTime, double t);

// ---- Time axis ---------------------------------------------------------------------------------

// A step from 1 s up to days that cuts [t0, t1] (seconds) into at most maxTicks intervals:
// 1 2 5 10 15 30 s, 1 2 5 10 15 30 min, 1 2 3 6 12 h, then whole days 1 2 5 10 … .
double timeTickStep(double spanSeconds, std::size_t maxTicks);
// Multiples of that step inside [t0, t1]; with seconds counted from a midnight, ticks fall on
// round clock times.
std::vector<double> timeTicks(double t0Seconds, double t1Seconds, std::size_t maxTicks);

} // namespace spectr
