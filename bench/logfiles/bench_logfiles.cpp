// Loading a log file against a plain sequential read of the same file, and appending records.

#include "bench/logfiles/BenchFiles.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogStream.h"
#include "logfiles/LogWriter.h"

#include <benchmark/benchmark.h>


#include <fstream>
#include <string>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

using namespace spectr;
using spectr::bench::BenchFiles;
using spectr::bench::ReadIntoFreshBuffer;
using spectr::bench::ReadThrough;

namespace {

// Resident set size in bytes, from /proc/self/statm.
double ResidentBytes() {
    // The second field of statm is the resident page count, which is multiplied by the page size
    // to give bytes; the first field is read and dropped. If the file cannot be read, both stay 0
    // and the result is 0.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_LoadLogFile(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    const double fileBytes = static_cast<double>(count * kRecordSize);
    double extraResident = 0;
    for (auto _ : state) {
        // Measured just before each load and again while its result is still alive, so
        // extraResident holds the growth the last iteration's records caused; r is destroyed at
        // the end of each pass.
        const double before = ResidentBytes();
        LoadResult r = LoadLogFile(path);
        if (!r.ok() || r.Records.size() != count) state.SkipWithError("load failed");
        extraResident = ResidentBytes() - before;
        // Reading the last record's kind keeps the load from being optimised away and touches the
        // end of the loaded data.
        benchmark::DoNotOptimize(r.Records[count - 1].Kind());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
    // Memory the loaded records take, against the file's size (goal: at most 1.10).
    state.counters["resident_per_file_byte"] = extraResident / fileBytes;
}

// The yardstick: read() of the whole file in 1 MiB pieces into one reused buffer.
void BM_PlainSequentialRead(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    // One 1 MiB buffer reused by every iteration, so no memory is touched for the first time; only
    // the byte total is checked.
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        if (ReadThrough(path, buf) != count * kRecordSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * kRecordSize));
}

// A plain read of the whole file into memory: read() into one fresh malloc'd buffer.
void BM_PlainReadWholeFile(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    const std::size_t size = count * kRecordSize;
    for (auto _ : state)
        if (ReadIntoFreshBuffer(path, size, size) != size) state.SkipWithError("short read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same through iostreams into a std::vector, as a naive loader would.
void BM_PlainReadIntoVector(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        // The vector is allocated and zero-filled in every iteration, so that work is timed along
        // with the read.
        std::vector<char> all(count * kRecordSize);
        in.read(all.data(), static_cast<std::streamsize>(all.size()));
        if (in.gcount() != static_cast<std::streamsize>(all.size())) state.SkipWithError("short");
        benchmark::DoNotOptimize(all.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * kRecordSize));
}

// One record appended, as every reply does while recording (a data sync once a second).
void BM_AppendRecord(benchmark::State& state) {
    // The same record, with only its kind and data length set, is appended on every iteration to
    // one scratch file, which keeps growing for the whole run; Close runs after timing ends.
    LogWriter w;
    w.Create(BenchFiles::Instance().Scratch("append.vy2"));
    TMeasureRecord r;
    r.Kind = kKindSpectrum;
    r.DataLen = 519;
    for (auto _ : state) w.Append(r);
    w.Close();
    state.SetItemsProcessed(state.iterations());
}

// The same records as one file, or cut into `parts` files of a rotation set (night-001.vy2 ...):
// a pass with LogStream over either, and the resident memory the pass added.
const std::filesystem::path& SetOf(std::size_t count, std::size_t parts) {
    // Cached per (count, parts) pair; operator[] inserts an empty path on the first lookup, and an
    // empty path means the set has not been written yet.
    static std::map<std::pair<std::size_t, std::size_t>, std::filesystem::path> made;
    auto& first = made[{count, parts}];
    if (!first.empty()) return first;
    std::ifstream in(BenchFiles::Instance().Log(count), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Records per file, rounded up: 100000 records in 100 parts gives 1000 each; from and to are
    // clamped to count, so when count does not divide evenly the last files are short or empty.
    const std::size_t per = (count + parts - 1) / parts;
    for (std::size_t k = 0; k < parts; ++k) {
        char name[64];
        // Three-digit part numbers starting at 1, e.g. set100000-100-001.vy2, so the names sort in
        // record order.
        std::snprintf(name, sizeof name, "set%zu-%zu-%03zu.vy2", count, parts, k + 1);
        const auto path = BenchFiles::Instance().Scratch(name);
        const std::size_t from = std::min(count, k * per), to = std::min(count, (k + 1) * per);
        std::ofstream(path, std::ios::binary) << bytes.substr(from * kRecordSize, (to - from) * kRecordSize);
        if (k == 0) first = path;
    }
    return first;
}

// The stream is opened from the first file only; the check after the pass requires every one of
// the count records and exactly parts member files.
void StreamPass(benchmark::State& state, std::size_t parts) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path path = parts == 1 ? BenchFiles::Instance().Log(count) : SetOf(count, parts);
    double growth = 0;
    for (auto _ : state) {
        const double before = ResidentBytes();
        LogStream log;
        if (!log.OpenSet({path})) state.SkipWithError("open failed");
        std::size_t n = 0;
        double sum = 0;
        while (const auto v = log.Next()) {
            // Summing the times forces each record's time to be read, and DoNotOptimize keeps the
            // sum.
            sum += v->Time();
            ++n;
        }
        if (n != count || log.members().size() != parts) state.SkipWithError("wrong records or files");
        benchmark::DoNotOptimize(sum);
        // Only the last iteration's growth is reported, in KiB.
        growth = ResidentBytes() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * kRecordSize));
    state.counters["rss_growth_KiB"] = growth / 1024;
}

void BM_StreamPassOneFile(benchmark::State& state) { StreamPass(state, 1); }
void BM_StreamPassRotationSet(benchmark::State& state) { StreamPass(state, 100); }

// Runs during static initialisation, so the benchmarks are registered before the benchmark main
// parses its arguments. Iteration counts are fixed, at 10, or 3 for 10^6 records; the iostream
// read runs once at that size.
const int kRegistered = [] {
    std::vector<std::int64_t> sizes{100000};
    if (spectr::bench::LargeCasesWanted()) sizes.push_back(1000000);
    for (auto n : sizes) {
        const int iterations = n >= 1000000 ? 3 : 10;
        benchmark::RegisterBenchmark("BM_LoadLogFile", BM_LoadLogFile)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_PlainSequentialRead", BM_PlainSequentialRead)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_PlainReadWholeFile", BM_PlainReadWholeFile)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_StreamPassOneFile", BM_StreamPassOneFile)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_StreamPassRotationSet", BM_StreamPassRotationSet)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_PlainReadIntoVector", BM_PlainReadIntoVector)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(n >= 1000000 ? 1 : iterations);
    }
    // Registered once rather than per size, with the library's default iteration count.
    benchmark::RegisterBenchmark("BM_AppendRecord", BM_AppendRecord)->Unit(benchmark::kMicrosecond);
    return 0;
}();

} // namespace
