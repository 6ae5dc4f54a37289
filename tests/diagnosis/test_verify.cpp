// Verification of a window against a baseline and the absolute limits: limits, pass/fail per
// indicator and the NE 107 category, on windows whose figures are set by hand.

#include "diagnosis/Verify.h"
#include "Frames.h"

#include <gtest/gtest.h>

#include <algorithm>

using diag::Indicator;
using diag::Ne107;

namespace {

diag::Stat stat(double mean, double spread = 0, std::size_t n = 100)
{
    diag::Stat s;
    s.n = n;
    s.mean = mean;
    s.spread = spread;
    return s;
}

// A window that passes a baseline of the same figures: enough records, a clean signal.
diag::WindowResult healthyWindow()
{
    diag::WindowResult w;
    w.records = 300;
    w.spectra = 150;
    w.params = 150;
    auto set = [&](Indicator i, diag::Stat s) { w.stats[static_cast<std::size_t>(i)] = s; };
    set(Indicator::PeakAmplitude, stat(16000, 2000));
    set(Indicator::NoiseFloor, stat(300, 40));
    set(Indicator::SnrDb, stat(34, 1.5));
    set(Indicator::PeakWidthHz, stat(23, 1));
    set(Indicator::SecondPeakDb, stat(-33, 2));
    set(Indicator::PeakVsMeter, stat(1.0, 0.01));
    set(Indicator::FlowRatio, stat(22.22, 0.03));
    set(Indicator::MeterAmplitude, stat(16000, 2000));
    set(Indicator::PeakHz, stat(900, 200));
    set(Indicator::NoAnswerShare, stat(0, 0, 1));
    return w;
}

diag::WindowResult with(diag::WindowResult w, Indicator i, double mean)
{
    w.stats[static_cast<std::size_t>(i)].mean = mean;
    return w;
}

struct Case {
    const char* name;
    diag::WindowResult window;
    bool withBaseline;
    std::vector<Indicator> failed;
    Ne107 category;
};

std::vector<Case> cases()
{
    const diag::WindowResult h = healthyWindow();
    return {
        {"SameFiguresPass", h, true, {}, Ne107::Good},
        // With k = 3 and no block spreads, limits mean +- 3 spread: amplitude 16000 +- 6000, so 10001 passes and 9999 fails.
        {"AmplitudeJustInside", with(h, Indicator::PeakAmplitude, 10001), true, {}, Ne107::Good},
        {"AmplitudeJustOutside", with(h, Indicator::PeakAmplitude, 9999), true, {Indicator::PeakAmplitude},
         Ne107::MaintenanceRequired},
        // One-sided: a lower floor, a narrower peak, a better SNR are no faults.
        {"LowerFloorIsNoFault", with(with(with(h, Indicator::NoiseFloor, 100), Indicator::PeakWidthHz, 10),
                                     Indicator::SnrDb, 45),
         true, {}, Ne107::Good},
        // 300 + 3 x 40 = 420.
        {"FloorTooHigh", with(h, Indicator::NoiseFloor, 421), true, {Indicator::NoiseFloor}, Ne107::MaintenanceRequired},
        // Flow against frequency 22.22 +- 0.09: out of limits, which outranks maintenance.
        {"FlowRatioOff", with(with(h, Indicator::FlowRatio, 22.32), Indicator::PeakAmplitude, 5000), true,
         {Indicator::PeakAmplitude, Indicator::FlowRatio}, Ne107::OutOfLimits},
        // The peak's frequency follows the flow: it is reported, never judged.
        {"PeakFrequencyIsNotJudged", with(h, Indicator::PeakHz, 200), true, {}, Ne107::Good},
        // Without a baseline only the absolute limits: SNR >= 10 dB, second peak <= -10 dB,
        // peak against the meter within 0.9..1.1, no answer <= 5 %.
        {"AbsoluteOnlyPass", with(h, Indicator::PeakAmplitude, 100), false, {}, Ne107::Good},
        {"AbsoluteSnr", with(h, Indicator::SnrDb, 9.9), false, {Indicator::SnrDb}, Ne107::MaintenanceRequired},
        {"AbsoluteSecondPeak", with(h, Indicator::SecondPeakDb, -9), false, {Indicator::SecondPeakDb},
         Ne107::MaintenanceRequired},
        {"AbsolutePeakVsMeter", with(h, Indicator::PeakVsMeter, 1.12), false, {Indicator::PeakVsMeter},
         Ne107::OutOfLimits},
        {"SomeUnanswered", with(h, Indicator::NoAnswerShare, 0.06), false, {Indicator::NoAnswerShare},
         Ne107::MaintenanceRequired},
        // Beyond use: half the requests unanswered, or a peak under 6 dB: failure.
        {"MostlyUnanswered", with(h, Indicator::NoAnswerShare, 0.5), false, {Indicator::NoAnswerShare}, Ne107::Failure},
        {"NoPeak", with(h, Indicator::SnrDb, 5), true, {Indicator::SnrDb}, Ne107::Failure},
    };
}

class Verification : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(Verification, FailsTheRightIndicatorsWithTheRightCategory)
{
    const Case& c = GetParam();
    const diag::Baseline baseline = diag::baselineFrom(healthyWindow());
    const diag::Verdict v = diag::verify(c.window, c.withBaseline ? &baseline : nullptr, {.k = 3});
    EXPECT_EQ(v.failed(), c.failed);
    EXPECT_EQ(v.category, c.category) << v.reason;
    EXPECT_EQ(v.pass, c.category == Ne107::Good);
}

INSTANTIATE_TEST_SUITE_P(Table, Verification, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Verification, TooFewRecordsIsAFunctionCheck)
{
    diag::WindowResult w = healthyWindow();
    w.spectra = 9;
    const diag::Baseline baseline = diag::baselineFrom(healthyWindow());
    const diag::Verdict v = diag::verify(w, &baseline);
    EXPECT_FALSE(v.pass);
    EXPECT_EQ(v.category, Ne107::FunctionCheck);
    EXPECT_EQ(diag::ne107Letter(v.category), "C");
}

TEST(Verification, LimitsAreReportedBesideTheValue)
{
    const diag::Baseline baseline = diag::baselineFrom(healthyWindow());
    const diag::Verdict v = diag::verify(healthyWindow(), &baseline, {.k = 2});
    const auto snr = std::find_if(v.checks.begin(), v.checks.end(),
                                  [](const diag::Check& c) { return c.indicator == Indicator::SnrDb; });
    ASSERT_NE(snr, v.checks.end());
    ASSERT_TRUE(snr->low);
    EXPECT_DOUBLE_EQ(*snr->low, 31.0); // 34 - 2 x 1.5, above the absolute 10 dB
    EXPECT_FALSE(snr->high);
    EXPECT_TRUE(snr->fromBaseline);
    // A spread of 0 still leaves a band of 0.2 % of the mean.
    diag::WindowResult flat = healthyWindow();
    flat.stats[static_cast<std::size_t>(Indicator::FlowRatio)] = stat(20.0, 0);
    const diag::Baseline flatBase = diag::baselineFrom(flat);
    const auto f = diag::verify(with(flat, Indicator::FlowRatio, 20.03), &flatBase);
    EXPECT_TRUE(f.pass) << f.reason;
    EXPECT_FALSE(diag::verify(with(flat, Indicator::FlowRatio, 20.05), &flatBase).pass);
}

TEST(Verification, TheMeanOfAWindowIsJudgedByHowMuchBlockMeansWander)
{
    // Baseline amplitude 16000, a single value spreads 2000, the mean of 30 values 100. A window
    // of 120 values: 100 x sqrt(30 / 120) = 50, so k = 4 gives 16000 +- 200.
    diag::WindowResult base = healthyWindow();
    diag::Stat& amp = base.stats[static_cast<std::size_t>(Indicator::PeakAmplitude)];
    amp.blockSpread = 100;
    amp.blockSize = 30;
    const diag::Baseline baseline = diag::baselineFrom(base);
    diag::WindowResult w = healthyWindow();
    w.stats[static_cast<std::size_t>(Indicator::PeakAmplitude)] = stat(16199, 2000, 120);
    EXPECT_TRUE(diag::verify(w, &baseline).pass);
    w.stats[static_cast<std::size_t>(Indicator::PeakAmplitude)].mean = 16201;
    EXPECT_EQ(diag::verify(w, &baseline).failed(), std::vector<Indicator>{Indicator::PeakAmplitude});
    // Three values: 4 x 100 x sqrt(10) = 1265 a side, below the 4 x 2000 of single values.
    w.stats[static_cast<std::size_t>(Indicator::PeakAmplitude)] = stat(17200, 0, 3);
    EXPECT_TRUE(diag::verify(w, &baseline).pass);
    w.stats[static_cast<std::size_t>(Indicator::PeakAmplitude)] = stat(17300, 0, 3);
    EXPECT_FALSE(diag::verify(w, &baseline).pass);
}

TEST(Verification, EnvelopeShare)
{
    // Envelope 100..200 on every point; factor 2 admits 50..400. Of four spectra, one has 6
    // points (more than 2 % of 255) at 500: 3 of 4 inside, below the 90 % asked.
    diag::WindowResult w = healthyWindow();
    w.envelopeLow.assign(diag::kPoints, 100);
    w.envelopeHigh.assign(diag::kPoints, 200);
    const diag::Baseline baseline = diag::baselineFrom(w);
    diag::Spectrum in;
    in.fill(150);
    diag::Spectrum edge = in;
    std::fill(edge.begin(), edge.begin() + 5, 500); // 5 points out: still inside
    diag::Spectrum out = in;
    std::fill(out.begin(), out.begin() + 6, 500);
    w.spectraSeen = {in, in, edge, out};
    const diag::Verdict v = diag::verify(w, &baseline);
    ASSERT_TRUE(v.envelopeShare);
    EXPECT_DOUBLE_EQ(*v.envelopeShare, 0.75);
    EXPECT_FALSE(v.envelopePass);
    EXPECT_EQ(v.category, Ne107::MaintenanceRequired);
    w.spectraSeen = {in, in, edge};
    EXPECT_TRUE(diag::verify(w, &baseline).pass);
}

// The envelope checked while the spectra come (vy2 verify, which keeps none) gives the share
// the kept spectra give, at the bounds too; and the sum of the spectra is theirs.
TEST(Verification, EnvelopeCheckedAsTheSpectraComeEqualsTheKeptOnes)
{
    diag::Baseline baseline;
    baseline.envelopeLow.assign(diag::kPoints, 100);
    baseline.envelopeHigh.assign(diag::kPoints, 201); // factor 2: 50 .. 402 admitted
    diag::Spectrum in;
    in.fill(150);
    const auto with = [&](std::uint16_t value, int count) {
        diag::Spectrum s = in;
        std::fill(s.begin(), s.begin() + count, value);
        return s;
    };
    struct Case {
        const char* name;
        std::vector<diag::Spectrum> spectra;
        double share;
    };
    const Case cases[] = {
        {"inside", {in, in}, 1.0},
        {"5 points out is inside", {with(403, 5), with(49, 5), in}, 1.0},
        {"6 points out is not", {with(403, 6), with(49, 6), in, in}, 0.5},
        {"on the bounds is inside", {with(402, 200), with(50, 200)}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diag::WindowAnalysis kept, counted;
        kept.keepSpectra(true);
        diag::checkEnvelopeOf(counted, baseline);
        std::vector<std::uint64_t> sum(diag::kPoints, 0);
        for (std::size_t i = 0; i < c.spectra.size(); ++i) {
            const auto frame = diagtest::spectrumFrame(c.spectra[i]);
            kept.addSpectrumFrame(46000 + i / 86400.0, frame, "V03");
            counted.addSpectrumFrame(46000 + i / 86400.0, frame, "V03");
            for (std::size_t q = 0; q < sum.size(); ++q)
                sum[q] += c.spectra[i][q];
        }
        const diag::WindowResult k = kept.finish(), n = counted.finish();
        EXPECT_TRUE(n.spectraSeen.empty());
        ASSERT_TRUE(n.envelopeCount);
        EXPECT_EQ(n.envelopeCount->spectra, c.spectra.size());
        const auto fromKept = diag::verify(k, &baseline).envelopeShare;
        const auto fromCount = diag::verify(n, &baseline).envelopeShare;
        ASSERT_TRUE(fromKept && fromCount);
        EXPECT_DOUBLE_EQ(*fromKept, c.share);
        EXPECT_EQ(*fromCount, *fromKept);
        EXPECT_EQ(n.spectrumSum, sum);
    }
}

// The limits of one record (for a trend): the baseline's mean +- k x the spread of single values,
// not of a window's mean, narrowed by the absolute limits.
TEST(RecordLimits, SingleValueSpreadNarrowedByTheAbsoluteLimits)
{
    diag::Baseline b;
    auto set = [&](Indicator i, double mean, double spread, double blockSpread) {
        diag::Stat s = stat(mean, spread, 900);
        s.blockSpread = blockSpread;
        s.blockSize = diag::kBlockSize;
        b.stats[static_cast<std::size_t>(i)] = s;
    };
    set(Indicator::SnrDb, 30, 2, 0.1);          // a window's mean would be held far closer
    set(Indicator::PeakVsMeter, 1.0, 0.05, 0.01); // 4 x 0.05 reaches past the absolute 0.9-1.1
    set(Indicator::SecondPeakDb, -30, 6, 1);    // -6 dB above: the absolute -10 dB wins
    set(Indicator::Flow, 20, 1, 0.1);           // reported, never judged

    const struct {
        Indicator indicator;
        const diag::Baseline* baseline;
        std::optional<double> low, high;
        bool judged;
    } cases[] = {
        {Indicator::SnrDb, &b, 22.0, std::nullopt, true},
        {Indicator::PeakVsMeter, &b, 0.9, 1.1, true},
        {Indicator::SecondPeakDb, &b, std::nullopt, -10.0, true},
        {Indicator::Flow, &b, std::nullopt, std::nullopt, false},
        {Indicator::SnrDb, nullptr, 10.0, std::nullopt, true},        // absolute only
        {Indicator::PeakAmplitude, nullptr, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(diag::indicatorInfo(c.indicator).name));
        const diag::RecordLimits r = diag::recordLimits(c.indicator, c.baseline);
        EXPECT_EQ(r.judged, c.judged);
        ASSERT_EQ(r.low.has_value(), c.low.has_value());
        ASSERT_EQ(r.high.has_value(), c.high.has_value());
        if (c.low) {
            EXPECT_NEAR(*r.low, *c.low, 1e-9);
        }
        if (c.high) {
            EXPECT_NEAR(*r.high, *c.high, 1e-9);
        }
    }
}
