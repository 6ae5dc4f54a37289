// overview_snapshot OUT.png [RECORDS [LOG.vy2 [WxH]]]: writes a night-long log (8 hours at two records a second
// unless RECORDS says otherwise) of a quiet meter with one event in it (at 02:40 the flow drops,
// the frequency % rises, the spectrum's peak moves up and widens for ten minutes, then the meter does not answer for
// five), opens it in the viewing mode, opens the overview, waits for it, puts the slider in the
// event, points the mouse at the event's peak (the read-out line names it) and saves a picture of
// the overview window, at its first size or WxH. Not a test: the picture of docs/viewing.md;
// run it on a real display server, e.g. under `xvfb-run -a`. With LOG.vy2 the log is written
// there and kept (for vy2's pictures of the same night); "-" writes it to a temporary folder.
#include "Snapshot.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/overview/OverviewWindow.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "record/MeasureRecord.h"
#include "tests/record/RecordFixtures.h"

#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

void WriteNight(const std::string& path, int records) {
    std::ofstream out(path, std::ios::binary);
    std::array<std::uint8_t, spectr::kRecordSize> buf{};
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0, 1);
    const double start = 46005.0 + 22.0 / 24; // 22:00
    const double eventFrom = 4.0 * 3600 + 40 * 60, eventTo = eventFrom + 600, silentTo = eventTo + 300;
    double t = 0;
    for (int i = 0; i < records; ++i) {
        t += 0.5;
        if (t > eventTo && t < silentTo)
            t = silentTo; // no answer: no records
        const bool event = t >= eventFrom && t < eventTo;
        spectr::TMeasureRecord r;
        if (i % 2 == 0) {
            std::array<std::uint16_t, 255> points{};
            const double peak = event ? 150 : 90, width = event ? 25 : 10, height = event ? 1800 : 1200;
            for (int k = 0; k < 255; ++k) {
                const double v = 60 + height * std::exp(-std::pow((k - peak) / width, 2)) + 15 * noise(gen);
                points[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 4000.0));
            }
            r = spectr::fixtures::MakeRecord(spectr::kKindSpectrum, spectr::fixtures::SpectrumReply(points));
        } else {
            const double flow = (event ? 6.0 : 12.0) + 0.3 * noise(gen);
            r = spectr::fixtures::MakeRecord(
                spectr::kKindParams,
                spectr::fixtures::ParamReply({{85, static_cast<std::uint16_t>(flow)},
                                              {84, static_cast<std::uint16_t>((flow - std::floor(flow)) * 65535)},
                                              {88, static_cast<std::uint16_t>(event ? 700 + 40 * noise(gen) : 1000 + 20 * noise(gen))},
                                              {87, static_cast<std::uint16_t>(event ? 21000 + 300 * noise(gen) : 16400 + 100 * noise(gen))},
                                              {57, 100}}));
        }
        r.Time = start + t / 86400.0;
        spectr::EncodeRecord(r, buf);
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    }
}

} // namespace

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: overview_snapshot OUT.png [RECORDS [LOG.vy2]]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int records = argc > 2 ? std::atoi(argv[2]) : 8 * 3600 * 2;

    snapshot::ProgramState state("overview_snapshot");
    const QString log = argc > 3 && std::strcmp(argv[3], "-") != 0 ? QString::fromLocal8Bit(argv[3])
                                                                     : state.filePath(QStringLiteral("night.vy2"));
    int width = 0, height = 0;
    if (argc > 4 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "overview_snapshot: the size is WxH, e.g. 1280x1024\n");
        return 2;
    }
    WriteNight(log.toStdString(), records);

    platform::InProcBus bus;
    platform::VirtualClock clock;
    int rc = 1;
    {
        spectr::TForm1 form(bus, clock);
        form.show();
        if (!form.OpenLogFromOutside(log)) {
            std::fprintf(stderr, "overview_snapshot: cannot open the log\n");
            return 1;
        }
        spectr::ShowLogOverview(form.session(), form);
        auto* overview = form.findChild<spectr::OverviewWindow*>();
        if (width > 0 && height > 0)
            overview->resize(width, height);
        overview->waitForScan();
        const int event = static_cast<int>((4.0 * 3600 + 45 * 60) * 2);
        form.TrackBar->setValue(event); // in the event
        // The mouse a little after the cursor, on the event's peak (point 150 of 255).
        const QRect spectrogram = overview->spectrogramRect();
        const QPoint at(overview->xOfRecord(static_cast<std::uint64_t>(event)) + 4,
                        spectrogram.top() + (255 - 150) * spectrogram.height() / 255);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), overview->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(overview, &move);
        rc = snapshot::SaveWhenShown(*overview, out, 300);
    }
    return rc;
}
