// The indicators against the simulated meter's known faults: a baseline from a healthy half
// hour, then five-minute windows of faulted and healthy meters (other seeds) verified against it.
// Everything runs on the meter's own clock, so a simulated day takes seconds.

#include "diagnosis/Verify.h"
#include "SimRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using diag::Indicator;
using diagtest::windowOf;

namespace {

constexpr double kWindowSeconds = 300;
constexpr int kRuns = 20;

sim::FlowMeterConfig meterConfig(std::uint32_t seed, const std::vector<std::string>& faults = {})
{
    sim::FlowMeterConfig c;
    c.variant = sim::Variant::V03;
    c.seed = seed;
    for (const std::string& text : faults) {
        std::string error;
        const auto f = sim::parseSignalFault(text, error);
        EXPECT_TRUE(f) << error;
        if (f)
            c.scenario.faults.push_back(*f);
    }
    return c;
}

const diag::Baseline& baseline()
{
    static const diag::Baseline b = diag::baselineFrom(windowOf(meterConfig(999), 0, 1800, true));
    return b;
}

bool names(const diag::Verdict& v, Indicator i)
{
    const auto f = v.failed();
    return std::find(f.begin(), f.end(), i) != f.end();
}

struct FaultCase {
    const char* name;
    const char* fault;
    Indicator expected;
};

// The table of the detection goal: peak shift >= 3 %, SNR -10 dB, amplitude -50 %, an
// interfering peak at -20 dB of the main one, flow and frequency 5 % apart; and a broader peak.
const FaultCase kFaults[] = {
    {"PeakShiftUp3", "shift 3", Indicator::PeakVsMeter},
    {"PeakShiftDown3", "shift -3", Indicator::PeakVsMeter},
    {"Snr10dBLower", "noise 10", Indicator::SnrDb},
    {"AmplitudeHalved", "amplitude -50", Indicator::PeakAmplitude},
    {"InterfererAt1500Hz", "interferer -20 at=1500", Indicator::SecondPeakDb},
    {"InterfererAt300Hz", "interferer -20 at=300", Indicator::SecondPeakDb},
    {"FlowDisagrees5", "disagree 5", Indicator::FlowRatio},
    {"FlowDisagreesMinus5", "disagree -5", Indicator::FlowRatio},
    {"PeakTwiceAsBroad", "broaden 2", Indicator::PeakWidthHz},
};

class Detection : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(Detection, FaultedRunsFailAndNameTheIndicator)
{
    const FaultCase& c = GetParam();
    int named = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto w = windowOf(meterConfig(static_cast<std::uint32_t>(100 + run), {c.fault}), 0, kWindowSeconds);
        const diag::Verdict v = diag::verify(w, &baseline());
        if (!v.pass && names(v, c.expected))
            ++named;
        else if (run == 0)
            for (const diag::Check& ch : v.checks)
                if (ch.indicator == c.expected)
                    std::printf("seed 100 missed: %s %g, limits %g..%g, baseline spread %g\n",
                                std::string(diag::indicatorInfo(ch.indicator).name).c_str(), ch.value,
                                ch.low.value_or(-1e300), ch.high.value_or(1e300), baseline()[ch.indicator].spread);
    }
    std::printf("%s: %d of %d faulted runs failed naming %s\n", c.name, named, kRuns,
                std::string(diag::indicatorInfo(c.expected).name).c_str());
    EXPECT_GE(named, kRuns * 95 / 100);
}

INSTANTIATE_TEST_SUITE_P(Table, Detection, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Detection, HealthyRunsPass)
{
    for (int run = 0; run < kRuns; ++run) {
        const auto w = windowOf(meterConfig(static_cast<std::uint32_t>(100 + run)), 0, kWindowSeconds, true);
        const diag::Verdict v = diag::verify(w, &baseline());
        EXPECT_TRUE(v.pass) << "seed " << 100 + run << ": " << v.reason;
    }
}

TEST(Detection, AFaultFromATimeOnShowsInTheWindowsAfterIt)
{
    // Noise up 10 dB from the 10th minute, reached over 2 minutes: the first window passes,
    // the one after the ramp fails on the SNR.
    sim::FlowMeter meter(meterConfig(7, {"noise 10 from=10m ramp=120"}));
    std::vector<diag::Verdict> verdicts;
    for (int window = 0; window < 4; ++window) {
        diag::WindowAnalysis w;
        diagtest::runMeter(meter, window * kWindowSeconds, kWindowSeconds,
                           [&](double t, const auto& f, int kind) { diagtest::feed(w, t, f, kind); });
        verdicts.push_back(diag::verify(w.finish(), &baseline()));
    }
    EXPECT_TRUE(verdicts[0].pass) << verdicts[0].reason;
    EXPECT_TRUE(verdicts[1].pass) << verdicts[1].reason;
    EXPECT_FALSE(verdicts[3].pass);
    EXPECT_TRUE(names(verdicts[3], Indicator::SnrDb));
}

TEST(FalseAlarms, AHealthyDayInFiveMinuteWindows)
{
    // 24 h of a healthy meter (the virtual clock: 86 400 records), 288 windows.
    sim::FlowMeter meter(meterConfig(4242));
    int failing = 0, windows = 0;
    for (double from = 0; from < 86400; from += kWindowSeconds, ++windows) {
        diag::WindowAnalysis w;
        w.keepSpectra(true);
        diagtest::runMeter(meter, from, kWindowSeconds,
                           [&](double t, const auto& f, int kind) { diagtest::feed(w, t, f, kind); });
        const diag::Verdict v = diag::verify(w.finish(), &baseline());
        if (!v.pass) {
            ++failing;
            std::printf("window from %.0f s: %s\n", from, v.reason.c_str());
        }
    }
    std::printf("%d of %d healthy windows failed\n", failing, windows);
    EXPECT_EQ(windows, 288);
    EXPECT_LE(failing, 1);
}
