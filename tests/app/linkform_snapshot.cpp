// linkform_snapshot OUT.png: opens the link settings window of a main window that has just
// registered with a fake agent (ports 1, 2 and the simulated meters 201-204, port 203 at
// 9600 baud), saves a picture of the open window to OUT.png and ends. Used for the picture in
// docs/linkform.md; run it on a real display server, e.g. under `xvfb-run -a`.
#include "FakeMeter.h"
#include "Snapshot.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "speedform/SpeedForm.h"

#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: linkform_snapshot OUT.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    snapshot::ProgramState state("linkform_snapshot");
    {
        QFile ini(state.filePath(QStringLiteral("spectr.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[COM]\r\nCOM=203\r\nBaudRate=9600\r\nNetAddr=36\r\n");
    }

    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent(bus);
    agent.answerPortInfo = true;
    agent.portList = {1, 2, 201, 202, 203, 204};

    int rc = 1;
    {
        spectr::TForm1 form(bus, clock);
        form.show();
        // The first registration broadcast, answered with the port list and settings.
        testmeter::runAgent(clock, agent, 1000);
        QTimer::singleShot(0, &form, [&] {
            speedform::TCustomForm* w = form.LinkForm->WindowForm();
            if (w) {
                w->repaint();
                if (w->grab().save(out))
                    rc = 0;
                std::printf("saved %dx%d\n", w->width(), w->height());
            }
            form.LinkForm->Close();
        });
        form.LinkPropBtnClick(form.LinkPropBtn);
    }
    return rc;
}
