// vy2 export of 10^5 records to CSV (goal: under 2 s) and to JSON.

#include "bench/logfiles/BenchFiles.h"
#include "tools/vy2/Vy2.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

using spectr::bench::BenchFiles;

namespace {

void Export(benchmark::State& state, const char* format) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto log = BenchFiles::Instance().Log(count).string();
    const auto out = BenchFiles::Instance().Scratch(std::string("export.") + format);
    for (auto _ : state) {
        std::ostringstream o, e;
        if (spectr::vy2::Run({"export", log, "--format", format, "-o", out.string()}, o, e) != 0)
            state.SkipWithError(e.str().c_str());
    }
    state.counters["output_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_Vy2ExportCsv(benchmark::State& state) { Export(state, "csv"); }
void BM_Vy2ExportJson(benchmark::State& state) { Export(state, "json"); }

BENCHMARK(BM_Vy2ExportCsv)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Vy2ExportJson)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
