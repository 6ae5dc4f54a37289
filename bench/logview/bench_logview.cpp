// Log viewing in the main window, offscreen:
//  - selecting a record with the slider (TrackBarChange: copy, blank, draw or decode, memo),
//    alone and with the window's repaint, for files of every size;
//  - opening a file through the open dialog's confirmation to the first drawn record, against
//    plain sequential reads of the same file (into a reused buffer; into one fresh buffer).
//  - the resident memory of the program with a file open and scrubbed;
//  - the overview's pass over a whole file (spectrogram, trends, gaps for 1024 columns), against
//    the plain sequential read of the same file in the same run, with the memory it adds.
//  - a slider step with the log's overview open, beside the same step without it: the overview
//    keeps its picture and repaints only the cursor's columns.
// The 10^6-record cases (880 MB) run only with SPECTR_BENCH_LARGE=1.

#include "bench/logfiles/BenchFiles.h"

#include "app/Application.h"
#include "app/OpenDialog.h"
#include "app/overview/OverviewScan.h"
#include "app/overview/OverviewWindow.h"
#include "app/MainWindow.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "bench/support/GuiBenchmarkMain.h"

#include <QCoreApplication>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <benchmark/benchmark.h>


#include <fstream>
#include <memory>
#include <unistd.h>
#include <random>
#include <vector>

using spectr::bench::BenchFiles;
using spectr::bench::ReadIntoFreshBuffer;
using spectr::bench::ReadThrough;

namespace {

struct Rig {
    QTemporaryDir dir;
    platform::InProcBus bus;
    platform::VirtualClock clock;
    std::unique_ptr<spectr::TForm1> form;

    Rig() {
        spectr::ResetProgramState();
        spectr::ProgramDir = dir.path();
        spectr::SetMessageBoxHook([](int, const QString&, const QString&) {});
        form = std::make_unique<spectr::TForm1>(bus, clock);
        form->show();
        form->LookBtn->click();
        QCoreApplication::processEvents();
    }
    ~Rig() {
        form.reset();
        spectr::ResetProgramState();
    }
    bool open(const std::filesystem::path& path) {
        form->OpenDialog1->FileName = QString::fromStdString(path.string());
        bool canClose = true;
        form->OpenDialog1CanClose(form->OpenDialog1.get(), canClose);
        return !spectr::Records.empty();
    }
};

// Positions spread over the whole file, as a user scrubbing it would pick them; half of them
// spectrum records (even positions), half parameter records.
std::vector<int> ScrubPositions(std::size_t count) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(count) - 1);
    std::vector<int> out(1024);
    for (int& p : out) p = pick(gen);
    return out;
}

void Select(benchmark::State& state, bool paint) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Rig rig;
    if (!rig.open(BenchFiles::Instance().Log(count))) {
        state.SkipWithError("load failed");
        return;
    }
    const auto positions = ScrubPositions(count);
    std::size_t i = 0;
    for (auto _ : state) {
        int p = positions[i++ % positions.size()];
        if (p == rig.form->TrackBar->value()) p = (p + 1) % static_cast<int>(count);
        rig.form->TrackBar->setValue(p); // raises TrackBarChange
        if (paint) rig.form->repaint();   // the window shows the retained image, synchronously
        benchmark::DoNotOptimize(rig.form->Surface().constBits());
    }
}

void BM_SelectRecord(benchmark::State& state) { Select(state, false); }

// The process's resident memory now, in MiB (the page cache is not counted: it is the OS's).
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Resident memory of the whole program (Qt included) with a file open and scrubbed over
// 1024 places spread across it: the records read on demand leave it where it was.
void BM_ResidentWhileScrubbing(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Rig rig;
    const double before = ResidentMiB();
    for (auto _ : state) {
        if (!rig.open(BenchFiles::Instance().Log(count))) {
            state.SkipWithError("open failed");
            return;
        }
        for (int p : ScrubPositions(count)) rig.form->TrackBar->setValue(p);
    }
    state.counters["rss_MiB"] = ResidentMiB();
    state.counters["rss_growth_MiB"] = ResidentMiB() - before;
}
void BM_SelectRecordAndRepaint(benchmark::State& state) { Select(state, true); }

// Open through the dialog's confirmation (the file's size, slider, title, blank plot) and
// draw record 0, as the first step of the slider does.
void BM_OpenToFirstDrawnRecord(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        spectr::Records = spectr::OnDemandLog(); // the previous file's cache goes untimed
        state.ResumeTiming();
        if (!rig.open(path)) state.SkipWithError("load failed");
        rig.form->TrackBarChange(rig.form->TrackBar);
        benchmark::DoNotOptimize(rig.form->Surface().constBits());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * spectr::kRecordSize));
}

// The yardstick: read() of the whole file into one fresh buffer, in 8 MiB pieces.
void BM_PlainReadWholeFile(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    const std::size_t size = count * spectr::kRecordSize;
    for (auto _ : state)
        if (ReadIntoFreshBuffer(path, size, 8 << 20) != size) state.SkipWithError("short read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The strictest yardstick: the same read() pieces into one reused 8 MiB buffer, so no memory
// is touched for the first time (what `cat file > /dev/null` costs).
void BM_PlainSequentialRead(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    std::vector<char> buf(8 << 20);
    for (auto _ : state) {
        if (ReadThrough(path, buf) != count * spectr::kRecordSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * spectr::kRecordSize));
}

// The overview of a whole file as the window computes it (1024 columns, the clock of the
// window), on this thread. rss_growth_MiB: what the pass adds to the resident memory (its
// columns and its read buffer), measured on the last pass.
void BM_OverviewPass(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = BenchFiles::Instance().Log(count);
    double growth = 0;
    for (auto _ : state) {
        const double before = ResidentMiB();
        spectr::OverviewScan scan(1024, 20000000);
        if (!scan.Run(path) || scan.done() != count) state.SkipWithError("pass failed");
        growth = ResidentMiB() - before;
        benchmark::DoNotOptimize(scan.data().spectrogram.maxValue());
    }
    state.counters["rss_growth_MiB"] = growth;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * spectr::kRecordSize));
}

// Slider steps as the keys make them (`step` records: Right, or Page Down's hundredth of the
// file), each followed by the repaints they ask for, delivered as the event loop delivers them:
// the main window's, and with `overview` the open overview's (its pass done before timing).
void SliderSteps(benchmark::State& state, bool overview) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const int step = static_cast<int>(state.range(1));
    Rig rig;
    if (!rig.open(BenchFiles::Instance().Log(count))) {
        state.SkipWithError("load failed");
        return;
    }
    spectr::OverviewWindow* window = nullptr;
    if (overview) {
        spectr::ShowLogOverview(rig.form->session(), *rig.form);
        window = rig.form->findChild<spectr::OverviewWindow*>();
        if (!window) {
            state.SkipWithError("no overview");
            return;
        }
        window->waitForScan();
    }
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(); // shown and painted once
    int p = 0;
    for (auto _ : state) {
        p = (p + step) % static_cast<int>(count);
        rig.form->TrackBar->setValue(p); // raises TrackBarChange; the overview's cursor follows
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(rig.form->Surface().constBits());
    }
    if (window) spectr::CloseLogOverview();
}
void BM_SliderStep(benchmark::State& state) { SliderSteps(state, false); }
void BM_SliderStepWithOverview(benchmark::State& state) { SliderSteps(state, true); }

void Register() {
    for (std::int64_t step : {1, 1000}) {
        benchmark::RegisterBenchmark("BM_SliderStep", BM_SliderStep)->Args({100000, step})->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_SliderStepWithOverview", BM_SliderStepWithOverview)
            ->Args({100000, step})->Unit(benchmark::kMicrosecond);
    }
    std::vector<std::int64_t> select{100, 10000, 100000};
    std::vector<std::int64_t> open{10000, 100000};
    if (spectr::bench::LargeCasesWanted()) {
        select.push_back(1000000);
        open.push_back(1000000);
    }
    for (auto n : select) {
        benchmark::RegisterBenchmark("BM_SelectRecord", BM_SelectRecord)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_SelectRecordAndRepaint", BM_SelectRecordAndRepaint)
            ->Arg(n)->Unit(benchmark::kMicrosecond);
    }
    for (auto n : open)
        benchmark::RegisterBenchmark("BM_ResidentWhileScrubbing", BM_ResidentWhileScrubbing)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
    for (auto n : open) {
        const int iterations = n >= 1000000 ? 3 : 10;
        benchmark::RegisterBenchmark("BM_PlainSequentialRead", BM_PlainSequentialRead)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_PlainReadWholeFile", BM_PlainReadWholeFile)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_OpenToFirstDrawnRecord", BM_OpenToFirstDrawnRecord)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_OverviewPass", BM_OverviewPass)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
    }
}

} // namespace

int main(int argc, char** argv) { return benchsupport::RunGuiBenchmarks(argc, argv, Register); }
