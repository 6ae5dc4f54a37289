// vy2 against a plain read of the same file, side by side: info passes over the log once and
// should run at about the speed of `cat FILE > /dev/null` (BM_PlainSequentialRead, 128 KiB
// reads as cat makes them) with memory that does not grow with the file; export of 10^5
// records to CSV (goal: under 2 s) and to JSON writes some 1.7 KB of text a record, so it is
// measured against the read and against writing its output size alone.

#include "bench/logfiles/BenchFiles.h"
#include "tools/vy2/Vy2.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

using spectr::bench::BenchFiles;
using spectr::bench::LargeCasesWanted;
using spectr::bench::ReadThrough;

namespace {

// The process's peak resident set so far, in MB. Measured before and after a run: memory that
// grows with the file would raise it by about the file's size.
double PeakResidentMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void Run(benchmark::State& state, std::vector<std::string> args) {
    const double peakBefore = PeakResidentMB();
    for (auto _ : state) {
        std::ostringstream o, e;
        if (spectr::vy2::Run(args, o, e) != 0) state.SkipWithError(e.str().c_str());
    }
    state.counters["peak_rss_growth_MB"] = PeakResidentMB() - peakBefore;
}

void BM_Vy2Info(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto log = BenchFiles::Instance().Log(count).string();
    Run(state, {"info", log});
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * spectr::kRecordSize));
}

void Export(benchmark::State& state, const char* format) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto log = BenchFiles::Instance().Log(count).string();
    const auto out = BenchFiles::Instance().Scratch(std::string("export.") + format);
    Run(state, {"export", log, "--format", format, "-o", out.string()});
    state.counters["output_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * spectr::kRecordSize));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_Vy2ExportCsv(benchmark::State& state) { Export(state, "csv"); }
void BM_Vy2ExportJson(benchmark::State& state) { Export(state, "json"); }

// The yardstick: what `cat FILE > /dev/null` costs (read() in 128 KiB pieces, one buffer).
void BM_PlainSequentialRead(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    std::vector<char> buf(128 << 10);
    for (auto _ : state)
        if (ReadThrough(path, buf) != count * spectr::kRecordSize) state.SkipWithError("short read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * spectr::kRecordSize));
}

// The output side of an export alone: writing as many bytes as the CSV export writes, in
// 1 MiB pieces, to a file.
void BM_PlainWriteCsvSize(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto out = BenchFiles::Instance().Scratch("size.csv");
    {
        std::ostringstream o, e;
        spectr::vy2::Run({"export", BenchFiles::Instance().Log(count).string(), "-o", out.string()}, o, e);
    }
    const auto size = std::filesystem::file_size(out);
    const std::vector<char> piece(1 << 20, 'x');
    for (auto _ : state) {
        std::ofstream o(BenchFiles::Instance().Scratch("plain.out"), std::ios::binary | std::ios::trunc);
        for (std::uintmax_t done = 0; done < size; done += piece.size())
            o.write(piece.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(piece.size(), size - done)));
    }
    state.counters["output_MB"] = static_cast<double>(size) / 1e6;
}

void Register() {
    std::vector<std::int64_t> sizes{100000};
    if (LargeCasesWanted()) sizes.push_back(1000000);
    for (auto n : sizes) {
        benchmark::RegisterBenchmark("BM_PlainSequentialRead", BM_PlainSequentialRead)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Vy2Info", BM_Vy2Info)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Vy2ExportCsv", BM_Vy2ExportCsv)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark("BM_PlainWriteCsvSize", BM_PlainWriteCsvSize)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark("BM_Vy2ExportJson", BM_Vy2ExportJson)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(3);
    }
}

const int kRegistered = (Register(), 0);

} // namespace
