// analysis_snapshot live|log OUT.png [WIDTHxHEIGHT]: a main window in the analysis view, saved
// as a picture for the README, its client area 792 x 488 or the size given. "live" polls a
// simulated meter on the in-process bus and virtual clock with max hold, average and a frozen
// reference on, the cursor between the peaks; "log" writes a small log of the same meter,
// opens it in the viewing mode, takes the reference from one of its records and steps to
// another. Run it on a real display server, e.g. under `xvfb-run -a`.
#include "FakeMeter.h"
#include "Snapshot.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/analysis/PlotAnalysis.h"
#include "logfiles/LogWriter.h"
#include "app/OpenDialog.h"
#include "display/qt/AnalysisPainter.h"
#include "platform/inproc/VirtualClock.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int gRecord = 0;

// Two resonances over a noise floor; the main one drifts a little from record to record.
std::uint16_t Point(int k) {
    const double centre = 92 + 3 * std::sin(gRecord * 0.7);
    const double main = 3200 * std::exp(-std::pow((k - centre) / 6.0, 2)) * (0.85 + 0.15 * std::cos(gRecord * 1.3));
    const double second = 1400 * std::exp(-std::pow((k - 171) / 9.0, 2));
    const double noise = 120 + 60 * std::sin(k * 12.9898 + gRecord * 78.233) * std::sin(k * 4.1 + gRecord);
    return static_cast<std::uint16_t>(std::max(0.0, main + second + noise));
}

} // namespace

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    int width = 792, height = 488;
    if ((argc != 3 && argc != 4) || (std::strcmp(argv[1], "live") != 0 && std::strcmp(argv[1], "log") != 0) ||
        (argc == 4 && (std::sscanf(argv[3], "%dx%d", &width, &height) != 2 || width < 100 || height < 100))) {
        std::fprintf(stderr, "usage: analysis_snapshot live|log OUT.png [WIDTHxHEIGHT]\n");
        return 2;
    }
    const bool live = std::strcmp(argv[1], "live") == 0;
    const QString out = QString::fromLocal8Bit(argv[2]);
    snapshot::ProgramState state("analysis_snapshot");
    platform::InProcBus bus;
    platform::VirtualClock clock;
    spectr::AnalysisClockMs = [&clock] { return clock.now(); };
    testmeter::FakeAgent agent(bus);
    agent.meter = testmeter::Meter{.point = Point};
    auto run = [&](int ms) { testmeter::runAgent(clock, agent, ms); };
    int rc = 1;
    {
        spectr::TForm1 form(bus, clock);
        if (!live)
            form.LookBtn->click();
        form.SetSize(width + 8, height + 32); // the frame: 8 across, 32 down
        form.show();
        if (live) {
            run(1000);
            form.LinkStartBtnClick(form.LinkStartBtn);
            run(1500); // identification, the first spectrum
            form.Analysis().action("analysisView")->trigger();
            form.Analysis().action("freezeReference")->trigger();
            form.Analysis().action("maxHold")->trigger();
            form.Analysis().action("average")->trigger();
            for (gRecord = 1; gRecord <= 12; ++gRecord)
                run(2000);
        } else {
            // A log of the simulated meter: spectrum and parameter records in turn.
            const QString file = state.filePath(QStringLiteral("замер.vy2"));
            spectr::LogWriter w;
            w.Create(spectr::ToPath(file));
            for (gRecord = 0; gRecord < 20; ++gRecord) {
                spectr::TMeasureRecord s;
                s.SetDeviceId("V03");
                s.Time = 46005.5 + gRecord / 86400.0;
                s.Kind = spectr::kKindSpectrum;
                s.SetData(testmeter::RegistersReply(36, testmeter::SpectrumRegisters(Point), false));
                w.Append(s);
                spectr::TMeasureRecord p = s;
                p.Kind = spectr::kKindParams;
                p.SetData(testmeter::RegistersReply(36, testmeter::ParamRegisters(), false));
                w.Append(p);
            }
            w.Close();
            if (!form.OpenLogFromOutside(file)) {
                std::fprintf(stderr, "analysis_snapshot: cannot open the log\n");
                return 1;
            }
            form.Analysis().action("analysisView")->trigger();
            if (const auto error = form.Analysis().loadReference(file, 6)) {
                std::fprintf(stderr, "analysis_snapshot: %s\n", error->toLocal8Bit().constData());
                return 1;
            }
            form.Analysis().action("maxHold")->trigger();
            for (int i = 1; i <= 15; ++i)
                form.TrackBar->setValue(i);
        }
        // The cursor over the valley between the peaks.
        const spectr::PlotArea inner = spectr::AnalysisInnerArea({spectr::PlotLeft, spectr::PlotBottom, spectr::PlotWidth, spectr::PlotHeight});
        const QPointF at(form.Analysis().zoom().toPixelX(135), inner.PlotBottom - inner.PlotHeight / 3);
        QMouseEvent move(QEvent::MouseMove, at, form.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &move);
        rc = snapshot::SaveWhenShown(form, out, 200);
    }
    return rc;
}
