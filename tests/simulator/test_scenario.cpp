// Signal faults of the simulated meter: how a fault is written, and what each does to the
// registers, against the same meter (same seed, same moment) without it.

#include "simulator/FlowMeter.h"
#include "simulator/Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using sim::FlowMeter;
using sim::FlowMeterConfig;
using sim::SignalFaultKind;

namespace {

// One expected parse: kind, amount, at= in Hz, and from= and ramp= in seconds after their unit
// suffixes.
struct ParseCase {
    const char* text;
    SignalFaultKind kind;
    double amount, atHz, from, ramp;
};

const ParseCase kGood[] = {
    {"shift 3", SignalFaultKind::Shift, 3, 0, 0, 0},
    {"shift,-3,from=60,ramp=120", SignalFaultKind::Shift, -3, 0, 60, 120},
    {"noise 10 from=1.5m", SignalFaultKind::Noise, 10, 0, 90, 0},
    {"interferer -20 at=1500 from=2h ramp=30s", SignalFaultKind::Interferer, -20, 1500, 7200, 30},
    {"  amplitude\t-50  ", SignalFaultKind::Amplitude, -50, 0, 0, 0},
    {"broaden 2.5", SignalFaultKind::Broaden, 2.5, 0, 0, 0},
    {"disagree 5", SignalFaultKind::Disagree, 5, 0, 0, 0},
};

} // namespace

TEST(SignalFaultText, GoodFaults)
{
    for (const ParseCase& c : kGood) {
        std::string error;
        // An empty result means the text was rejected, with the reason in error.
        const auto f = sim::parseSignalFault(c.text, error);
        ASSERT_TRUE(f) << c.text << ": " << error;
        EXPECT_EQ(f->kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(f->amount, c.amount) << c.text;
        EXPECT_DOUBLE_EQ(f->atHz, c.atHz) << c.text;
        EXPECT_DOUBLE_EQ(f->fromSeconds, c.from) << c.text;
        EXPECT_DOUBLE_EQ(f->rampSeconds, c.ramp) << c.text;
    }
}

TEST(SignalFaultText, BadFaultsSayWhy)
{
    // Each pair is bad text and a piece its error must contain: no amount, an unknown name, a unit
    // on the amount, shift 60 out of range, a non-finite amount, zero broaden, interferer without
    // or with a zero at=, at= on a fault without one, and from/ramp negative, malformed or
    // valueless.
    const std::pair<const char*, const char*> bad[] = {
        {"", "a fault is"},
        {"shift", "a fault is"},
        {"wobble 3", "unknown fault 'wobble'"},
        {"shift 3%", "amount of shift"},
        {"shift 60", "amount of shift"},
        {"noise nan", "amount of noise"},
        {"broaden 0", "amount of broaden"},
        {"interferer -20", "at=HZ"},
        {"interferer -20 at=0", "at= needs"},
        {"shift 3 at=100", "unknown setting 'at=100'"},
        {"shift 3 from=-1", "from= needs"},
        {"shift 3 ramp=5x", "ramp= needs"},
        {"shift 3 from", "from= needs"},
    };
    for (const auto& [text, why] : bad) {
        std::string error;
        EXPECT_FALSE(sim::parseSignalFault(text, error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << text << " -> " << error;
    }
}

TEST(SignalFaultText, ScenarioFileNamesTheBadLine)
{
    std::string error;
    // Comment, blank line, CRLF ending and indented comment are all skipped; only the two fault
    // lines count.
    const auto s = sim::parseScenario("# a drifting meter\n\nshift 3 from=60 ramp=600\r\n  # noise later\nnoise 6 from=10m\n",
                                      error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->faults.size(), 2u);
    EXPECT_EQ(s->faults[1].kind, SignalFaultKind::Noise);
    EXPECT_FALSE(sim::parseScenario("shift 3\nnoise\n", error));
    // The error starts with the failing line's number, 2 for the bare noise.
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    // Empty text gives a scenario with no faults, not an error.
    EXPECT_TRUE(sim::parseScenario("", error)->empty());
}

TEST(SignalFaultText, RampGrowsToTheFullAmount)
{
    std::string error;
    const auto f = sim::parseSignalFault("disagree 10 from=100 ramp=50", error);
    ASSERT_TRUE(f);
    sim::Scenario s{{*f}};
    // Just before from=100 the factor is 1.0; halfway through the 50 s ramp it is 1.05, at its end
    // 1.10, and it stays there.
    EXPECT_DOUBLE_EQ(sim::effectAt(s, 99.9).flowFactor, 1.0);
    EXPECT_DOUBLE_EQ(sim::effectAt(s, 125).flowFactor, 1.05);
    EXPECT_DOUBLE_EQ(sim::effectAt(s, 150).flowFactor, 1.10);
    EXPECT_DOUBLE_EQ(sim::effectAt(s, 1e6).flowFactor, 1.10);
}

namespace {

// Seed 77 for every meter here, so a faulted and a healthy meter differ only by the fault; empty
// text adds none.
FlowMeterConfig withFault(const char* text)
{
    FlowMeterConfig c;
    c.seed = 77;
    if (*text) {
        std::string error;
        c.scenario.faults.push_back(*sim::parseSignalFault(text, error));
    }
    return c;
}

std::vector<std::uint16_t> spectrumAt(const char* fault, double t)
{
    // A fresh meter per read, so each read is its meter's first and two reads at the same t differ
    // only by the fault.
    FlowMeter m(withFault(fault));
    return *m.inputRegisters(FlowMeter::kSpectrumStart, FlowMeter::kSpectrumCount, t);
}

std::vector<std::uint16_t> paramsAt(const char* fault, double t)
{
    FlowMeter m(withFault(fault));
    return *m.inputRegisters(FlowMeter::kParamStart, FlowMeter::kParamCount, t);
}

std::size_t topPoint(const std::vector<std::uint16_t>& s)
{
    // Index of the highest value, leaving out the first and last entries, counted from the start
    // of s.
    return static_cast<std::size_t>(std::max_element(s.begin() + 1, s.end() - 1) - s.begin());
}

// R85 is the whole part, R84 the fraction in 65536ths.
double flowOf(const std::vector<std::uint16_t>& p) { return p[85] + p[84] / 65536.0; }

} // namespace

TEST(SignalFaults, EachChangesWhatItSays)
{
    const double t = 33;
    const auto healthy = spectrumAt("", t);
    const auto healthyParams = paramsAt("", t);
    const std::size_t top = topPoint(healthy);
    // peakPoint is the model's own peak position, which the highest spectrum point must match
    // within 1.
    const double expectedPoint = FlowMeter(withFault("")).reading(t).peakPoint;
    ASSERT_NEAR(static_cast<double>(top), expectedPoint, 1.0);

    // Shift: the peak moves 10 %, the meter's frequency (R87) and flow stay.
    const auto shifted = spectrumAt("shift 10", t);
    // shift 10 moves the peak by 10 %, e.g. point 100 to 110.
    EXPECT_NEAR(static_cast<double>(topPoint(shifted)), expectedPoint * 1.1, 1.0);
    EXPECT_EQ(paramsAt("shift 10", t), healthyParams);

    // Amplitude: the peak and R88 halve (the grain of a seed stays the same).
    const auto lower = spectrumAt("amplitude -50", t);
    EXPECT_NEAR(lower[top], healthy[top] / 2.0, healthy[top] * 0.03);
    // R88 must halve to within one count.
    EXPECT_NEAR(paramsAt("amplitude -50", t)[88], healthyParams[88] / 2.0, 1.0);

    // Noise +20 dB: the floor, most of a typical point, is ten times as high; the peak's tails,
    // the rest of it, stay.
    const auto median = [](std::vector<std::uint16_t> v) {
        // v is a copy; after nth_element, index 128 of the 257 points is the median.
        std::nth_element(v.begin(), v.begin() + 128, v.end());
        return static_cast<double>(v[128]);
    };
    const double ratio = median(spectrumAt("noise 20", t)) / median(healthy);
    // 20 dB would be ten times; the window 7..10 leaves room for the peak's tails, which do not
    // grow.
    EXPECT_GT(ratio, 7.0);
    EXPECT_LT(ratio, 10.0);

    // Interferer at 1500 Hz (point 212.5 of 1800 Hz): a tenth of the nominal 16000 on top.
    const auto inter = spectrumAt("interferer -20 at=1500", t);
    // Point 212 lies half a point from 212.5; the expected rise is 1600 × 6.25 / 6.5 ≈ 1538,
    // within 2.
    EXPECT_NEAR(inter[212] - healthy[212], 1600.0 * 6.25 / (0.25 + 6.25), 2.0);

    // Broaden x3: the point 5 away from the top keeps far more of the height.
    const auto broad = spectrumAt("broaden 3", t);
    // Five points off the top, three times the width must keep more than twice the healthy value.
    EXPECT_GT(broad[top + 5], healthy[top + 5] * 2);

    // Disagree +5 %: flow 5 % up, R87 as before.
    const auto dis = paramsAt("disagree 5", t);
    EXPECT_NEAR(flowOf(dis), flowOf(healthyParams) * 1.05, 1e-3);
    // The disagreement moves only the flow, so R87 must stay identical.
    EXPECT_EQ(dis[87], healthyParams[87]);
}

TEST(SignalFaults, ASeedRepeatsARunFaultsIncluded)
{
    // Both meters share seed 77 and noise ramped from 5 s to 15 s; reading each second from 0 to
    // 29 covers before, during and after the ramp.
    FlowMeter a(withFault("noise 6 from=5 ramp=10")), b(withFault("noise 6 from=5 ramp=10"));
    for (double t = 0; t < 30; t += 1)
        ASSERT_EQ(a.inputRegisters(FlowMeter::kSpectrumStart, FlowMeter::kSpectrumCount, t),
                  b.inputRegisters(FlowMeter::kSpectrumStart, FlowMeter::kSpectrumCount, t));
}
