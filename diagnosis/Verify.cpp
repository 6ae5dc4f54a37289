#include "diagnosis/Verify.h"

#include <algorithm>
#include <cmath>

namespace diag {

namespace {

enum class Side { Both, LowFails, HighFails };

struct Rule {
    Indicator indicator;
    Side side;
    bool baseline; // judged against the baseline when there is one
    std::optional<double> absLow, absHigh;
    Ne107 category;
};

// Peak frequency, flow and frequency percent follow the process, not the meter's health: they
// are reported, not judged. So is the flow spread.
const Rule kRules[] = {
    {Indicator::PeakAmplitude, Side::Both, true, std::nullopt, std::nullopt, Ne107::MaintenanceRequired},
    {Indicator::NoiseFloor, Side::HighFails, true, std::nullopt, std::nullopt, Ne107::MaintenanceRequired},
    {Indicator::SnrDb, Side::LowFails, true, 10.0, std::nullopt, Ne107::MaintenanceRequired},
    {Indicator::PeakWidthHz, Side::HighFails, true, std::nullopt, std::nullopt, Ne107::MaintenanceRequired},
    {Indicator::SecondPeakDb, Side::HighFails, true, std::nullopt, -10.0, Ne107::MaintenanceRequired},
    {Indicator::PeakVsMeter, Side::Both, true, 0.9, 1.1, Ne107::OutOfLimits},
    {Indicator::FlowRatio, Side::Both, true, std::nullopt, std::nullopt, Ne107::OutOfLimits},
    {Indicator::MeterAmplitude, Side::Both, true, std::nullopt, std::nullopt, Ne107::MaintenanceRequired},
    {Indicator::NoAnswerShare, Side::HighFails, false, std::nullopt, 0.05, Ne107::MaintenanceRequired},
    {Indicator::BadCrcShare, Side::HighFails, false, std::nullopt, 0.01, Ne107::MaintenanceRequired},
    {Indicator::ExceptionShare, Side::HighFails, false, std::nullopt, 0.01, Ne107::MaintenanceRequired},
};

// Beyond these the meter does not measure at all.
constexpr double kFailureNoAnswerShare = 0.5;
constexpr double kFailureSnrDb = 6.0;

// The smallest half width of a baseline limit, against a spread of 0 (a constant value).
constexpr double kMinRelativeHalfWidth = 0.002;

// How far the mean of `n` values may wander on a healthy meter: the baseline's block spread,
// scaled from its block size to n as for independent blocks, never more than the spread of a
// single value. Without blocks (a short baseline) the spread of a single value.
double windowSpread(const Stat& b, std::size_t n)
{
    if (b.blockSize == 0 || b.blockSpread <= 0 || n == 0)
        return b.spread;
    return std::min(b.spread, b.blockSpread * std::sqrt(static_cast<double>(b.blockSize) / static_cast<double>(n)));
}

int severity(Ne107 c) { return static_cast<int>(c); } // lower is more severe

// The limits of `rule` for the mean of n values (n = 0: for one value, by the spread of single
// values): the absolute ones, narrowed by the baseline's band when there is one. True when the
// baseline took part.
bool limitsOf(const Rule& rule, const Baseline* baseline, std::size_t n, const VerifyOptions& o,
              std::optional<double>& low, std::optional<double>& high)
{
    low = rule.absLow;
    high = rule.absHigh;
    if (!baseline || !rule.baseline || (*baseline)[rule.indicator].n == 0)
        return false;
    const Stat& b = (*baseline)[rule.indicator];
    const double spread = n == 0 ? b.spread : windowSpread(b, n);
    const double half = std::max(o.k * spread, kMinRelativeHalfWidth * std::abs(b.mean));
    if (rule.side != Side::HighFails)
        low = low ? std::max(*low, b.mean - half) : b.mean - half;
    if (rule.side != Side::LowFails)
        high = high ? std::min(*high, b.mean + half) : b.mean + half;
    return true;
}

} // namespace

std::string_view ne107Letter(Ne107 c)
{
    switch (c) {
    case Ne107::Failure: return "F";
    case Ne107::FunctionCheck: return "C";
    case Ne107::OutOfLimits: return "S";
    case Ne107::MaintenanceRequired: return "M";
    case Ne107::Good: return "OK";
    }
    return "?";
}

std::string_view ne107Name(Ne107 c)
{
    switch (c) {
    case Ne107::Failure: return "failure";
    case Ne107::FunctionCheck: return "function check";
    case Ne107::OutOfLimits: return "out of limits";
    case Ne107::MaintenanceRequired: return "maintenance required";
    case Ne107::Good: return "good";
    }
    return "?";
}

Baseline baselineFrom(const WindowResult& w)
{
    Baseline b;
    b.deviceId = w.deviceId;
    b.serial = w.serial;
    b.records = w.records;
    b.firstTime = w.firstTime;
    b.lastTime = w.lastTime;
    b.stats = w.stats;
    b.envelopeLow = w.envelopeLow;
    b.envelopeHigh = w.envelopeHigh;
    return b;
}

std::vector<Indicator> Verdict::failed() const
{
    std::vector<Indicator> out;
    for (const Check& c : checks)
        if (!c.pass)
            out.push_back(c.indicator);
    return out;
}

RecordLimits recordLimits(Indicator indicator, const Baseline* baseline, const VerifyOptions& o)
{
    RecordLimits r;
    for (const Rule& rule : kRules)
        if (rule.indicator == indicator) {
            r.fromBaseline = limitsOf(rule, baseline, 0, o, r.low, r.high);
            r.judged = r.low || r.high;
        }
    return r;
}

namespace {

// The baseline's envelope as verification widens it; nothing when the baseline has none.
std::optional<EnvelopeBounds> envelopeOf(const Baseline& baseline, const VerifyOptions& o)
{
    if (baseline.envelopeLow.empty() || baseline.envelopeLow.size() != baseline.envelopeHigh.size())
        return std::nullopt;
    const std::size_t points = std::min<std::size_t>(baseline.envelopeLow.size(), kPoints);
    // A spectrum counts as inside when no more than 2 % of its points leave the envelope.
    return EnvelopeBounds(baseline.envelopeLow, baseline.envelopeHigh, o.envelopeFactor, points / 50);
}

} // namespace

void checkEnvelopeOf(WindowAnalysis& analysis, const Baseline& baseline, const VerifyOptions& o)
{
    if (auto bounds = envelopeOf(baseline, o))
        analysis.checkEnvelope(std::move(*bounds));
}

Verdict verify(const WindowResult& w, const Baseline* baseline, const VerifyOptions& o)
{
    Verdict v;
    for (const Rule& rule : kRules) {
        const Stat& s = w[rule.indicator];
        if (s.n == 0)
            continue;
        Check c;
        c.indicator = rule.indicator;
        c.value = s.mean;
        c.categoryIfFailed = rule.category;
        std::optional<double> low, high;
        c.fromBaseline = limitsOf(rule, baseline, s.n, o, low, high);
        if (!low && !high)
            continue;
        c.low = low;
        c.high = high;
        c.pass = !(low && c.value < *low) && !(high && c.value > *high) && std::isfinite(c.value);
        v.checks.push_back(c);
    }

    const std::optional<EnvelopeBounds> envelope = baseline ? envelopeOf(*baseline, o) : std::nullopt;
    if (envelope && !w.spectraSeen.empty()) {
        std::size_t inside = 0;
        for (const Spectrum& s : w.spectraSeen)
            inside += envelope->holds(s);
        v.envelopeShare = static_cast<double>(inside) / static_cast<double>(w.spectraSeen.size());
        v.envelopePass = *v.envelopeShare >= o.envelopeShareMin;
    } else if (baseline && w.envelopeCount && w.envelopeCount->spectra > 0) {
        // Checked while the records came, against this baseline's envelope (the caller's word).
        v.envelopeShare =
            static_cast<double>(w.envelopeCount->inside) / static_cast<double>(w.envelopeCount->spectra);
        v.envelopePass = *v.envelopeShare >= o.envelopeShareMin;
    }

    // The category: the most severe of the failed checks, unless the window cannot be judged
    // or shows a meter that does not measure.
    v.category = Ne107::Good;
    for (const Check& c : v.checks)
        if (!c.pass && severity(c.categoryIfFailed) < severity(v.category)) {
            v.category = c.categoryIfFailed;
            v.reason = std::string(indicatorInfo(c.indicator).name) + " outside its limits";
        }
    if (!v.envelopePass && severity(Ne107::MaintenanceRequired) < severity(v.category)) {
        v.category = Ne107::MaintenanceRequired;
        v.reason = "spectra outside the baseline's envelope";
    }
    const Stat& noAnswer = w[Indicator::NoAnswerShare];
    const Stat& snr = w[Indicator::SnrDb];
    if (w.spectra < o.minSpectra || w.params < o.minParams) {
        v.category = Ne107::FunctionCheck;
        v.reason = "too few records to judge (" + std::to_string(w.spectra) + " spectra, " + std::to_string(w.params)
                   + " parameter blocks)";
    }
    if ((noAnswer.n > 0 && noAnswer.mean >= kFailureNoAnswerShare) || (snr.n > 0 && snr.mean < kFailureSnrDb)) {
        v.category = Ne107::Failure;
        v.reason = noAnswer.n > 0 && noAnswer.mean >= kFailureNoAnswerShare ? "the meter answers less than half the requests"
                                                                              : "no peak stands out of the noise";
    }
    v.pass = v.category == Ne107::Good;
    if (v.pass)
        v.reason = "all indicators within their limits";
    return v;
}

} // namespace diag
