// vy2 against a plain read of the same file, side by side: info passes over the log once and
// should run at about the speed of `cat FILE > /dev/null` (BM_PlainSequentialRead, 128 KiB
// reads as cat makes them) with memory that does not grow with the file; export of 10^5
// records to CSV (goal: under 2 s) and to JSON writes some 1.7 KB of text a record, so it is
// measured against the read and against writing its output size alone. plot --record N with
// --analysis finds the parameters at N by reading backwards from N: beside plain plot, at N
// from the first record to the last.

#include "bench/logfiles/BenchFiles.h"
#include "tools/vy2/Vy2.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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

// A log as a meter records it: spectrum and parameter records alternating, the parameter
// records setting MaxFreq (R3 = 0), as the real meter's do; written once per size.
const std::filesystem::path& MeterLog(std::size_t count) {
    static std::map<std::size_t, std::filesystem::path> made;
    if (auto it = made.find(count); it != made.end()) return it->second;
    auto bytes = spectr::bench::RecordingBytes(10000);
    for (std::size_t i = 1; i < 10000; i += 2) { // the parameter records: R3 = 0, a MaxFreq of their own
        spectr::TMeasureRecord r;
        r.SetDeviceId("V03");
        r.Kind = spectr::kKindParams;
        r.Time = 46000.0 + static_cast<double>(i) / 86400.0;
        std::vector<std::uint8_t> reply(183, 0);
        reply[0] = 36;
        reply[1] = 4;
        reply[2] = 178;
        reply[3 + 2 * 57 + 1] = 100;           // R57
        reply[3 + 2 * 85 + 1] = static_cast<std::uint8_t>(i); // flow
        r.SetData(reply);
        spectr::EncodeRecord(r, std::span<std::uint8_t, spectr::kRecordSize>(bytes.data() + i * spectr::kRecordSize,
                                                                             spectr::kRecordSize));
    }
    const auto path = BenchFiles::Instance().Scratch("meter-" + std::to_string(count) + ".vy2");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t done = 0; done < count; done += 10000)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(std::min<std::size_t>(10000, count - done) * spectr::kRecordSize));
    return made.emplace(count, path).first->second;
}

// vy2 plot --record N, plain and with --analysis, on the meter's log (args: records, N) and on
// the benchmark's random log, whose parameter records mostly keep the MaxFreq before them (R3
// is random), so the search goes back until a record sets one: the far case.
void Plot(benchmark::State& state, bool analysis, bool meter) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(1));
    const auto log = (meter ? MeterLog(count) : BenchFiles::Instance().Log(count)).string();
    const auto png = BenchFiles::Instance().Scratch("plot.png").string();
    std::vector<std::string> args{"plot", log, "--record", std::to_string(n), "-o", png};
    if (analysis) args.push_back("--analysis");
    for (auto _ : state) {
        std::filesystem::remove(png);
        std::ostringstream o, e;
        if (spectr::vy2::Run(args, o, e) != 0) state.SkipWithError(e.str().c_str());
    }
}
void BM_Vy2Plot(benchmark::State& state) { Plot(state, false, true); }
void BM_Vy2PlotAnalysis(benchmark::State& state) { Plot(state, true, true); }
void BM_Vy2PlotRandomLog(benchmark::State& state) { Plot(state, false, false); }
void BM_Vy2PlotAnalysisRandomLog(benchmark::State& state) { Plot(state, true, false); }

void Register() {
    {
        const std::int64_t count = LargeCasesWanted() ? 1000000 : 100000;
        for (std::int64_t n : {std::int64_t{0}, std::int64_t{1}, std::int64_t{5000}, count / 2, count - 1}) {
            benchmark::RegisterBenchmark("BM_Vy2Plot", BM_Vy2Plot)->Args({count, n})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_Vy2PlotAnalysis", BM_Vy2PlotAnalysis)->Args({count, n})->Unit(benchmark::kMillisecond);
        }
        for (std::int64_t n : {count / 2, count - 1}) {
            benchmark::RegisterBenchmark("BM_Vy2PlotRandomLog", BM_Vy2PlotRandomLog)->Args({count, n})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_Vy2PlotAnalysisRandomLog", BM_Vy2PlotAnalysisRandomLog)
                ->Args({count, n})->Unit(benchmark::kMillisecond);
        }
    }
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
