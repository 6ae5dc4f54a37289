// linkscan_snapshot LINKFORM.png FINDMETER.png [en|maker]: the link settings window of a main
// window registered with a fake agent that takes parity and stop bits (the strip below the
// designed part shown; "maker": an agent without that extension and 8O1 stored, the strip with
// its note), and the "Найти прибор" dialog after its quick scan found the fake meter at
// address 36. Used for the pictures in docs/linkform.md; run it on a real display server, e.g.
// under `xvfb-run -a`.
#include "FakeMeter.h"
#include "Snapshot.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/Translations.h"
#include "app/scan/FindMeterDialog.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "speedform/SpeedForm.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    spectr::Application app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: linkscan_snapshot LINKFORM.png FINDMETER.png [en|maker]\n");
        return 2;
    }
    const QString linkOut = QString::fromLocal8Bit(argv[1]);
    const QString findOut = QString::fromLocal8Bit(argv[2]);

    const bool maker = argc == 4 && std::strcmp(argv[3], "maker") == 0;
    snapshot::ProgramState state("linkscan_snapshot");
    {
        QFile ini(state.filePath(QStringLiteral("spectr.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[COM]\r\nCOM=203\r\nBaudRate=9600\r\nNetAddr=36\r\n");
        if (maker)
            ini.write("Line=8O1\r\n");
        if (argc == 4 && std::strcmp(argv[3], "en") == 0)
            ini.write("[Main]\r\nLanguage=en\r\n");
    }
    if (argc == 4 && std::strcmp(argv[3], "en") == 0)
        spectr::InstallLanguage(spectr::Language::English);

    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent(bus);
    agent.answerPortInfo = true;
    agent.answerLineSettings = !maker;
    agent.portList = {1, 2, 201, 202, 203, 204};
    agent.meter = testmeter::Meter{};

    int rc = 0;
    {
        spectr::TForm1 form(bus, clock);
        form.show();
        testmeter::runAgent(clock, agent, 1000);
        QTimer::singleShot(0, &form, [&] {
            speedform::TCustomForm* w = form.LinkForm->WindowForm();
            if (!w) {
                rc = 1;
                return;
            }
            w->repaint();
            if (!w->grab().save(linkOut))
                rc = 1;
            std::printf("saved %dx%d\n", w->width(), w->height());
            QTimer::singleShot(0, &form, [&] {
                spectr::FindMeterDialog* d = nullptr;
                for (QWidget* t : QApplication::topLevelWidgets())
                    if (auto* f = qobject_cast<spectr::FindMeterDialog*>(t); f && f->isVisible())
                        d = f;
                if (!d) {
                    rc = 1;
                    return;
                }
                for (int i = 0; i < 300 && d->running(); ++i) {
                    testmeter::runAgent(clock, agent, 10);
                    QCoreApplication::processEvents();
                }
                d->repaint();
                if (!d->grab().save(findOut))
                    rc = 1;
                std::printf("saved %dx%d\n", d->width(), d->height());
                d->reject();
            });
            form.FindMeterBtn->click();
            form.LinkForm->Close();
        });
        form.LinkPropBtnClick(form.LinkPropBtn);
    }
    return rc;
}
