// The settings traffic of one session (the reads of the start, the writes of the close)
// against a spectr.ini as the program writes it and against two damaged ones: a single 10 MB
// line, and 200 000 sections. The bounds on reading keep the damaged ones near the cost of
// the normal one in time and memory.

#include "app/core/IniFile.h"
#include "app/core/Settings.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace spectr;

double PeakResidentMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const std::string kOurs =
    "[Main]\r\nMode=\xCC\xEE\xED\xE8\xF2\xEE\xF0\xE8\xED\xE3\r\nf_width=472\r\nf_height=413\r\n"
    "f_width_h=472\r\nf_height_h=413\r\nControlsVisible=1\r\n[Forms]\r\nLinkForm_w=187\r\n"
    "LinkForm_h=145\r\n[COM]\r\nCOM=203\r\nBaudRate=9600\r\nNetAddr=36\r\nEnabled=1\r\n";

std::string Content(int kind) {
    switch (kind) {
    case 1: return std::string(10u << 20, 'x') + "\r\n" + kOurs; // one 10 MB line first
    case 2: {                                                    // 200 000 sections
        std::string s;
        for (int i = 0; i < 200000; ++i) s += "[s" + std::to_string(i) + "]\r\n";
        return s + kOurs;
    }
    default: return kOurs;
    }
}

void BM_IniSession(benchmark::State& state) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("spectr-bench-ini-" + std::to_string(rd()));
    fs::create_directories(dir);
    const fs::path path = dir / "spectr.ini";
    const std::string content = Content(static_cast<int>(state.range(0)));
    const double peakBefore = PeakResidentMB();
    IniFile ini(path);
    using namespace settings;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        state.ResumeTiming();
        // The start: what FormCreate and the registration read.
        benchmark::DoNotOptimize(Read(ini, kMode));
        for (const IntSetting& key : {kFullWidth, kFullHeight, kCompactWidth, kCompactHeight, kLinkFormWidth,
                                      kLinkFormHeight, kPort, kBaudRate, kNetAddr})
            benchmark::DoNotOptimize(Read(ini, key));
        benchmark::DoNotOptimize(Read(ini, kControlsVisible));
        benchmark::DoNotOptimize(Read(ini, kEnabled));
        // The close: what FormClose writes.
        Write(ini, kMode, kModeMonitoring);
        for (const IntSetting& key : {kFullWidth, kFullHeight, kCompactWidth, kCompactHeight, kPort, kBaudRate, kNetAddr})
            Write(ini, key, 500);
        Write(ini, kControlsVisible, true);
        Write(ini, kEnabled, true);
    }
    state.counters["file_bytes"] = static_cast<double>(content.size());
    state.counters["peak_rss_growth_MB"] = PeakResidentMB() - peakBefore;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// 0: the file as the program writes it; 1: a 10 MB line; 2: 200 000 sections.
BENCHMARK(BM_IniSession)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
