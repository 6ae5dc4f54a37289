// viewing_snapshot FILE.vy2 RECORD OUT.png: opens FILE in the viewing mode of a main window
// (no agent), as a file given on the command line is opened, steps the slider one record at a
// time to RECORD (as a replay would, so the memo holds the last parameters before it), saves a
// picture of the window's client area to OUT.png and ends. Used for the picture in docs/viewing.md; run it on a real display server,
// e.g. under `xvfb-run -a`.
#include "Snapshot.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"

#include <QPixmap>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: viewing_snapshot FILE.vy2 RECORD OUT.png\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int record = std::atoi(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);

    snapshot::ProgramState state("viewing_snapshot");

    platform::InProcBus bus;
    platform::VirtualClock clock;
    int rc = 1;
    {
        spectr::TForm1 form(bus, clock);
        form.show();
        if (!form.OpenLogFromOutside(file)) {
            std::fprintf(stderr, "viewing_snapshot: cannot open %s\n", argv[1]);
            return 1;
        }
        for (int i = 1; i <= record; ++i)
            form.TrackBar->setValue(i);
        // Once the window has been painted by the system.
        rc = snapshot::SaveWhenShown(form, out, 200);
    }
    return rc;
}
