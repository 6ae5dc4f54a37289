// traffic_snapshot OUT.png: the traffic window over a polling main window, saved as a picture
// for the README. A simulated meter on the in-process bus and virtual clock answers most
// requests, misses one, spoils one CRC and refuses one read with a Modbus exception, so that
// every kind of line shows. Run it on a real display server, e.g. under `xvfb-run -a`.
#include "FakeMeter.h"
#include "Snapshot.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/OpenDialog.h"
#include "app/traffic/TrafficWindow.h"
#include "platform/inproc/VirtualClock.h"

#include <QCoreApplication>
#include <QListView>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: traffic_snapshot OUT.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    snapshot::ProgramState state("traffic_snapshot");
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent(bus);
    int exchange = 0;
    std::int64_t readyAt = 0; // the agent's answer is on the wire until then (9600 Bd)
    agent.meter = [&](const std::string& request) -> std::optional<std::vector<std::uint8_t>> {
        const testmeter::Meter m;
        ++exchange;
        auto reply = m(request);
        if (exchange == 6)
            reply.reset(); // no answer
        else if (reply && exchange == 9)
            reply->back() ^= 0x5A; // a spoiled CRC
        else if (reply && exchange == 12)
            reply = testmeter::WithCrc({m.addr, 0x84, 0x03}, false); // refused
        const std::size_t bytes = request.size() / 2 + (reply ? reply->size() : 0);
        readyAt = clock.now() + static_cast<std::int64_t>(bytes * 10 * 1000 / 9600) + (reply ? 3 : 300);
        return reply;
    };
    // Wall time for the lines, as the window would show it: the virtual clock from 10:15:00.
    const std::int64_t start = (10 * 3600 + 15 * 60) * 1000LL;
    auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 10) {
            clock.advance(10);
            if (clock.now() >= readyAt)
                agent.pump();
        }
    };
    int rc = 1;
    {
        spectr::TForm1 form(bus, clock);
        form.SetSize(640, 420);
        form.show();
        form.Traffic().setClock([&] { return start + clock.now(); });
        run(1000);
        form.LinkStartBtnClick(form.LinkStartBtn);
        run(16000);
        form.Traffic().open();
        spectr::TrafficWindow* w = form.Traffic().window();
        w->resize(900, 420);
        w->list()->scrollToBottom();
        rc = snapshot::SaveWhenShown(*w, out, 300);
    }
    return rc;
}
