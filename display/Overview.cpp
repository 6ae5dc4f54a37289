#include "display/Overview.h"

#include "display/Analysis.h"

#include <algorithm>
#include <cmath>

namespace spectr {

namespace {
// floor(a * b / c), exact while a * b fits in 64 bits (any log a disk can hold on any screen);
// beyond that in long double, which is still within a column.
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    if (b == 0 || a <= UINT64_MAX / b) return a * b / c;
    return static_cast<std::uint64_t>(static_cast<long double>(a) * b / c);
}
} // namespace

// ---- Records to columns --------------------------------------------------------------------------

std::optional<std::size_t> columnOfRecord(std::uint64_t index, std::uint64_t total,
                                          std::size_t columns) {
    if (index >= total || columns == 0) return std::nullopt;
    return static_cast<std::size_t>(mulDiv(index, columns, total));
}

std::optional<std::uint64_t> recordOfColumn(std::size_t column, std::uint64_t total,
                                            std::size_t columns) {
    if (column >= columns || total == 0) return std::nullopt;
    // The smallest index whose column is `column`: ceil(column * total / columns).
    std::uint64_t first = mulDiv(column, total, columns);
    if (first < total && *columnOfRecord(first, total, columns) < column) ++first;
    if (first < total && *columnOfRecord(first, total, columns) == column) return first;
    // No record starts here (fewer records than columns): the last record that starts at or
    // before this column is the one drawn across it.
    std::uint64_t last = std::min<std::uint64_t>(mulDiv(column + 1, total, columns), total - 1);
    while (last > 0 && *columnOfRecord(last, total, columns) > column) --last;
    return last;
}

std::optional<std::size_t> columnOfTime(double t, double t0, double t1, std::size_t columns) {
    if (columns == 0 || !(t1 > t0) || !(t >= t0 && t <= t1)) return std::nullopt;
    const double c = std::floor((t - t0) / (t1 - t0) * static_cast<double>(columns));
    return std::min(static_cast<std::size_t>(c), columns - 1);
}

std::optional<std::size_t> columnAtPixel(int x, int width, std::size_t columns) {
    if (columns == 0 || width <= 0 || x < 0 || x >= width) return std::nullopt;
    const auto c = static_cast<std::size_t>((static_cast<double>(x) + 0.5) * static_cast<double>(columns) / width);
    return std::min(c, columns - 1);
}

std::pair<std::size_t, std::size_t> columnsAtPixel(int x, int width, std::size_t columns) {
    if (columns == 0 || width <= 0 || x < 0 || x >= width) return {0, 0};
    const auto w = static_cast<std::uint64_t>(width), ux = static_cast<std::uint64_t>(x);
    // c starts at or after x when c >= x * columns / width, at or before it when
    // c < (x + 1) * columns / width.
    const auto first = static_cast<std::size_t>((ux * columns + w - 1) / w);
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(((ux + 1) * columns + w - 1) / w, columns));
    return {std::min(first, end - 1), end};
}

// ---- Spectrogram -------------------------------------------------------------------------------

Spectrogram::Spectrogram(std::size_t columns)
    : cells_(columns * kSpectrumPoints, 0), filled_(columns, false) {}

namespace {
// cell = max(cell, value) over one column, with the column's largest value. Blocks of 16 of a
// fixed length, then the 15 left: loops the compiler turns into vector instructions even at
// -O2, which a whole log's pass over a million records needs. `load(k)` gives value k.
template <class Load>
std::uint16_t MaxInto(std::uint16_t* __restrict cell, Load load) {
    constexpr std::size_t kBlock = 16, kWhole = kSpectrumPoints / kBlock * kBlock;
    std::uint16_t top[kBlock] = {};
    for (std::size_t b = 0; b < kWhole; b += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j) {
            const std::uint16_t v = load(b + j);
            cell[b + j] = cell[b + j] > v ? cell[b + j] : v;
            top[j] = top[j] > v ? top[j] : v;
        }
    for (std::size_t k = kWhole; k < kSpectrumPoints; ++k) {
        const std::uint16_t v = load(k);
        cell[k] = cell[k] > v ? cell[k] : v;
        top[0] = top[0] > v ? top[0] : v;
    }
    return *std::max_element(top, top + kBlock);
}
} // namespace

void Spectrogram::add(std::size_t column, const SpectrumValues& points) {
    if (column >= filled_.size()) return;
    const std::uint16_t* in = points.data();
    max_ = std::max(max_, MaxInto(&cells_[column * kSpectrumPoints], [in](std::size_t k) { return in[k]; }));
    filled_[column] = true;
}

void Spectrogram::addBigEndian(std::size_t column, std::span<const std::uint8_t, 2 * kSpectrumPoints> bytes) {
    if (column >= filled_.size()) return;
    const std::uint8_t* in = bytes.data();
    max_ = std::max(max_, MaxInto(&cells_[column * kSpectrumPoints], [in](std::size_t k) {
                        return static_cast<std::uint16_t>(in[2 * k] << 8 | in[2 * k + 1]);
                    }));
    filled_[column] = true;
}

std::uint16_t Spectrogram::at(std::size_t column, std::size_t point) const {
    if (column >= filled_.size() || point < 1 || point > kSpectrumPoints) return 0;
    return cells_[column * kSpectrumPoints + point - 1];
}

void Spectrogram::clear() {
    std::fill(cells_.begin(), cells_.end(), 0);
    std::fill(filled_.begin(), filled_.end(), false);
    max_ = 0;
}

// ---- Trends ------------------------------------------------------------------------------------

void TrendBands::add(std::size_t column, double value) {
    if (column >= cells_.size() || !std::isfinite(value)) return;
    TrendCell& c = cells_[column];
    if (c.count == 0) {
        c.min = c.max = value;
    } else {
        c.min = std::min(c.min, value);
        c.max = std::max(c.max, value);
    }
    if (c.count < UINT32_MAX) ++c.count;
}

std::optional<std::pair<double, double>> TrendBands::range() const {
    std::optional<std::pair<double, double>> r;
    for (const TrendCell& c : cells_) {
        if (c.count == 0) continue;
        if (!r) r = std::pair{c.min, c.max};
        r->first = std::min(r->first, c.min);
        r->second = std::max(r->second, c.max);
    }
    return r;
}

void TrendBands::clear() { std::fill(cells_.begin(), cells_.end(), TrendCell{}); }

// ---- Colour ------------------------------------------------------------------------------------

Rgb viridis(double t) {
    if (!(t >= 0)) t = 0; // NaN too
    if (t > 1) t = 1;
    // A degree-6 polynomial fit of the viridis table, per channel (within about 1/100 of it).
    static constexpr double c[7][3] = {
        {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
        {0.1050930431085774, 1.404613529898575, 1.384590162594685},
        {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
        {-4.634230498983486, -5.799100973351585, -19.33244095627987},
        {6.228269936347081, 14.17993336680509, 56.69055260068105},
        {4.776384997670288, -13.74514537774601, -65.35303263337234},
        {-5.435455855934631, 4.645852612178535, 26.3124352495832},
    };
    std::uint8_t out[3];
    for (int ch = 0; ch < 3; ++ch) {
        double v = c[6][ch];
        for (int i = 5; i >= 0; --i) v = v * t + c[i][ch];
        out[ch] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return {out[0], out[1], out[2]};
}

double colourPosition(double value, double top, ColourScale scale) {
    if (!(top > 0) || !(value > 0)) return 0;
    const double p = scale == ColourScale::Log ? std::log1p(value) / std::log1p(top) : value / top;
    return std::min(p, 1.0);
}

Rgb cellColour(double value, double top, ColourScale scale) {
    return viridis(static_cast<double>(std::lround(colourPosition(value, top, scale) * 255)) / 255.0);
}

std::optional<std::size_t> pointAtRow(int y, int height) {
    if (height <= 0 || y < 0 || y >= height) return std::nullopt;
    const auto row = static_cast<std::size_t>((static_cast<double>(y) + 0.5) * kSpectrumPoints / height);
    return kSpectrumPoints - std::min(row, kSpectrumPoints - 1);
}

std::vector<ColourTick> colourBarTicks(double top, ColourScale scale, std::size_t maxTicks) {
    std::vector<ColourTick> ticks{{0, 0}};
    if (!(top > 0) || !std::isfinite(top)) return ticks;
    const double spacing = 1.0 / static_cast<double>(std::max<std::size_t>(maxTicks, 1));
    std::vector<double> values;
    if (scale == ColourScale::Linear) {
        values = axisTicks(0, top, std::max<std::size_t>(maxTicks, 1));
    } else {
        // Decades, with 2 and 5 between them while the bar has room for them.
        for (double decade = 1; decade < top; decade *= 10)
            for (const double m : {1.0, 2.0, 5.0})
                if (m * decade < top) values.push_back(m * decade);
    }
    // Round values between the ends, each far enough from the last one kept and from the top;
    // on a log scale the decades go first and 2, 5 only where they still fit.
    auto keep = [&](double v) {
        const double p = colourPosition(v, top, scale);
        // Cells hold whole numbers: a label of 0.5 would name no colour that can occur.
        if (!(v > 0) || v >= top || v != std::floor(v) || p < spacing || 1 - p < spacing) return;
        for (const ColourTick& t : ticks)
            if (std::fabs(t.position - p) < spacing) return;
        ticks.push_back({v, p});
    };
    if (scale == ColourScale::Log)
        for (double decade = 1; decade < top; decade *= 10) keep(decade);
    for (const double v : values) keep(v);
    ticks.push_back({top, 1});
    std::sort(ticks.begin(), ticks.end(), [](const ColourTick& a, const ColourTick& b) { return a.position < b.position; });
    return ticks;
}

// ---- Gaps --------------------------------------------------------------------------------------

std::vector<Gap> findGaps(std::span<const double> timesDays, double pollPeriodSeconds,
                          double factor) {
    std::vector<Gap> gaps;
    if (!(pollPeriodSeconds > 0) || !(factor > 0)) return gaps;
    const double limit = pollPeriodSeconds * factor;
    for (std::size_t i = 1; i < timesDays.size(); ++i) {
        const double seconds = (timesDays[i] - timesDays[i - 1]) * 86400.0;
        if (seconds > limit) gaps.push_back({i - 1, seconds}); // false for NaN and steps back
    }
    return gaps;
}

std::pair<int, int> gapMarkSpan(std::size_t column, int width, std::size_t columns, int minWidth) {
    if (columns == 0 || width <= 0) return {0, -1};
    const auto w = static_cast<std::uint64_t>(width);
    const auto x0 = static_cast<int>(std::min<std::uint64_t>(column * w / columns, w - 1));
    const auto x1 = static_cast<int>((column + 1) * w / columns) - 1;
    return {x0, std::min(std::max(x1, x0 + minWidth - 1), width - 1)};
}

std::size_t gapsAtPixel(const std::vector<std::size_t>& gapColumns, int x, int width, std::size_t columns,
                        int minWidth) {
    if (columns == 0 || x < 0 || x >= width) return 0;
    // Marks starting up to minWidth - 1 pixels to the left may reach x; a pass adds pauses in
    // record order, so the candidates are a run found by bisection (a log paused every few
    // minutes has thousands, looked up on every move of the mouse).
    const std::size_t from = columnsAtPixel(std::max(0, x - std::max(minWidth, 1) + 1), width, columns).first;
    const std::size_t end = columnsAtPixel(x, width, columns).second;
    std::size_t n = 0;
    for (auto g = std::lower_bound(gapColumns.begin(), gapColumns.end(), from); g != gapColumns.end() && *g < end; ++g) {
        const auto [x0, x1] = gapMarkSpan(*g, width, columns, minWidth);
        n += x >= x0 && x <= x1;
    }
    return n;
}

// ---- One overview ------------------------------------------------------------------------------

std::optional<std::size_t> columnAtOrAfter(const std::vector<double>& columnTime, double t) {
    // Undated columns (NaN) are stepped over; a clock set back makes the times non-monotonic,
    // so this is a plain search rather than a bisection: columns are a screen's width.
    for (std::size_t c = 0; c < columnTime.size(); ++c)
        if (columnTime[c] >= t) return c;
    return std::nullopt;
}

// ---- Time axis ---------------------------------------------------------------------------------

double timeTickStep(double spanSeconds, std::size_t maxTicks) {
    if (!(spanSeconds > 0) || !std::isfinite(spanSeconds) || maxTicks == 0) return 0;
    static constexpr double kSteps[] = {1,    2,    5,    10,    15,    30,    60,   120,
                                        300,  600,  900,  1800,  3600,  7200,  10800,
                                        21600, 43200, 86400};
    const double raw = spanSeconds / static_cast<double>(maxTicks);
    for (const double s : kSteps)
        if (s >= raw) return s;
    // Whole days, 1 2 5 times a power of ten.
    const double days = raw / 86400;
    double magnitude = std::pow(10.0, std::floor(std::log10(days)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= days) return m * magnitude * 86400;
    return 10 * magnitude * 86400;
}

std::vector<double> timeTicks(double t0Seconds, double t1Seconds, std::size_t maxTicks) {
    std::vector<double> ticks;
    if (!(t1Seconds > t0Seconds)) return ticks;
    const double step = timeTickStep(t1Seconds - t0Seconds, maxTicks);
    if (step <= 0) return ticks;
    for (double k = std::ceil(t0Seconds / step); k * step <= t1Seconds; ++k) ticks.push_back(k * step);
    return ticks;
}

} // namespace spectr
