// The analysis view's costs, offscreen, beside the plain drawing as the yardstick:
//  - one record drawn with axes, grid, three peaks, max/min hold, average and a reference
//    (goal: under 2 ms), against blanking and drawing the plain curve;
//  - one mouse move over the plot in the analysis view, from the event to the shown window
//    with its crosshair and read-out (goal: under 1 ms per event), against the same move in
//    the plain view.
#include "FakeMeter.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/analysis/PlotAnalysis.h"
#include "display/qt/AnalysisPainter.h"
#include "display/qt/SpectrumPainter.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "bench/support/GuiBenchmarkMain.h"

#include <QCoreApplication>
#include <QToolButton>
#include <QAction>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

std::uint16_t Point(int k, int shift) { return static_cast<std::uint16_t>(1000 + ((k + shift) * 37) % 900); }

spectr::SpectrumValues Values(int shift) {
    spectr::SpectrumValues v{};
    for (int k = 1; k <= 255; ++k) v[static_cast<std::size_t>(k - 1)] = Point(k, shift);
    return v;
}

spectr::AnalysisPicture FullPicture() {
    spectr::SpectrumTraces traces;
    for (int i = 0; i < 20; ++i) traces.add(Values(i));
    spectr::AnalysisPicture p;
    p.outer = spectr::PlotArea{141, 377, 319, 344};
    p.live = Values(0);
    p.maxFreq = 1000;
    p.yTop = 1900;
    p.maxHold = traces.maxHold();
    p.minHold = traces.minHold();
    p.average = traces.average();
    p.reference = Values(7);
    p.peakCount = 3;
    return p;
}

void BM_AnalysisRecordAllTraces(benchmark::State& state) {
    QImage surface(464, 381, QImage::Format_RGB32);
    const spectr::AnalysisPicture pic = FullPicture();
    for (auto _ : state) {
        QPainter p(&surface);
        p.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
        spectr::ClearCanvas(p, surface.rect(), spectr::DefaultFaceColor());
        spectr::PaintAnalysis(p, pic);
    }
}
BENCHMARK(BM_AnalysisRecordAllTraces)->Unit(benchmark::kMicrosecond);

// Yardstick: the plain view's blank and curve for the same record.
void BM_PlainRecord(benchmark::State& state) {
    QImage surface(464, 381, QImage::Format_RGB32);
    spectr::TMeasureRecord r;
    r.Kind = spectr::kKindSpectrum;
    r.SetData(testmeter::RegistersReply(36, testmeter::SpectrumRegisters([](int k) { return Point(k, 0); }), false));
    for (auto _ : state) {
        QPainter p(&surface);
        spectr::ClearCanvas(p, surface.rect(), spectr::DefaultFaceColor());
        p.setPen(spectr::PlotPen());
        benchmark::DoNotOptimize(spectr::PaintSpectr(p, r, spectr::PlotArea{141, 377, 319, 344}));
    }
}
BENCHMARK(BM_PlainRecord)->Unit(benchmark::kMicrosecond);

struct Rig {
    QTemporaryDir dir;
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent{bus};
    std::unique_ptr<spectr::TForm1> form;

    explicit Rig(bool analysis) {
        spectr::ResetProgramState();
        spectr::ProgramDir = dir.path();
        spectr::SetMessageBoxHook([](int, const QString&, const QString&) {});
        agent.meter = testmeter::Meter{.point = [](int k) { return Point(k, 0); }};
        form = std::make_unique<spectr::TForm1>(bus, clock);
        form->show();
        QCoreApplication::processEvents();
        run(1000);
        form->LinkStartBtnClick(form->LinkStartBtn);
        run(3000);
        if (analysis) {
            for (const char* a : {"analysisView", "maxHold", "minHold", "average", "freezeReference"})
                form->Analysis().action(a)->trigger();
        }
        QCoreApplication::processEvents();
    }
    ~Rig() {
        form.reset();
        spectr::ResetProgramState();
    }
    void run(int ms) { testmeter::runAgent(clock, agent, ms); }
};

// A move to the next pixel, then the window painted as it would be on screen.
void MouseMoves(benchmark::State& state, bool analysis) {
    Rig rig(analysis);
    int x = 200;
    for (auto _ : state) {
        x = x >= 440 ? 200 : x + 1;
        const QPointF at(x, 200);
        QMouseEvent move(QEvent::MouseMove, at, rig.form->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(rig.form.get(), &move);
        rig.form->repaint();
    }
}
void BM_CursorMoveAnalysis(benchmark::State& state) { MouseMoves(state, true); }
void BM_MouseMovePlain(benchmark::State& state) { MouseMoves(state, false); }
BENCHMARK(BM_CursorMoveAnalysis)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MouseMovePlain)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return benchsupport::RunGuiBenchmarks(argc, argv); }
