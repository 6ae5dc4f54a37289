// The spectrum polyline of one record (goal: under 20 us).

#include "display/PlotGeometry.h"
#include "display/SpectrumPlot.h"
#include "record/MeasureRecord.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace spectr;

namespace {

// Fills the spectrum record's 519 data bytes from a generator with the fixed seed 3, so every run
// and both benchmarks below draw the same points.
TMeasureRecord SpectrumRecord() {
    std::mt19937 gen(3);
    std::vector<std::uint8_t> reply(519);
    for (auto& b : reply) b = static_cast<std::uint8_t>(gen());
    TMeasureRecord r;
    r.Kind = kKindSpectrum;
    r.SetData(reply);
    return r;
}

// The plot area is worked out once from a monitoring-mode layout before the loop, so only building
// the polyline from the record is timed.
void BM_SpectrumPolyline(benchmark::State& state) {
    const TMeasureRecord r = SpectrumRecord();
    PlotLayout layout;
    layout.ModeName = kModeMonitoring;
    const PlotArea area = CalcPlotArea(layout);
    for (auto _ : state) {
        auto line = SpectrumPolyline(r, area);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_SpectrumPolyline)->Unit(benchmark::kMicrosecond);

// The record is encoded into one kRecordSize array and read through a RecordView, so the loop
// times the polyline built straight from the stored bytes; the area is given as fixed numbers
// rather than computed.
void BM_SpectrumPolylineInPlace(benchmark::State& state) {
    const TMeasureRecord r = SpectrumRecord();
    std::array<std::uint8_t, kRecordSize> bytes;
    EncodeRecord(r, bytes);
    const RecordView view(bytes);
    const PlotArea area{141, 377, 319, 344};
    for (auto _ : state) {
        auto line = SpectrumPolyline(view, area);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_SpectrumPolylineInPlace)->Unit(benchmark::kMicrosecond);

} // namespace
