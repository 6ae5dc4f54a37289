// The main window's hot paths, offscreen, on the in-process bus and the virtual clock:
//  - a spectrum reply from its last chunk to the curve in the retained image;
//  - the same reply's handler alone (store, blank, draw, memo);
//  - start-up: building the window, FormCreate and the first paint.
#include "FakeMeter.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "bench/support/GuiBenchmarkMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QToolButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Rig {
    QTemporaryDir dir;
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent{bus};
    std::unique_ptr<spectr::TForm1> form;

    Rig() {
        spectr::ResetProgramState();
        spectr::ProgramDir = dir.path();
        spectr::SetMessageBoxHook([](int, const QString&, const QString&) {});
        agent.meter = testmeter::Meter{.point = [](int k) { return static_cast<std::uint16_t>(1000 + (k * 37) % 900); }};
        form = std::make_unique<spectr::TForm1>(bus, clock);
        form->show();
        QCoreApplication::processEvents();
        run(1000);
        form->LinkStartBtnClick(form->LinkStartBtn);
        run(500);
    }
    ~Rig() {
        form.reset();
        spectr::ResetProgramState();
    }
    void run(int ms) { testmeter::runAgent(clock, agent, ms); }
};

const std::vector<std::uint8_t>& SpectrumFrame() {
    static const auto frame = testmeter::RegistersReply(
        36, testmeter::SpectrumRegisters([](int k) { return static_cast<std::uint16_t>(1000 + (k * 37) % 900); }), false);
    return frame;
}

// Delivers all chunks of a 519-byte reply but the last untimed, then times the last one:
// reassembly, CRC screening, the poll controller, blanking and drawing the curve, the memo.
void BM_ReplyLastChunkToCurve(benchmark::State& state) {
    Rig rig;
    const auto& frame = SpectrumFrame();
    for (auto _ : state) {
        state.PauseTiming();
        // Let the cycle send the spectrum read; the meter's reply waits in the agent.
        for (;;) {
            rig.clock.advance(1000);
            if (rig.form->FormAgent1->CurentCommand() == 0)
                break;
            rig.agent.pump();
        }
        rig.agent.pump(1); // all chunks but the last
        spectr::Snapshot.Kind = 0;
        state.ResumeTiming();
        rig.agent.pump();
        if (spectr::Snapshot.Kind != 3) {
            state.SkipWithError("the reply was not handled as a spectrum");
            break;
        }
    }
    state.counters["chunks"] = static_cast<double>((frame.size() + 3) / 4);
}

void BM_SpectrumReplyHandler(benchmark::State& state) {
    Rig rig;
    const auto& frame = SpectrumFrame();
    for (auto _ : state)
        rig.form->FormAgent1SendString(rig.form->FormAgent1, frame, 0, 1, 1);
}

void BM_StartupToFirstPaint(benchmark::State& state) {
    QTemporaryDir dir;
    platform::InProcBus bus;
    platform::VirtualClock clock;
    spectr::SetMessageBoxHook([](int, const QString&, const QString&) {});
    for (auto _ : state) {
        spectr::ResetProgramState();
        spectr::ProgramDir = dir.path();
        spectr::TForm1 form(bus, clock);
        form.show();
        form.repaint(); // paints synchronously
        benchmark::DoNotOptimize(form.Surface().constBits());
    }
    spectr::ResetProgramState();
}

} // namespace

BENCHMARK(BM_ReplyLastChunkToCurve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumReplyHandler)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartupToFirstPaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchsupport::RunGuiBenchmarks(argc, argv); }
