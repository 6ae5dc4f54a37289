/*
 * Turns meter replies into health indicators and summarises a window of them. Each 255-point
 * spectrum is measured for its main peak, -3 dB width, noise floor, SNR and strongest other peak;
 * each parameter block gives flow, meter amplitude and the meter's own frequency. WindowAnalysis
 * takes records in time order: parameter blocks update the MaxFreq that later spectra are stamped
 * with, and spectra wait in pending_ to be analysed in batches before anything reads them.
 * finish() and series() both read through forEachValue, which first analyses what is pending, so
 * the statistics and the trends see the same values. The envelope, the sum and the link shares are
 * gathered alongside, the last from live counts or from gaps between record times.
 */
#include "diagnosis/Indicators.h"

#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "record/MeasureRecord.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace diag {

namespace {

// The amplitude ratio of -3 dB: the width is measured at height × kInvSqrt2.
constexpr double kInvSqrt2 = 0.70710678118654752440;

// Spectra analysed together (half a megabyte of points), and the fewest worth a second thread.
constexpr std::size_t kAnalysisBatch = 1024;
constexpr std::size_t kParallelFrom = 128;

// The points counted as part of a peak: this far from the main peak (in points), and twice as
// far from its 2nd and 3rd harmonics, which are broader.
double exclusionHalfWidth(double widthPoints) { return std::max(6.0, 3.0 * widthPoints); }

// The k-th smallest of the points (k from 0): counted by the high byte, then by the low byte
// within the high byte found. Two passes over at most 255 points and no reordering; faster
// than a selection for every spectrum of a long log.
std::uint16_t kthSmallest(std::span<const std::uint16_t> v, std::size_t k)
{
    // One bucket per high byte. k must be below v.size(), as median() ensures, or the search runs
    // past the last bucket. Example: {0x0102, 0x0105, 0x0201} with k = 1: bucket 1 holds 2, so
    // high = 1; among the low bytes 0x02 and 0x05, rank 1 is 0x05, giving 0x0105.
    std::array<std::uint16_t, 256> count{};
    for (std::uint16_t x : v)
        ++count[x >> 8];
    unsigned high = 0;
    // Each skipped bucket takes its count off k, so k ends as the rank within the bucket found.
    while (k >= count[high])
        k -= count[high++];
    // The same counts are reused for the low bytes, but only of the values whose high byte
    // matched.
    count.fill(0);
    for (std::uint16_t x : v)
        if ((x >> 8) == high)
            ++count[x & 0xFF];
    unsigned low = 0;
    while (k >= count[low])
        k -= count[low++];
    return static_cast<std::uint16_t>(high << 8 | low);
}

// The median of the points; the mean of the middle two of an even count.
double median(std::span<const std::uint16_t> v)
{
    if (v.empty())
        return 0;
    const std::size_t mid = v.size() / 2;
    // For an even count, mid and mid - 1 are the middle two ranks: for 4 values, ranks 2 and 1.
    double m = kthSmallest(v, mid);
    if (v.size() % 2 == 0)
        m = 0.5 * (m + kthSmallest(v, mid - 1));
    return m;
}

// Reorders v in place, so callers pass a copy when the order matters. After nth_element, every
// element before mid is no greater than v[mid], so the largest of them is the value of rank mid -
// 1.
double median(std::vector<double>& v)
{
    if (v.empty())
        return 0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0) {
        const double lower = *std::max_element(v.begin(), v.begin() + static_cast<long>(mid));
        m = 0.5 * (m + lower);
    }
    return m;
}

// Mean, sample standard deviation (divided by n - 1), min and max. blockSpread comes from
// non-overlapping blocks of kBlockSize values, and a trailing partial block is dropped. Example:
// 125 values make 4 blocks with 5 values left over, so blockSpread is set; 119 values make 3
// blocks, so blockSpread and blockSize stay 0.
Stat statOf(const std::vector<double>& v)
{
    Stat s;
    s.n = v.size();
    if (v.empty())
        return s;
    double sum = 0;
    s.min = s.max = v.front();
    for (double x : v) {
        sum += x;
        s.min = std::min(s.min, x);
        s.max = std::max(s.max, x);
    }
    s.mean = sum / static_cast<double>(v.size());
    if (v.size() > 1) {
        double sq = 0;
        for (double x : v)
            sq += (x - s.mean) * (x - s.mean);
        s.spread = std::sqrt(sq / static_cast<double>(v.size() - 1));
    }
    const std::size_t blocks = v.size() / kBlockSize;
    if (blocks >= kMinBlocks) {
        std::vector<double> means(blocks, 0.0);
        for (std::size_t b = 0; b < blocks; ++b) {
            for (std::size_t q = 0; q < kBlockSize; ++q)
                means[b] += v[b * kBlockSize + q];
            means[b] /= static_cast<double>(kBlockSize);
        }
        double m = 0;
        for (double x : means)
            m += x;
        m /= static_cast<double>(blocks);
        double sq = 0;
        for (double x : means)
            sq += (x - m) * (x - m);
        s.blockSpread = std::sqrt(sq / static_cast<double>(blocks - 1));
        s.blockSize = kBlockSize;
    }
    return s;
}

// A figure of the whole window: n = 1, spread 0.
Stat single(double value)
{
    Stat s;
    s.n = 1;
    s.mean = s.min = s.max = value;
    return s;
}

// Indexed by the Indicator value, so the entries must keep the enum's order.
constexpr IndicatorInfo kInfo[kIndicatorCount] = {
    {"peak_hz", "Hz", true},
    {"peak_amplitude", "points", true},
    {"noise_floor", "points", true},
    {"snr_db", "dB", true},
    {"peak_width_hz", "Hz", true},
    {"second_peak_db", "dB", true},
    {"peak_vs_meter", "ratio", true},
    {"flow_ratio", "(m3/h)/kHz", true},
    {"meter_amplitude", "R88", true},
    {"meter_freq_percent", "%", true},
    {"flow", "m3/h", true},
    {"flow_spread", "m3/h", false},
    {"no_answer_share", "share", false},
    {"bad_crc_share", "share", false},
    {"exception_share", "share", false},
};

} // namespace

// i must be below Indicator::Count; no check is made.
const IndicatorInfo& indicatorInfo(Indicator i) { return kInfo[static_cast<std::size_t>(i)]; }

// Exact, case-sensitive match by linear search; an unknown name gives nullopt.
std::optional<Indicator> indicatorByName(std::string_view name)
{
    for (std::size_t i = 0; i < kIndicatorCount; ++i)
        if (kInfo[i].name == name)
            return static_cast<Indicator>(i);
    return std::nullopt;
}

// Point k (1..255) is big-endian at bytes 3 + 2k and 4 + 2k: point 1 at bytes 5 and 6, point 255
// at bytes 513 and 514. Any bytes past 514 are ignored.
std::optional<Spectrum> spectrumPoints(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 515)
        return std::nullopt;
    Spectrum s;
    for (int k = 1; k <= kPoints; ++k)
        s[static_cast<std::size_t>(k - 1)] =
            static_cast<std::uint16_t>(frame[static_cast<std::size_t>(3 + 2 * k)] << 8 | frame[static_cast<std::size_t>(4 + 2 * k)]);
    return s;
}

// max_element takes the first of equal maxima. An all-zero spectrum returns valid = false with
// every figure 0.
SpectrumIndicators analyseSpectrum(const Spectrum& p, double maxFreqHz)
{
    SpectrumIndicators r;
    const auto top = std::max_element(p.begin(), p.end());
    if (*top == 0)
        return r;
    r.valid = true;
    const int k = static_cast<int>(top - p.begin());
    const double b = *top;

    // Parabola through the top point and its neighbours.
    double delta = 0, height = b;
    // The fit needs both neighbours. At either end, or on a flat or rising curve (curve >= 0),
    // delta stays 0 and the raw top point is the height. Example: a = 80, b = 100, c = 90 gives
    // curve -30, delta 0.167 and height 100.42.
    if (k > 0 && k < kPoints - 1) {
        const double a = p[static_cast<std::size_t>(k - 1)], c = p[static_cast<std::size_t>(k + 1)];
        const double curve = a - 2.0 * b + c;
        if (curve < 0) {
            // The clamp keeps the vertex within half a point of the top point.
            delta = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
            height = b - 0.25 * (a - c) * delta;
        }
    }
    // Plus 1 turns the array index into the 1-based point number.
    r.peakPoint = k + 1 + delta;
    r.peakAmplitude = height;

    // -3 dB points, linear between the points on either side of the level.
    const double level = height * kInvSqrt2;
    // i ends at the leftmost point above the level that is still joined to the peak. p[i] is above
    // the level and p[i - 1] is not, so the denominator below is positive. At the edge the width
    // stops at index 0.
    int i = k;
    while (i > 0 && p[static_cast<std::size_t>(i - 1)] > level)
        --i;
    double left = i;
    if (i > 0) {
        const double lo = p[static_cast<std::size_t>(i - 1)], hi = p[static_cast<std::size_t>(i)];
        left = (i - 1) + (level - lo) / (hi - lo);
    }
    // The mirror of the left walk. The width is right - left in index units, the same on both
    // sides.
    int j = k;
    while (j < kPoints - 1 && p[static_cast<std::size_t>(j + 1)] > level)
        ++j;
    double right = j;
    if (j < kPoints - 1) {
        const double hi = p[static_cast<std::size_t>(j)], lo = p[static_cast<std::size_t>(j + 1)];
        right = j + (hi - level) / (hi - lo);
    }
    r.widthPoints = std::max(0.0, right - left);

    // The noise floor: points away from the peak and its harmonics.
    const double ex = exclusionHalfWidth(r.widthPoints);
    std::array<bool, kPoints> excluded{};
    const auto exclude = [&](double centre, double half) {
        // centre is 1-based, hence the -1; floor and ceil round outward. For a harmonic past point
        // 255, from exceeds to and nothing is excluded. Example: centre 100.2 with half 6 marks
        // indices 93..106.
        const int from = std::max(0, static_cast<int>(std::floor(centre - 1 - half)));
        const int to = std::min(kPoints - 1, static_cast<int>(std::ceil(centre - 1 + half)));
        for (int q = from; q <= to; ++q)
            excluded[static_cast<std::size_t>(q)] = true;
    };
    exclude(r.peakPoint, ex);
    exclude(2 * r.peakPoint, 2 * ex);
    exclude(3 * r.peakPoint, 2 * ex);
    // On the stack and as the points' own integers: this runs for every spectrum of a log.
    std::array<std::uint16_t, kPoints> away;
    std::size_t awayCount = 0;
    for (int q = 0; q < kPoints; ++q)
        if (!excluded[static_cast<std::size_t>(q)])
            away[awayCount++] = p[static_cast<std::size_t>(q)];
    // When a broad peak leaves fewer than 16 points, the floor is the median of all 255.
    if (awayCount < 16) {
        away = p;
        awayCount = kPoints;
    }
    r.noiseFloor = median(std::span<const std::uint16_t>(away.data(), awayCount));
    // A floor below 1, such as 0, counts as 1, which keeps the logarithm finite.
    r.snrDb = 20.0 * std::log10(height / std::max(1.0, r.noiseFloor));

    // Second peak: the local maximum outside the excluded points that stands highest above the
    // median of the 17 points around it.
    const double mainAbove = height - r.noiseFloor;
    double bestExcess = 0, bestPoint = 0;
    // The 17 points from `from` on, kept sorted while the window slides right (windows only
    // move forwards here): one point leaves and one comes in, instead of a selection anew at
    // every local maximum.
    constexpr int kAround = 17;
    std::array<std::uint16_t, kAround> sorted{};
    int windowFrom = -1;
    const auto slideTo = [&](int from) {
        // A fresh sort on the first call, or when the new window does not overlap the old one. The
        // caller keeps from within 0..238, so from + 17 never passes the end.
        if (windowFrom < 0 || from - windowFrom >= kAround) {
            std::copy_n(p.begin() + from, kAround, sorted.begin());
            std::sort(sorted.begin(), sorted.end());
            windowFrom = from;
            return;
        }
        for (; windowFrom < from; ++windowFrom) {
            const std::uint16_t out = p[static_cast<std::size_t>(windowFrom)];
            const std::uint16_t in = p[static_cast<std::size_t>(windowFrom + kAround)];
            // out is still in the window, so lower_bound finds one copy of it; that slot becomes
            // the gap.
            int at = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), out) - sorted.begin());
            // Move the gap left by `out` towards where `in` belongs.
            while (at > 0 && sorted[static_cast<std::size_t>(at - 1)] > in) {
                sorted[static_cast<std::size_t>(at)] = sorted[static_cast<std::size_t>(at - 1)];
                --at;
            }
            while (at < kAround - 1 && sorted[static_cast<std::size_t>(at + 1)] < in) {
                sorted[static_cast<std::size_t>(at)] = sorted[static_cast<std::size_t>(at + 1)];
                ++at;
            }
            sorted[static_cast<std::size_t>(at)] = in;
        }
    };
    // Candidates are local maxima that are not excluded; equal neighbours do not disqualify a
    // point, and an end point is compared with its one neighbour only.
    for (int q = 0; q < kPoints; ++q) {
        if (excluded[static_cast<std::size_t>(q)])
            continue;
        const double v = p[static_cast<std::size_t>(q)];
        if ((q > 0 && p[static_cast<std::size_t>(q - 1)] > v) || (q < kPoints - 1 && p[static_cast<std::size_t>(q + 1)] > v))
            continue;
        // No local floor lies below 0: a point that cannot beat the best excess is passed over.
        if (v <= bestExcess)
            continue;
        // A window of q - 8..q + 8, pushed inward near the ends: q = 3 gives 0..16, q = 250 gives
        // 238..254. q only grows, so windowFrom never moves back, as slideTo needs.
        slideTo(std::max(0, std::min(q - 8, kPoints - kAround)));
        // sorted[8] is the median of the 17 points.
        const double excess = v - sorted[kAround / 2];
        if (excess > bestExcess) {
            bestExcess = excess;
            bestPoint = q + 1;
        }
    }
    // Example: an excess of 10 against a main peak 1000 above the floor gives -40 dB. Anything
    // below -99 dB is floored there.
    if (bestExcess > 0 && mainAbove > 0) {
        r.secondPeakDb = std::max(kNoSecondPeakDb, 20.0 * std::log10(bestExcess / mainAbove));
        r.secondPeakPoint = bestPoint;
    } else {
        r.secondPeakDb = kNoSecondPeakDb;
    }

    // Point 255 is at maxFreqHz; with maxFreqHz 0 both frequencies stay 0.
    const double hzPerPoint = maxFreqHz / kPoints;
    r.peakHz = r.peakPoint * hzPerPoint;
    r.widthHz = r.widthPoints * hzPerPoint;
    return r;
}

// Example: freqPercent 25 with MaxFreq 2000 gives meterHz 500; a flow of 10 then gives flowRatio
// 20 (m3/h)/kHz.
ParamIndicators analyseParams(std::span<const std::uint8_t> frame, std::int32_t clockHz, double previousMaxFreq)
{
    const spectr::ParamValues v = spectr::DecodeParamValues(frame, clockHz, previousMaxFreq);
    ParamIndicators r;
    r.flow = v.Flow;
    r.meterAmplitude = v.Amplitude;
    r.freqPercent = v.FreqPercent;
    r.maxFreq = v.MaxFreq;
    r.meterHz = v.FreqPercent / 100.0 * v.MaxFreq;
    r.flowRatio = r.meterHz > 0 ? v.Flow / (r.meterHz / 1000.0) : 0.0;
    r.serial = v.Serial;
    return r;
}

// Records of other kinds still count as records and take part in the gap estimate.
void WindowAnalysis::addRecord(const spectr::RecordView& record)
{
    const double t = record.Time();
    if (record.Kind() == spectr::kKindSpectrum)
        addSpectrumFrame(t, record.ValidData(), record.DeviceIdBytes());
    else if (record.Kind() == spectr::kKindParams)
        addParamFrame(t, record.ValidData(), record.DeviceIdBytes());
    else
        times_.push_back(t);
}

// The time is kept even when the frame is too short, so such a frame counts as a record but adds
// no spectrum. spectra_[analysed_ + i] pairs with pending_[i], so both pushes must stay together.
// The entry takes the MaxFreq of the latest parameter block, 0 before any.
void WindowAnalysis::addSpectrumFrame(double oleTime, std::span<const std::uint8_t> frame, std::string_view deviceId)
{
    times_.push_back(oleTime);
    deviceId_.assign(deviceId);
    const auto points = spectrumPoints(frame);
    if (!points)
        return;
    spectra_.push_back({oleTime, maxFreq_, {}});
    pending_.push_back(*points);
    if (pending_.size() >= kAnalysisBatch)
        analysePending();
    if (keepSpectra_)
        kept_.push_back(*points);
    if (envelope_) {
        envelopeCount_->inside += envelope_->holds(*points);
        ++envelopeCount_->spectra;
    }
    // The first spectrum starts the bounds and the sum. The sum is 64-bit, so 65535 per point over
    // a long log cannot overflow it.
    if (low_.empty()) {
        low_.assign(points->begin(), points->end());
        high_ = low_;
        sum_.assign(points->begin(), points->end());
    } else {
        for (std::size_t q = 0; q < kPoints; ++q)
            sum_[q] += (*points)[q];
        for (std::size_t q = 0; q < kPoints; ++q) {
            low_[q] = std::min(low_[q], (*points)[q]);
            high_[q] = std::max(high_[q], (*points)[q]);
        }
    }
}

// Example: factor 1.5 turns low 200 and high 300 into [133.3, 450].
EnvelopeBounds::EnvelopeBounds(std::span<const std::uint16_t> low, std::span<const std::uint16_t> high, double factor,
                               std::size_t allowed)
    : allowedOutside(allowed)
{
    const std::size_t points = std::min({low.size(), high.size(), static_cast<std::size_t>(kPoints)});
    lo.resize(points);
    hi.resize(points);
    for (std::size_t q = 0; q < points; ++q) {
        lo[q] = low[q] / factor;
        hi[q] = high[q] * factor;
    }
}

// Only the first lo.size() points are checked.
bool EnvelopeBounds::holds(const Spectrum& spectrum) const
{
    std::size_t outside = 0;
    for (std::size_t q = 0; q < lo.size(); ++q)
        if (spectrum[q] < lo[q] || spectrum[q] > hi[q])
            ++outside;
    return outside <= allowedOutside;
}

// Starts the count at zero; only spectra added after this call are counted.
void WindowAnalysis::checkEnvelope(EnvelopeBounds bounds)
{
    envelope_ = std::move(bounds);
    envelopeCount_.emplace();
}

// The device's clock when its ID is known, the default otherwise. The decoded MaxFreq becomes the
// stamp of the spectra that follow.
void WindowAnalysis::addParamFrame(double oleTime, std::span<const std::uint8_t> frame, std::string_view deviceId)
{
    times_.push_back(oleTime);
    deviceId_.assign(deviceId);
    const auto identity = spectr::LookupDevice(deviceId);
    const std::int32_t clock = identity ? identity->ClockFreq : spectr::kDefaultClockFreq;
    const ParamIndicators ind = analyseParams(frame, clock, maxFreq_);
    maxFreq_ = ind.maxFreq;
    params_.push_back({oleTime, ind});
}

// const, but it fills the mutable entries, so finish() and series() can call it. If the thread
// cannot start, the constructor throws before either half has run, so analysing all of them here
// repeats nothing. analysed_ moves only after the work, which keeps the index base right during
// it.
void WindowAnalysis::analysePending() const
{
    const std::size_t n = pending_.size();
    const auto analyse = [this](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            SpectrumEntry& e = spectra_[analysed_ + i];
            e.ind = analyseSpectrum(pending_[i], e.maxFreq);
        }
    };
    bool done = false;
    if (n >= kParallelFrom) {
        // The first half on a thread of its own, the second here; no two touch the same entry.
        try {
            std::thread first(analyse, 0, n / 2);
            analyse(n / 2, n);
            first.join();
            done = true;
        } catch (const std::system_error&) {
            // No thread to be had: all of it here.
        }
    }
    if (!done)
        analyse(0, n);
    analysed_ += n;
    pending_.clear();
}

template <class F>
void WindowAnalysis::forEachValue(F&& put) const
{
    // Every entry has its indicators after this.
    analysePending();
    // Spectra that came before the first parameter block take its MaxFreq.
    double firstMaxFreq = 0;
    // The first block with a positive MaxFreq; spectra stamped 0 (those before any block) use it.
    for (const ParamEntry& e : params_)
        if (e.ind.maxFreq > 0) {
            firstMaxFreq = e.ind.maxFreq;
            break;
        }

    constexpr double kSecondsPerDay = 86400.0;
    for (const SpectrumEntry& e : spectra_) {
        if (!e.ind.valid)
            continue;
        const double mf = e.maxFreq > 0 ? e.maxFreq : firstMaxFreq;
        // Worked out again from mf, because the stored peakHz used the stamp, which may be 0.
        const double hz = e.ind.peakPoint * mf / kPoints;
        put(e.time, Indicator::PeakAmplitude, e.ind.peakAmplitude);
        put(e.time, Indicator::NoiseFloor, e.ind.noiseFloor);
        put(e.time, Indicator::SnrDb, e.ind.snrDb);
        // A spectrum without any other peak says nothing about interference; -99 in a mean would.
        if (e.ind.secondPeakDb > kNoSecondPeakDb)
            put(e.time, Indicator::SecondPeakDb, e.ind.secondPeakDb);
        if (mf > 0) {
            put(e.time, Indicator::PeakHz, hz);
            put(e.time, Indicator::PeakWidthHz, e.ind.widthPoints * mf / kPoints);
        }
        // The meter's own frequency at the spectrum's moment: between the parameter blocks
        // before and after it (at most 10 s apart), or the nearer one within 5 s.
        const auto after = std::lower_bound(params_.begin(), params_.end(), e.time,
                                            [](const ParamEntry& p, double t) { return p.time < t; });
        std::optional<double> meterHz;
        const ParamEntry* before = after == params_.begin() ? nullptr : &*(after - 1);
        const ParamEntry* next = after == params_.end() ? nullptr : &*after;
        const auto near = [&](const ParamEntry* p, double limit) {
            // Times are OLE days, so the difference is turned into seconds; a block without a
            // meter frequency is never near.
            return p && p->ind.meterHz > 0 && std::abs(p->time - e.time) * kSecondsPerDay <= limit;
        };
        // Example: blocks at 0 s (500 Hz) and 4 s (520 Hz), spectrum at 1 s: u = 0.25, giving 505
        // Hz. The later-time test keeps the division off zero.
        if (near(before, 10) && near(next, 10) && next->time > before->time) {
            const double u = (e.time - before->time) / (next->time - before->time);
            meterHz = before->ind.meterHz + u * (next->ind.meterHz - before->ind.meterHz);
        } else if (near(before, 5) && (!near(next, 5) || e.time - before->time <= next->time - e.time)) {
            meterHz = before->ind.meterHz;
        } else if (near(next, 5)) {
            meterHz = next->ind.meterHz;
        }
        if (meterHz && mf > 0)
            put(e.time, Indicator::PeakVsMeter, hz / *meterHz);
    }
    // Each indicator comes from only one of the two loops, so its values are in record order.
    for (const ParamEntry& e : params_) {
        put(e.time, Indicator::Flow, e.ind.flow);
        put(e.time, Indicator::MeterAmplitude, e.ind.meterAmplitude);
        put(e.time, Indicator::MeterFreqPercent, e.ind.freqPercent);
        if (e.ind.meterHz > 0)
            put(e.time, Indicator::FlowRatio, e.ind.flowRatio);
    }
}

WindowResult WindowAnalysis::finishTakingSpectra()
{
    // Moved out before finish(), so finish() copies an empty list; clear() leaves the moved-from
    // vector empty for any spectra kept later.
    std::vector<Spectrum> kept = std::move(kept_);
    kept_.clear();
    WindowResult w = finish();
    w.spectraSeen = std::move(kept);
    return w;
}

void WindowAnalysis::reserve(std::size_t records)
{
    // A recording alternates the two kinds.
    times_.reserve(records);
    // The +1 covers an odd count; pending_ never holds more than a batch.
    spectra_.reserve(records / 2 + 1);
    params_.reserve(records / 2 + 1);
    if (keepSpectra_)
        kept_.reserve(records / 2 + 1);
    pending_.reserve(std::min(records / 2 + 1, kAnalysisBatch));
}

// Only perRecord indicators get statistics here; the window figures are set below and stay n = 0
// when unknown.
WindowResult WindowAnalysis::finish() const
{
    WindowResult w;
    w.records = times_.size();
    w.spectra = spectra_.size();
    w.params = params_.size();
    if (!times_.empty()) {
        w.firstTime = times_.front();
        w.lastTime = times_.back();
    }
    w.deviceId = deviceId_;
    w.maxFreq = maxFreq_;
    if (!params_.empty())
        w.serial = params_.back().ind.serial;
    w.envelopeLow = low_;
    w.envelopeHigh = high_;
    w.spectraSeen = kept_;
    w.spectrumSum = sum_;
    w.envelopeCount = envelopeCount_;

    std::array<std::vector<double>, kIndicatorCount> values;
    forEachValue([&](double, Indicator i, double v) { values[static_cast<std::size_t>(i)].push_back(v); });
    for (std::size_t i = 0; i < kIndicatorCount; ++i)
        if (kInfo[i].perRecord)
            w.stats[i] = statOf(values[i]);

    constexpr double kSecondsPerDay = 86400.0;
    const auto at = [&](Indicator i) -> Stat& { return w.stats[static_cast<std::size_t>(i)]; };
    // The spread of flow needs at least two values.
    if (w[Indicator::Flow].n > 1)
        at(Indicator::FlowSpread) = single(w[Indicator::Flow].spread);

    if (link_) {
        // With live counts, all three shares are set only when requests were made.
        if (link_->requests > 0) {
            const double n = static_cast<double>(link_->requests);
            at(Indicator::NoAnswerShare) = single(static_cast<double>(link_->noAnswer) / n);
            at(Indicator::BadCrcShare) = single(static_cast<double>(link_->badCrc) / n);
            at(Indicator::ExceptionShare) = single(static_cast<double>(link_->exception) / n);
        }
    } else if (times_.size() >= 3) {
        // A log holds only the replies that came: a gap of several usual intervals between two
        // records stands for the requests that went unanswered.
        std::vector<double> gaps;
        gaps.reserve(times_.size() - 1);
        // Example: usual gaps of 2 s and one gap of 7 s: 7 > 3, round(3.5) - 1 = 3 missing; with
        // 100 records the share is 3/103. Gaps all 0 give no share; the CRC and exception shares
        // stay unknown.
        for (std::size_t q = 1; q < times_.size(); ++q)
            gaps.push_back((times_[q] - times_[q - 1]) * kSecondsPerDay);
        std::vector<double> sorted = gaps;
        const double usual = median(sorted);
        if (usual > 0) {
            double missing = 0;
            for (double g : gaps)
                if (g > 1.5 * usual)
                    missing += std::round(g / usual) - 1;
            at(Indicator::NoAnswerShare) = single(missing / (missing + static_cast<double>(times_.size())));
        }
    }
    return w;
}

std::vector<WindowAnalysis::Point> WindowAnalysis::series(Indicator indicator) const
{
    std::vector<Point> out;
    // A window figure has no per-record values, so it gives an empty series.
    if (!indicatorInfo(indicator).perRecord)
        return out;
    forEachValue([&](double time, Indicator i, double v) {
        if (i == indicator)
            out.push_back({time, v});
    });
    return out;
}

} // namespace diag
