/*
 * Holds the plot maths behind the analysis view: tick steps, peak search, trace accumulation, zoom
 * mapping, link silence timing, the caption text and the scale's top. SpectrumTraces keeps min and
 * max holds from the first record, plus a ring of the last N records whose running sum gives the
 * average. ZoomView stores the visible x and y data ranges, maps them onto its PlotArea's pixels,
 * and passes every change through clampRange. LinkHealth is driven by start, reply calls and stop,
 * and silentSeconds reads that state; ScaleHold is fed each record's maximum through see, then
 * asked for top.
 */
#include "display/Analysis.h"

#include <algorithm>
#include <cmath>

namespace spectr {

// ---- Axis ticks ----------------------------------------------------------------------------

double niceTickStep(double span, std::size_t maxTicks) {
    if (!(span > 0) || !std::isfinite(span) || maxTicks == 0) return 0;
    const double raw = span / static_cast<double>(maxTicks);
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // log10 may land a hair below an exact power of ten.
    if (magnitude * 10 <= raw) magnitude *= 10;
    // Example: span 1000 and 5 ticks give raw 200 and magnitude 100; 1 x 100 is too small and 2 x
    // 100 matches, so the step is 200. Span 730 gives raw 146, which also rounds up to a step of
    // 200.
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        // A relative tolerance so that 1000 / 5 = 200 is a step of 200, not 500.
        if (m * magnitude >= raw * (1 - 1e-9)) return m * magnitude;
    }
    return 10 * magnitude;
}

std::vector<double> axisTicks(double lo, double hi, std::size_t maxTicks) {
    std::vector<double> ticks;
    if (!(hi > lo)) return ticks;
    const double step = niceTickStep(hi - lo, maxTicks);
    if (step <= 0) return ticks;
    const double eps = step * 1e-6;
    // The eps widening keeps a bound that lies exactly on a multiple: lo 0, hi 730, step 200 give
    // k from 0 to 3, so ticks 0, 200, 400, 600; hi 1000 still reaches k = 5 even if 1000/200 lands
    // a hair below 5.
    const double first = std::ceil((lo - eps) / step);
    const double last = std::floor((hi + eps) / step);
    for (double k = first; k <= last; ++k) {
        double v = k * step;
        if (std::fabs(v) < eps) v = 0; // no "-0"
        ticks.push_back(v);
    }
    return ticks;
}

// ---- Peaks -------------------------------------------------------------------------------------

std::vector<Peak> findPeaks(std::span<const std::uint16_t> points, std::size_t count) {
    // Scans one run of equal values at a time, so a plateau is judged once, by its outer
    // neighbours, and reported at its first index. Example: [0, 5, 5, 3] yields the single peak
    // {2, 5}.
    std::vector<Peak> peaks;
    const std::size_t n = points.size();
    std::size_t i = 0;
    while (i < n) {
        // The run of equal values starting at i.
        std::size_t j = i;
        while (j + 1 < n && points[j + 1] == points[i]) ++j;
        const std::uint16_t v = points[i];
        const bool higherThanLeft = i == 0 || points[i - 1] < v;
        const bool higherThanRight = j + 1 == n || points[j + 1] < v;
        // Points are numbered from 1, so index i is reported as point i + 1; runs of zeros are
        // skipped.
        if (v > 0 && higherThanLeft && higherThanRight) peaks.push_back({i + 1, v});
        i = j + 1;
    }
    // The scan collects peaks in ascending point order, and stable_sort keeps that order among
    // equal heights; a count of 0 leaves the result empty.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const Peak& a, const Peak& b) { return a.value > b.value; });
    if (peaks.size() > count) peaks.resize(count);
    return peaks;
}

// ---- Traces ------------------------------------------------------------------------------------

SpectrumTraces::SpectrumTraces(std::size_t averageCount)
    : averageCount_(std::clamp(averageCount, kMinAverage, kMaxAverage)) {}

// An unchanged N keeps the ring. A new N drops the ring and its sum, but the holds and the
// records-seen count stay.
void SpectrumTraces::setAverageCount(std::size_t n) {
    n = std::clamp(n, kMinAverage, kMaxAverage);
    if (n == averageCount_) return;
    averageCount_ = n;
    ring_.clear();
    next_ = 0;
    sum_.fill(0);
}

// The first record after construction or reset replaces both holds rather than comparing with
// stale arrays.
void SpectrumTraces::add(const SpectrumValues& points) {
    if (seen_ == 0) {
        max_ = points;
        min_ = points;
    } else {
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
            max_[k] = std::max(max_[k], points[k]);
            min_[k] = std::min(min_[k], points[k]);
        }
    }
    ++seen_;

    // The ring fills in append order until it holds N records; next_ is still 0 then, which is the
    // oldest slot.
    if (ring_.size() < averageCount_) {
        ring_.push_back(points);
    } else {
        // The oldest record leaves the sum before it is overwritten, so sum_ always equals the
        // ring's contents. With N = 2 and records A, B, C: the ring becomes [C, B] and next_ moves
        // to 1.
        const SpectrumValues& oldest = ring_[next_];
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) sum_[k] -= oldest[k];
        ring_[next_] = points;
        next_ = (next_ + 1) % averageCount_;
    }
    for (std::size_t k = 0; k < kSpectrumPoints; ++k) sum_[k] += points[k];
}

// The old max_ and min_ values stay in memory but are hidden, because maxHold and minHold test
// seen_; the next add overwrites them.
void SpectrumTraces::reset() {
    seen_ = 0;
    ring_.clear();
    next_ = 0;
    sum_.fill(0);
}

std::optional<SpectrumValues> SpectrumTraces::maxHold() const {
    if (seen_ == 0) return std::nullopt;
    return max_;
}

std::optional<SpectrumValues> SpectrumTraces::minHold() const {
    if (seen_ == 0) return std::nullopt;
    return min_;
}

// Divides by the ring's current size, so three records under N = 10 are averaged over three.
std::optional<std::array<double, kSpectrumPoints>> SpectrumTraces::average() const {
    if (ring_.empty()) return std::nullopt;
    std::array<double, kSpectrumPoints> avg{};
    const double n = static_cast<double>(ring_.size());
    for (std::size_t k = 0; k < kSpectrumPoints; ++k) avg[k] = sum_[k] / n;
    return avg;
}

// ---- The zoomed view ---------------------------------------------------------------------------

namespace {
constexpr double kFullX = static_cast<double>(kSpectrumPoints);
constexpr double kMinSpanX = 2;
constexpr double kMinSpanY = 1;
constexpr double kMinBandPixels = 3;

// Keeps [r.lo, r.hi] inside [0, top] with at least minSpan, moving rather than cutting it.
void clampRange(DataRange& r, double top, double minSpan) {
    // The lower bound is min(minSpan, top) so that a top below the minimum span cannot reverse the
    // clamp's bounds. Example: top 255, range {250, 300} keeps span 50 and moves lo to 205, giving
    // {205, 255}; {100, 100.5} widens to {100, 102}.
    double span = std::clamp(r.hi - r.lo, std::min(minSpan, top), top);
    // std::clamp passes a NaN span through unchanged, so a non-finite span falls back to the full
    // range here.
    if (!std::isfinite(span)) span = top;
    double lo = std::isfinite(r.lo) ? r.lo : 0;
    lo = std::clamp(lo, 0.0, top - span);
    r = {lo, lo + span};
}
} // namespace

// yTop_ is declared before y_, so it is initialised first and y_ can use the corrected top; a
// non-positive or non-finite top becomes 1.
ZoomView::ZoomView(const PlotArea& area, double yTop)
    : area_(area), yTop_(yTop > 0 && std::isfinite(yTop) ? yTop : 1), x_{0, kFullX},
      y_{0, yTop_} {}

void ZoomView::setYTop(double yTop) {
    if (!(yTop > 0) || !std::isfinite(yTop)) return;
    // Whether the view was whole is tested against the old top before it is replaced.
    const bool whole = y_.lo == 0 && y_.hi == yTop_;
    yTop_ = yTop;
    if (whole) y_ = {0, yTop_};
    clampY();
}

bool ZoomView::zoomed() const { return !(x_ == DataRange{0, kFullX} && y_ == DataRange{0, yTop_}); }

// Example: PlotLeft 50, PlotWidth 510, x range {0, 255}: point 100 maps to 50 + 100 x 2 = 250.
double ZoomView::toPixelX(double point) const {
    return area_.PlotLeft + (point - x_.lo) * area_.PlotWidth / (x_.hi - x_.lo);
}

// Subtracted from PlotBottom because screen y grows downwards while values grow upwards.
double ZoomView::toPixelY(double value) const {
    return area_.PlotBottom - (value - y_.lo) * area_.PlotHeight / (y_.hi - y_.lo);
}

double ZoomView::toPointX(double px) const {
    // A plot of zero or negative width answers the range's low end instead of dividing by zero.
    if (area_.PlotWidth <= 0) return x_.lo;
    return x_.lo + (px - area_.PlotLeft) * (x_.hi - x_.lo) / area_.PlotWidth;
}

double ZoomView::toValueY(double py) const {
    if (area_.PlotHeight <= 0) return y_.lo;
    return y_.lo + (area_.PlotBottom - py) * (y_.hi - y_.lo) / area_.PlotHeight;
}

void ZoomView::zoomX(double px, double factor) {
    if (!(factor > 0) || !std::isfinite(factor)) return;
    const double anchor = toPointX(px);
    // The anchor keeps its pixel position: x range {0, 255}, anchor 100 and factor 2 give {50,
    // 177.5}.
    x_ = {anchor - (anchor - x_.lo) / factor, anchor + (x_.hi - anchor) / factor};
    clampX();
}

void ZoomView::zoomY(double py, double factor) {
    if (!(factor > 0) || !std::isfinite(factor)) return;
    const double anchor = toValueY(py);
    y_ = {anchor - (anchor - y_.lo) / factor, anchor + (y_.hi - anchor) / factor};
    clampY();
}

void ZoomView::pan(double dxPixels, double dyPixels) {
    if (area_.PlotWidth > 0 && std::isfinite(dxPixels)) {
        // Negated so that dragging right moves the range to lower points and the data follows the
        // cursor; y is not negated because screen y already runs opposite to data.
        const double d = -dxPixels * (x_.hi - x_.lo) / area_.PlotWidth;
        x_ = {x_.lo + d, x_.hi + d};
        clampX();
    }
    if (area_.PlotHeight > 0 && std::isfinite(dyPixels)) {
        const double d = dyPixels * (y_.hi - y_.lo) / area_.PlotHeight;
        y_ = {y_.lo + d, y_.hi + d};
        clampY();
    }
}

void ZoomView::zoomTo(double px0, double py0, double px1, double py1) {
    // Each direction is tested on its own, so a click or a narrow band does not collapse the view
    // to a sliver.
    if (std::fabs(px1 - px0) >= kMinBandPixels) {
        const double a = toPointX(px0), b = toPointX(px1);
        x_ = {std::min(a, b), std::max(a, b)};
        clampX();
    }
    if (std::fabs(py1 - py0) >= kMinBandPixels) {
        const double a = toValueY(py0), b = toValueY(py1);
        y_ = {std::min(a, b), std::max(a, b)};
        clampY();
    }
}

// A non-finite or reversed range is ignored for that axis only; lo equal to hi is accepted, then
// widened by the clamp to the minimum span.
void ZoomView::setRanges(DataRange x, DataRange y) {
    if (std::isfinite(x.lo) && std::isfinite(x.hi) && x.hi >= x.lo) {
        x_ = x;
        clampX();
    }
    if (std::isfinite(y.lo) && std::isfinite(y.hi) && y.hi >= y.lo) {
        y_ = y;
        clampY();
    }
}

void ZoomView::reset() {
    x_ = {0, kFullX};
    y_ = {0, yTop_};
}

void ZoomView::clampX() { clampRange(x_, kFullX, kMinSpanX); }
void ZoomView::clampY() { clampRange(y_, yTop_, kMinSpanY); }

// ---- Link health -------------------------------------------------------------------------------

void LinkHealth::start(std::int64_t nowMs) {
    // Silence counts from the start, so a meter that never answers reports silence once three poll
    // periods have passed.
    running_ = true;
    lastGoodMs_ = nowMs;
    exception_.reset();
    exceptions_ = 0;
}

void LinkHealth::stop() {
    // The exception count and the last good time remain readable after stop; silentSeconds alone
    // answers nothing while stopped.
    running_ = false;
    exception_.reset();
}

void LinkHealth::goodReply(std::int64_t nowMs) {
    lastGoodMs_ = nowMs;
    exception_.reset();
}

void LinkHealth::goodReply(std::int64_t nowMs, int request) {
    lastGoodMs_ = nowMs;
    // A negative request on either side clears the exception unconditionally. Example: an
    // exception on request 1 survives a good reply to request 0 and clears on a good reply to
    // request 1.
    if (exception_ && (exception_->request < 0 || request < 0 || exception_->request == request))
        exception_.reset();
}

void LinkHealth::exceptionReply(std::int64_t, std::uint8_t function, std::uint8_t code, int request) {
    // An exception reply leaves lastGoodMs_ as it was, so the silence clock keeps running through
    // refusals.
    exception_ = Exception{function, code, request};
    ++exceptions_;
}

std::optional<std::int64_t> LinkHealth::silentSeconds(std::int64_t nowMs,
                                                      std::int64_t pollPeriodMs) const {
    if (!running_) return std::nullopt;
    const std::int64_t silent = nowMs - lastGoodMs_;
    // A period of 0 or less would make every instant stale; such a link is not polling.
    if (pollPeriodMs <= 0 || silent <= 3 * pollPeriodMs) return std::nullopt;
    return silent / 1000;
}

// ---- Report caption ------------------------------------------------------------------------------

std::vector<std::string> ReportCaption(const ReportInfo& i) {
    std::vector<std::string> lines;
    const bool en = i.english;
    lines.push_back("ID: " + i.deviceId + (en ? "   Time: " : "   Время: ") + i.time);
    lines.push_back((en ? "Flow, m3/h: " : "Расход, м3/ч: ") + i.flow +
                    (en ? "   Amplitude, a.u.: " : "   Амплитуда, у.е: ") + i.amplitude +
                    (en ? "   Frequency, %: " : "   Частота, %: ") + i.freqPercent +
                    (en ? "   Serial No.: " : "   Сер.номер: ") + i.serial);
    // A live spectrum gets two lines only; a record number without a file name is not printed.
    if (!i.fileName.empty()) {
        std::string l = (en ? "File: " : "Файл: ") + i.fileName;
        if (i.record) l += (en ? "   Record: " : "   Запись: ") + std::to_string(*i.record);
        lines.push_back(l);
    }
    return lines;
}

// ---- Scale -------------------------------------------------------------------------------------

void ScaleHold::setTyped(double top) { typed_ = std::isfinite(top) && top >= 1 ? top : 1; }

void ScaleHold::see(double recordMax) {
    // held_ only grows and ignores non-finite values, so a NaN record maximum cannot poison it.
    if (std::isfinite(recordMax) && recordMax > held_) held_ = recordMax;
}

// Held takes the larger of the held and current maxima: held 800 with a record of 900 gives 900.
// Typed ignores the record, and any result below 1 or non-finite becomes 1.
double ScaleHold::top(double recordMax) const {
    double t = recordMax;
    if (mode_ == ScaleMode::Held) t = std::max(held_, recordMax);
    if (mode_ == ScaleMode::Typed) t = typed_;
    return std::isfinite(t) && t >= 1 ? t : 1;
}

} // namespace spectr
