// Indicators of one record and of a window, against values worked out by hand (the working is
// in the comments; docs/diagnosis.md has the definitions).

#include "diagnosis/Indicators.h"
#include "Frames.h"

#include "record/MeasureRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace diagtest;
using diag::Indicator;

namespace {

// Floor 100 with a peak 600 / 1000 / 800 at points 49 / 50 / 51. The parabola through them has
// its top at 50 + 0.5 x (600 - 800) / (600 - 2000 + 800) = 50.1667 and height
// 1000 - 0.25 x (600 - 800) x 0.1667 = 1008.333; -3 dB is 713.0, crossed at 48.2825 (between
// 600 and 1000) and at 50.1243 (between 800 and 100): 1.8418 points wide.
diag::Spectrum skewedPeak()
{
    diag::Spectrum s = flat(100);
    point(s, 49) = 600;
    point(s, 50) = 1000;
    point(s, 51) = 800;
    return s;
}

struct SpectrumCase {
    const char* name;
    std::function<diag::Spectrum()> make;
    double maxFreq; // Hz
    double peakPoint, peakHz, amplitude, floor, snrDb, widthPoints, widthHz, secondDb, secondPoint;
};

const SpectrumCase kSpectrumCases[] = {
    // 2550 Hz upper frequency: 10 Hz a point. SNR 20 log10(1008.333 / 100).
    {"PeakBetweenPoints", skewedPeak, 2550, 50.16667, 501.6667, 1008.333, 100, 20.07208, 1.841788, 18.41788, -99, 0},
    // A peak of 300 at point 200 stands 200 over its floor: 20 log10(200 / 908.333) = -13.144 dB.
    {"InterferingPeak",
     [] {
         auto s = skewedPeak();
         point(s, 200) = 300;
         return s;
     },
     2550, 50.16667, 501.6667, 1008.333, 100, 20.07208, 1.841788, 18.41788, -13.14431, 200},
    // The same height at point 100, the second harmonic's place (2 x 50.17), is not a second peak.
    {"HarmonicIsNoSecondPeak",
     [] {
         auto s = skewedPeak();
         point(s, 100) = 300;
         return s;
     },
     2550, 50.16667, 501.6667, 1008.333, 100, 20.07208, 1.841788, 18.41788, -99, 0},
    // Spikes of 400 at points 10 and 230 leave the median floor at 100; each stands 300 over
    // its floor: 20 log10(300 / 908.333) = -9.622 dB, the first found wins a tie.
    {"SpikesLeaveTheMedianFloor",
     [] {
         auto s = skewedPeak();
         point(s, 10) = 400;
         point(s, 230) = 400;
         return s;
     },
     2550, 50.16667, 501.6667, 1008.333, 100, 20.07208, 1.841788, 18.41788, -9.622480, 10},
    // Symmetric 500 / 1000 / 500 at point 128 over a floor of 50, 1800 Hz: top exactly at 128,
    // 903.53 Hz; -3 dB (707.107) at 127.414 and 128.586: 1.1716 points, 8.270 Hz; SNR 26.02 dB.
    {"SymmetricPeak",
     [] {
         diag::Spectrum s = flat(50);
         point(s, 127) = 500;
         point(s, 128) = 1000;
         point(s, 129) = 500;
         return s;
     },
     1800, 128, 903.5294, 1000, 50, 26.02060, 1.171573, 8.270, -99, 0},
    // Top at the first point: no parabola; the width ends at the edge: 0.5858 points.
    {"PeakAtTheEdge",
     [] {
         diag::Spectrum s = flat(100);
         point(s, 1) = 1000;
         point(s, 2) = 500;
         return s;
     },
     2550, 1, 10, 1000, 100, 20, 0.585786, 5.85786, -99, 0},
    // Without MaxFreq only the point figures are known.
    {"NoUpperFrequencyYet", skewedPeak, 0, 50.16667, 0, 1008.333, 100, 20.07208, 1.841788, 0, -99, 0},
};

class SpectrumIndicators : public ::testing::TestWithParam<SpectrumCase> {};

} // namespace

TEST_P(SpectrumIndicators, MatchTheHandWorkedValues)
{
    const SpectrumCase& c = GetParam();
    const diag::SpectrumIndicators r = diag::analyseSpectrum(c.make(), c.maxFreq);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.peakPoint, c.peakPoint, 1e-4);
    EXPECT_NEAR(r.peakHz, c.peakHz, 1e-3);
    EXPECT_NEAR(r.peakAmplitude, c.amplitude, 1e-3);
    EXPECT_DOUBLE_EQ(r.noiseFloor, c.floor);
    EXPECT_NEAR(r.snrDb, c.snrDb, 1e-4);
    EXPECT_NEAR(r.widthPoints, c.widthPoints, 1e-4);
    EXPECT_NEAR(r.widthHz, c.widthHz, 1e-3);
    EXPECT_NEAR(r.secondPeakDb, c.secondDb, 1e-4);
    EXPECT_DOUBLE_EQ(r.secondPeakPoint, c.secondPoint);
}

INSTANTIATE_TEST_SUITE_P(Table, SpectrumIndicators, ::testing::ValuesIn(kSpectrumCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The noise floor and the second peak worked out the plain way (every point sorted, every
// local maximum's 17 neighbours sorted) for spectra of every shape: the quick counting and the
// passing over of low candidates must give exactly the same figures and the same point.
TEST(SpectrumIndicators, FloorAndSecondPeakEqualThePlainComputation)
{
    std::mt19937 rng(27);
    const auto plain = [](const diag::Spectrum& p, const diag::SpectrumIndicators& r, double& floor, double& excess,
                          double& at) {
        const double ex = std::max(6.0, 3.0 * r.widthPoints);
        std::vector<bool> out(diag::kPoints, false);
        for (const auto& [centre, half] : {std::pair{r.peakPoint, ex}, {2 * r.peakPoint, 2 * ex}, {3 * r.peakPoint, 2 * ex}})
            for (int q = 0; q < diag::kPoints; ++q)
                if (q >= std::floor(centre - 1 - half) && q <= std::ceil(centre - 1 + half))
                    out[static_cast<std::size_t>(q)] = true;
        std::vector<double> away;
        for (int q = 0; q < diag::kPoints; ++q)
            if (!out[static_cast<std::size_t>(q)])
                away.push_back(p[static_cast<std::size_t>(q)]);
        if (away.size() < 16)
            away.assign(p.begin(), p.end());
        std::sort(away.begin(), away.end());
        const std::size_t n = away.size();
        floor = n % 2 ? away[n / 2] : 0.5 * (away[n / 2] + away[n / 2 - 1]);
        excess = 0;
        at = 0;
        for (int q = 0; q < diag::kPoints; ++q) {
            const double v = p[static_cast<std::size_t>(q)];
            if (out[static_cast<std::size_t>(q)] || (q > 0 && p[static_cast<std::size_t>(q - 1)] > v) ||
                (q < diag::kPoints - 1 && p[static_cast<std::size_t>(q + 1)] > v))
                continue;
            const int from = std::clamp(q - 8, 0, diag::kPoints - 17);
            std::vector<double> around(p.begin() + from, p.begin() + from + 17);
            std::sort(around.begin(), around.end());
            if (v - around[8] > excess) {
                excess = v - around[8];
                at = q + 1;
            }
        }
    };
    // Noise of several scales (values across high bytes, many equal values, plateaus), a main
    // peak, sometimes interferers of any height and ties between them.
    for (int run = 0; run < 1000; ++run) {
        diag::Spectrum s{};
        const int scale = std::array{3, 40, 300, 5000, 60000}[static_cast<std::size_t>(run % 5)];
        std::uniform_int_distribution<int> noise(0, scale);
        for (auto& v : s)
            v = static_cast<std::uint16_t>(noise(rng));
        if (run % 7 == 0)
            for (int q = 0; q + 4 < diag::kPoints; q += 5)
                s[static_cast<std::size_t>(q + 1)] = s[static_cast<std::size_t>(q)];
        std::uniform_int_distribution<int> where(0, diag::kPoints - 1);
        const int peak = where(rng);
        s[static_cast<std::size_t>(peak)] = 65535;
        for (int i = run % 4; i > 0; --i) {
            const auto q = static_cast<std::size_t>(where(rng));
            s[q] = static_cast<std::uint16_t>(std::min(65534, s[q] + std::uniform_int_distribution<int>(0, 3 * scale)(rng)));
        }
        if (run % 11 == 0 && peak > 60) {
            s[20] = s[40] = static_cast<std::uint16_t>(std::min(65534, 2 * scale + 5)); // equal interferers
        }
        const auto r = diag::analyseSpectrum(s, 2550.0);
        ASSERT_TRUE(r.valid);
        double floor = 0, excess = 0, at = 0;
        plain(s, r, floor, excess, at);
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(r.noiseFloor, floor);
        const double mainAbove = r.peakAmplitude - floor;
        if (excess > 0 && mainAbove > 0) {
            EXPECT_EQ(r.secondPeakDb, std::max(diag::kNoSecondPeakDb, 20.0 * std::log10(excess / mainAbove)));
            EXPECT_EQ(r.secondPeakPoint, at);
        } else {
            EXPECT_EQ(r.secondPeakDb, diag::kNoSecondPeakDb);
        }
    }
}

TEST(SpectrumIndicators, AllZeroIsNothingToJudge)
{
    EXPECT_FALSE(diag::analyseSpectrum(flat(0), 1800).valid);
}

TEST(SpectrumIndicators, PointsComeFromBytesFiveOnAndShortFramesHaveNone)
{
    diag::Spectrum s = flat(7);
    point(s, 1) = 0x1234;
    point(s, 255) = 0xBEEF;
    const auto frame = spectrumFrame(s);
    ASSERT_EQ(frame.size(), 519u);
    EXPECT_EQ(frame[5], 0x12);
    EXPECT_EQ(diag::spectrumPoints(frame), s);
    EXPECT_FALSE(diag::spectrumPoints(std::span(frame).first(514)));
    EXPECT_TRUE(diag::spectrumPoints(std::span(frame).first(515)));
}

namespace {

struct ParamCase {
    const char* name;
    std::map<int, std::uint16_t> registers;
    std::int32_t clock;
    double previousMaxFreq;
    double flow, amplitude, percent, maxFreq, meterHz, flowRatio;
};

const ParamCase kParamCases[] = {
    // 14.7456 MHz, R56 63, R57 64: 29491200 / (4 x 64 x 64) = 1800 Hz; R87 16384 = 50 % = 900 Hz;
    // flow 20 + 32768 / 65536 = 20.5 m3/h: 20.5 / 0.9 kHz = 22.778 (m3/h)/kHz.
    {"F1", {{2, 12345}, {3, 0}, {56, 63}, {57, 64}, {84, 32768}, {85, 20}, {87, 16384}, {88, 15000}},
     14745600, 0, 20.5, 15000, 50, 1800, 900, 22.77778},
    // R3 5 keeps the previous 2000 Hz: 50 % is 1000 Hz, 20.5 (m3/h)/kHz.
    {"KeepsMaxFreq", {{3, 5}, {84, 32768}, {85, 20}, {87, 16384}}, 14745600, 2000, 20.5, 0, 50, 2000, 1000, 20.5},
    // No frequency: no ratio (0), never a division by zero.
    {"NoFrequency", {{3, 0}, {56, 63}, {57, 64}, {85, 12}}, 14745600, 0, 12, 0, 0, 1800, 0, 0},
};

class ParamIndicators : public ::testing::TestWithParam<ParamCase> {};

} // namespace

TEST_P(ParamIndicators, MatchTheHandWorkedValues)
{
    const ParamCase& c = GetParam();
    const auto r = diag::analyseParams(paramFrame(c.registers), c.clock, c.previousMaxFreq);
    EXPECT_DOUBLE_EQ(r.flow, c.flow);
    EXPECT_DOUBLE_EQ(r.meterAmplitude, c.amplitude);
    EXPECT_NEAR(r.freqPercent, c.percent, 1e-9);
    EXPECT_DOUBLE_EQ(r.maxFreq, c.maxFreq);
    EXPECT_NEAR(r.meterHz, c.meterHz, 1e-9);
    EXPECT_NEAR(r.flowRatio, c.flowRatio, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Table, ParamIndicators, ::testing::ValuesIn(kParamCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

constexpr double kDay = 86400.0;
const std::map<int, std::uint16_t> kV03Divisors{{3, 0}, {56, 63}, {57, 64}};

std::map<int, std::uint16_t> params(double flow, std::uint16_t r87)
{
    auto r = kV03Divisors;
    r[85] = static_cast<std::uint16_t>(flow);
    r[84] = static_cast<std::uint16_t>((flow - std::floor(flow)) * 65536);
    r[87] = r87;
    r[88] = 15000;
    return r;
}

diag::Spectrum peakAt128()
{
    diag::Spectrum s = flat(50);
    point(s, 127) = 500;
    point(s, 128) = 1000;
    point(s, 129) = 500;
    return s;
}

} // namespace

TEST(WindowIndicators, PeakAgainstTheMetersFrequencyBetweenTheBlocksAroundIt)
{
    // Meter 900 Hz at 0 s and 18204 / 327.68 % of 1800 = 999.976 Hz at 2 s: 949.988 Hz at 1 s,
    // where the spectrum's peak is at 128 x 1800 / 255 = 903.529 Hz: ratio 0.951096.
    diag::WindowAnalysis w;
    w.addParamFrame(1000.0, paramFrame(params(20, 16384)), "V03");
    w.addSpectrumFrame(1000.0 + 1 / kDay, spectrumFrame(peakAt128()), "V03");
    w.addParamFrame(1000.0 + 2 / kDay, paramFrame(params(22, 18204)), "V03");
    const diag::WindowResult r = w.finish();
    EXPECT_EQ(r.records, 3u);
    EXPECT_EQ(r.spectra, 1u);
    EXPECT_EQ(r.params, 2u);
    ASSERT_EQ(r[Indicator::PeakVsMeter].n, 1u);
    EXPECT_NEAR(r[Indicator::PeakVsMeter].mean, 0.951096, 1e-5);
    EXPECT_NEAR(r[Indicator::PeakHz].mean, 903.5294, 1e-3);
    // Flows 20 and 22: spread sqrt(2) as a window figure; ratios 20 / 0.9 and 22 / 0.999976.
    EXPECT_NEAR(r[Indicator::FlowSpread].mean, std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(r[Indicator::FlowRatio].mean, (20 / 0.9 + 22 / 0.9999756) / 2, 1e-4);
    EXPECT_EQ(r.serial, 0);
}

// A long window analyses its spectra in batches, on two threads: every spectrum's figures must
// still be its own, in its place, whatever the count, and when the summary is asked for between
// records (the live check does) the records after it count too.
TEST(WindowIndicators, ManySpectraGiveEachSpectrumsOwnFiguresInOrder)
{
    struct Case {
        int spectra;
        int askAfter; // finish() once after this many spectra as well; 0: only at the end
    };
    const Case cases[] = {{60, 0}, {1024 + 60, 0}, {2200, 0}, {2200, 1100}, {2200, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spectra) + " spectra, asked after " + std::to_string(c.askAfter));
        std::mt19937 rng(static_cast<unsigned>(c.spectra + c.askAfter));
        std::uniform_int_distribution<int> noise(50, 150), where(5, 120);
        diag::WindowAnalysis w;
        w.addParamFrame(1000.0, paramFrame(params(20, 16384)), "V03");
        std::vector<double> snr, second, peakHz;
        for (int i = 0; i < c.spectra; ++i) {
            diag::Spectrum s;
            for (auto& v : s)
                v = static_cast<std::uint16_t>(noise(rng));
            point(s, where(rng)) = static_cast<std::uint16_t>(2000 + i);
            const auto own = diag::analyseSpectrum(s, 1800.0);
            snr.push_back(own.snrDb);
            if (own.secondPeakDb > diag::kNoSecondPeakDb)
                second.push_back(own.secondPeakDb);
            peakHz.push_back(own.peakPoint * 1800.0 / diag::kPoints); // as the window works it out
            w.addSpectrumFrame(1000.0 + (i + 1) / kDay, spectrumFrame(s), "V03");
            if (i + 1 == c.askAfter) {
                EXPECT_EQ(w.finish()[Indicator::SnrDb].n, static_cast<std::size_t>(c.askAfter));
            }
        }
        const auto values = [&](Indicator ind) {
            std::vector<double> out;
            for (const auto& pt : w.series(ind))
                out.push_back(pt.value);
            return out;
        };
        EXPECT_EQ(values(Indicator::SnrDb), snr);
        EXPECT_EQ(values(Indicator::SecondPeakDb), second);
        EXPECT_EQ(values(Indicator::PeakHz), peakHz);
        EXPECT_EQ(w.finish()[Indicator::SnrDb].n, snr.size());
    }
}

TEST(WindowIndicators, ASpectrumBeforeAnyParametersTakesTheFirstUpperFrequency)
{
    // No block within 5 s of the spectrum: no ratio; the peak still gets its Hz from 1800.
    diag::WindowAnalysis w;
    w.addSpectrumFrame(1000.0, spectrumFrame(peakAt128()), "V03");
    w.addParamFrame(1000.0 + 30 / kDay, paramFrame(params(20, 16384)), "V03");
    const diag::WindowResult r = w.finish();
    EXPECT_NEAR(r[Indicator::PeakHz].mean, 903.5294, 1e-3);
    EXPECT_EQ(r[Indicator::PeakVsMeter].n, 0u);
}

TEST(WindowIndicators, ClockComesFromTheDeviceId)
{
    // V01 runs at 20 MHz: 40000000 / (4 x 64 x 64) = 2441.406 Hz; 50 % of it.
    diag::WindowAnalysis w;
    w.addParamFrame(1000.0, paramFrame(params(20, 16384)), "V01");
    EXPECT_NEAR(w.finish()[Indicator::FlowRatio].mean, 20 / 1.220703125, 1e-6);
}

TEST(WindowIndicators, NoAnswerShareFromGapsInALog)
{
    // Records every second, one gap of 4 s: 3 requests unanswered of 10 + 3.
    diag::WindowAnalysis w;
    double t = 0;
    for (int i = 0; i < 10; ++i) {
        t += (i == 5 ? 4 : 1);
        w.addParamFrame(1000.0 + t / kDay, paramFrame(params(20, 16384)), "V03");
    }
    const auto r = w.finish();
    EXPECT_NEAR(r[Indicator::NoAnswerShare].mean, 3.0 / 13.0, 1e-9);
    EXPECT_EQ(r[Indicator::BadCrcShare].n, 0u) << "a log does not show CRC errors";
    EXPECT_EQ(r[Indicator::ExceptionShare].n, 0u);
}

TEST(WindowIndicators, LinkSharesFromLiveCounts)
{
    diag::WindowAnalysis w;
    w.setLinkCounts({200, 10, 4, 2});
    const auto r = w.finish();
    EXPECT_DOUBLE_EQ(r[Indicator::NoAnswerShare].mean, 0.05);
    EXPECT_DOUBLE_EQ(r[Indicator::BadCrcShare].mean, 0.02);
    EXPECT_DOUBLE_EQ(r[Indicator::ExceptionShare].mean, 0.01);
}

TEST(WindowIndicators, RecordsOfALogFileTakeTheSameRoad)
{
    // An encoded spectrum record and a short (foreign) one; only the whole one counts.
    spectr::TMeasureRecord rec;
    rec.SetDeviceId("V03");
    rec.Kind = spectr::kKindSpectrum;
    rec.Time = 1000.0;
    rec.SetData(spectrumFrame(peakAt128()));
    std::array<std::uint8_t, spectr::kRecordSize> bytes{};
    spectr::EncodeRecord(rec, bytes);
    diag::WindowAnalysis w;
    w.addRecord(spectr::RecordView(bytes));
    rec.DataLen = 100;
    spectr::EncodeRecord(rec, bytes);
    w.addRecord(spectr::RecordView(bytes));
    const auto r = w.finish();
    EXPECT_EQ(r.records, 2u);
    EXPECT_EQ(r.spectra, 1u);
    EXPECT_EQ(r.deviceId, "V03");
    EXPECT_NEAR(r[Indicator::SnrDb].mean, 26.0206, 1e-4);
    EXPECT_EQ(r[Indicator::SecondPeakDb].n, 0u) << "a clean spectrum has no second peak to average";
}

TEST(WindowIndicators, NamesRoundTrip)
{
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const auto ind = static_cast<Indicator>(i);
        EXPECT_EQ(diag::indicatorByName(diag::indicatorInfo(ind).name), ind);
    }
    EXPECT_FALSE(diag::indicatorByName("snr"));
}

TEST(WindowIndicators, BlockSpreadIsTheSpreadOfMinuteMeans)
{
    // 120 flows: 30 of 10, 30 of 12, 30 of 10, 30 of 12. Block means 10, 12, 10, 12: their
    // sample standard deviation is sqrt(4 / 3) = 1.1547; 119 values (3 whole blocks) give none.
    diag::WindowAnalysis w, shorter;
    for (int i = 0; i < 120; ++i) {
        const double flow = (i / 30) % 2 ? 12 : 10;
        w.addParamFrame(1000.0 + i * 2 / kDay, paramFrame(params(flow, 16384)), "V03");
        if (i < 119)
            shorter.addParamFrame(1000.0 + i * 2 / kDay, paramFrame(params(flow, 16384)), "V03");
    }
    const diag::Stat flow = w.finish()[Indicator::Flow];
    EXPECT_EQ(flow.blockSize, 30u);
    EXPECT_NEAR(flow.blockSpread, std::sqrt(4.0 / 3.0), 1e-12);
    EXPECT_EQ(shorter.finish()[Indicator::Flow].blockSize, 0u);
}
