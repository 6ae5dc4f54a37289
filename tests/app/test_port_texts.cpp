// Why a port fails and what each port is, in the window: vyagent's core (scripted ports) on the
// in-process bus, the plot's warning line, the traffic window's line and the link settings'
// port list; and the maker's agent, which says neither, leaves all of them as they were.

#include "WindowFixture.h"

#include "agent/core/AgentCore.h"
#include "app/Translations.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/traffic/TrafficWindow.h"
#include "tests/agent/FakeLinks.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QFontMetrics>

using testmeter::Meter;

namespace {

// Builds a binding from a port number and a path. The number is narrowed to std::uint8_t, so every
// number used here (1 to 203) fits, while 256 would wrap to 0.
agent::PortBinding Bound(int n, const std::string& path) {
    agent::PortBinding b;
    b.number = static_cast<std::uint8_t>(n);
    b.path = path;
    return b;
}

// The meter behind a scripted serial port: answers as the fake meter does, 5 ms later.
std::function<std::vector<std::pair<int, agenttest::Bytes>>(const agenttest::Bytes&)> Answering() {
    // Returns a list of (delay in ms, bytes) pairs. When the fake meter gives no reply to the
    // request's hex text, the list is empty and the port stays silent.
    return [](const agenttest::Bytes& request) {
        std::vector<std::pair<int, agenttest::Bytes>> out;
        if (auto r = Meter{}(wire::BytesToHex(request)))
            out.push_back({5, *r});
        return out;
    };
}

class PortTexts : public WindowTest {
protected:
    // The fixture's own agent is dropped so that only the AgentCore from startAgent answers. With
    // the bus queued, messages move only in runQ. The analysis clock is pointed at the test clock
    // so that warning times follow clock.advance, and the old clock is kept for TearDown.
    void SetUp() override {
        WindowTest::SetUp();
        agent.reset();  // vyagent's core instead
        bus.setQueued(true);
        savedClock_ = spectr::AnalysisClockMs;
        spectr::AnalysisClockMs = [this] { return clock.now(); };
    }
    // The core is reset after the base teardown. The clock and the language are put back so that
    // the English of one test cannot leak into the next.
    void TearDown() override {
        WindowTest::TearDown();
        core.reset();
        spectr::AnalysisClockMs = savedClock_;
        spectr::UninstallLanguage();
    }
    // Each call replaces any earlier core. The describe callback defaults to empty, and it is
    // passed as the core's describePort option.
    void startAgent(std::vector<agent::PortBinding> ports,
                    std::function<agentlink::PortFields(const agent::PortBinding&)> describe = {}) {
        agent::AgentCore::Options o;
        o.describePort = std::move(describe);
        core = std::make_unique<agent::AgentCore>(bus, clock, links, std::move(ports), o);
    }
    // Time moves in 10 ms steps, and each step delivers whatever became due. A value that is not a
    // multiple of 10 rounds up: runQ(15) makes two steps, 20 ms in all. A value of zero or less
    // does nothing.
    void runQ(int ms) {
        for (int t = 0; t < ms; t += 10) {
            clock.advance(10);
            bus.deliverQueued();
        }
    }
    // Creates the window if needed and gives the startup exchange a second. It then presses start
    // and allows three seconds for the first poll.
    void startLink() {
        if (!form)
            create();
        runQ(1000);
        form->LinkStartBtnClick(form->LinkStartBtn);
        runQ(3000);
    }
    QStringList warning() { return form->Analysis().warningLines(); }
    // Formats the newest exchange in the traffic log, or gives an empty string when nothing has
    // been exchanged yet.
    QString lastTrafficAnswer() {
        const auto& ring = form->Traffic().log().exchanges();
        return ring.empty() ? QString() : QString::fromStdString(agentlink::FormatTrafficAnswer(ring.back()));
    }

    // The scripted devices share the test clock, so their replies (5 ms in Answering) arrive only
    // as runQ advances it.
    agenttest::FakeLinks links{clock};
    std::unique_ptr<agent::AgentCore> core;

private:
    std::function<std::int64_t()> savedClock_;
};

} // namespace

TEST_F(PortTexts, AReasonFromTheAgentIsInTheWarningLineAndTheTrafficUntilThePortOpens) {
    startAgent({Bound(1, "/dev/ttyS0")});
    auto& dev = links.device("/dev/ttyS0");
    // openError makes opening the device fail. why carries the structured cause that the window
    // turns into its own words.
    dev.openError = "permission denied on /dev/ttyS0, which belongs to group dialout (mode 0660)";
    dev.why = {{"cause", "denied"}, {"device", "/dev/ttyS0"}, {"group", "dialout"}};
    startLink();  // the first start polls port 1
    ASSERT_FALSE(warning().isEmpty());
    EXPECT_EQ(warning().front(), QStringLiteral("Порт 1: нет доступа (группа dialout)"))
        << warning().join(';').toStdString();
    // The traffic line carries the same reason after the dash that follows the port-error mark.
    EXPECT_TRUE(lastTrafficAnswer().contains(QStringLiteral("×  ошибка порта — Порт 1: нет доступа (группа dialout)")))
        << lastTrafficAnswer().toStdString();
    // The traffic window's last row must show exactly the text that the log formats.
    form->Traffic().open();
    const auto* m = form->Traffic().window()->model();
    EXPECT_EQ(m->data(m->index(m->rowCount() - 1), Qt::DisplayRole).toString(), lastTrafficAnswer());

    // Another cause, then the port opens: the line follows and then goes.
    dev.why = {{"cause", "busy"}, {"device", "/dev/ttyS0"}};
    // One more second of polling, and the warning line follows the new cause.
    runQ(1000);
    EXPECT_EQ(warning().front(), QStringLiteral("Порт 1: занят другой программой"));
    // With no open error and a meter answering, the port opens. The warning empties, and
    // ReplyCount shows that replies arrive.
    dev.openError.clear();
    dev.respond = Answering();
    runQ(3000);
    EXPECT_TRUE(warning().isEmpty()) << warning().join(';').toStdString();
    EXPECT_GT(spectr::ReplyCount, 0);
}

TEST_F(PortTexts, TheReasonsInEnglish) {
    spectr::InstallLanguage(spectr::Language::English);
    startAgent({Bound(1, "/dev/ttyS0")});
    auto& dev = links.device("/dev/ttyS0");
    dev.openError = "no such device";
    // Each cause maps to its own English line. An empty why falls back to the agent's openError
    // text, shown in parentheses.
    const struct {
        agentlink::PortFields why;
        const char* line;
    } cases[] = {
        {{{"cause", "denied"}, {"group", "dialout"}}, "Port 1: access denied (group dialout)"},
        {{{"cause", "missing"}, {"device", "/dev/ttyUSB0"}}, "Port 1: no such device /dev/ttyUSB0"},
        {{{"cause", "busy"}}, "Port 1: in use by another program"},
        {{{"cause", "line"}}, "Port 1: parity or stop bits refused"},
        {{}, "Port 1: cannot be opened (no such device)"},  // the agent's own words
    };
    create();
    for (const auto& c : cases) {
        dev.why = c.why;
        // Only the first case has to start the link. Later cases reuse the running link and just
        // wait for the next failed open.
        if (!form->FormAgent1->CommandEnable())
            startLink();
        runQ(1000);
        ASSERT_FALSE(warning().isEmpty()) << c.line;
        EXPECT_EQ(warning().front(), QString::fromUtf8(c.line));
    }
    // Set below what the agent takes: its refusal of the baud rate.
    form->FormAgent1->SetBaudRate(300);
    runQ(1000);
    EXPECT_EQ(warning().front(), QStringLiteral("Port 1: 300 baud refused"));
}

// The maker's agent says nothing about error 1: the warning line and the traffic are as they
// always were.
TEST_F(WindowTest, ErrorOneWithoutAReasonShowsAsBefore) {
    // This is a WindowTest and not a PortTexts, so the clock redirection is done and undone here.
    // Only EXPECTs follow, so the restore at the end is always reached.
    const auto savedClock = spectr::AnalysisClockMs;
    spectr::AnalysisClockMs = [this] { return clock.now(); };
    startPolling(Meter{});
    // With no meter, the fixture agent's answers are the scripted error 1. Six of them leave only
    // the no-answer line, with no port reason.
    agent->meter = nullptr;
    for (int i = 0; i < 6; ++i)
        answerNextRequestWithError(1);
    const QStringList lines = form->Analysis().warningLines();
    EXPECT_EQ(lines, QStringList{QStringLiteral("Нет ответа 6 с")}) << lines.join(';').toStdString();
    const auto& ring = form->Traffic().log().exchanges();
    const std::string answer = agentlink::FormatTrafficAnswer(ring.back());
    // The port-error mark is there, but no dash follows it, because this agent gives no reason.
    EXPECT_NE(answer.find("×  ошибка порта"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("—"), std::string::npos) << answer;
    EXPECT_EQ(form->FormAgent1->AgentDescribes(), 0);
    spectr::AnalysisClockMs = savedClock;
}

TEST_F(PortTexts, ThePortListSaysWhatEachPortIsAndTheFieldKeepsTheNumber) {
    startAgent({Bound(1, "/dev/ttyS0"), Bound(6, "rtu-tcp://192.168.1.20:4001"), Bound(7, "/dev/ttyUSB0"),
                Bound(8, "/dev/serial/by-id/usb-gone"), Bound(203, "sim:V03")},
               [](const agent::PortBinding& p) {
                   // Starts from the core's default fields for the binding and adds access, group
                   // or adapter for some ports. Ports 6 and 203 keep the defaults and show as a
                   // gateway and a simulator.
                   agentlink::PortFields f = agent::AgentCore::describeBinding(p);
                   if (p.number == 1) f["access"] = "no", f["group"] = "dialout";
                   if (p.number == 7) f["adapter"] = "USB-RS485 (FTDI)", f["access"] = "yes";
                   if (p.number == 8) f["access"] = "missing";
                   return f;
               });
    create();
    runQ(1000);
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i)
        items << form->ComboBox1->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("1 — /dev/ttyS0, нет доступа"),
                                  QStringLiteral("6 — шлюз 192.168.1.20:4001"),
                                  QStringLiteral("7 — USB-RS485 (FTDI) /dev/ttyUSB0"),
                                  QStringLiteral("8 — /dev/serial/by-id/usb-gone, нет устройства"),
                                  QStringLiteral("203 — имитатор V03")}));
    // The list items carry descriptions, but the edit field shows only the port number.
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("1")) << "the field shows the number";
    // The popup must be at least as wide as the longest item, the by-id path with its suffix.
    EXPECT_GE(form->ComboBox1->view()->minimumWidth(),
              form->ComboBox1->fontMetrics().horizontalAdvance(items[3]))
        << "the list opens wide enough to read";

    // Chosen from the list, the field holds the number, and OK sends it.
    form->ComboBox1->setCurrentIndex(4);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices. It is
    // emitted here so that the window's handler runs as it would for a click.
    emit form->ComboBox1->activated(4);
    EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("203"));
    // The field holds a whole description, "7 — …". On OK the leading number is still what is
    // taken, so the port becomes 7.
    form->ComboBox1->setEditText(items[2]);  // the whole description in the field: still its number
    form->LinkOkBtnClick(form->LinkOkBtn);
    EXPECT_EQ(form->FormAgent1->Port(), 7);
}

// The maker's agent sends bare numbers: the list shows them as it always did.
TEST_F(WindowTest, ThePortListOfAnAgentWithoutTextsIsBareNumbers) {
    // The fixture agent answers the port query with numbers only, so each item is just its number.
    agent->answerPortInfo = true;
    agent->portList = {1, 2, 12};
    create();
    run(1000);
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i)
        items << form->ComboBox1->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("12")}));
}

// The warning line at the default size and at 1280 x 1024: inside the plot, a long device path
// shortened in its middle.
TEST_F(PortTexts, TheWarningLineFitsThePlotAtBothSizes) {
    // A by-id path long enough that the warning must be shortened in its middle to fit the plot.
    startAgent({Bound(1, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")});
    auto& dev = links.device("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    dev.openError = "no such device";
    dev.why = {{"cause", "missing"}, {"device", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}};
    startLink();
    // 464 x 381 is the default size checked here, and 1280 x 1024 the large one.
    for (const QSize size : {QSize(464, 381), QSize(1280, 1024)}) {
        form->resize(size);
        runQ(500);
        QCoreApplication::processEvents();
        // Converted to RGB32 so that pixels compare exactly against QColor(220, 0, 0).rgb().
        const QImage shown = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // When SPECTR_TEST_SHOTS names a folder, each size's screenshot is saved there for
        // inspection.
        if (const QByteArray dir = qgetenv("SPECTR_TEST_SHOTS"); !dir.isEmpty())
            shown.save(QString::fromLocal8Bit(dir) + QStringLiteral("/warning-%1.png").arg(size.width()));
        // Red text only within the plot's width, at its top.
        int minX = shown.width(), maxX = -1;
        // Scans 40 rows from the plot's top edge. minX starts at the image width and maxX at -1,
        // so maxX >= 0 proves some red was found.
        for (int y = spectr::PlotBottom - spectr::PlotHeight; y < spectr::PlotBottom - spectr::PlotHeight + 40; ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == QColor(220, 0, 0).rgb())
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
        ASSERT_GE(maxX, 0) << size.width();
        EXPECT_GE(minX, spectr::PlotLeft) << size.width();
        EXPECT_LE(maxX, spectr::PlotLeft + spectr::PlotWidth) << size.width();
    }
}

// A first start (no port stored) where no serial port may be opened: the simulated meter is
// offered, and taken on yes. A stored port, a port the user may open, a gateway or the maker's
// agent: no question.
TEST_F(PortTexts, AFirstStartWithoutAnOpenablePortOffersTheSimulatedMeter) {
    // The yes/no prompt is replaced by one that records each question and returns answer. It is
    // restored at the end.
    const auto saved = spectr::AskYesNo;
    std::vector<QString> asked;
    bool answer = true;
    spectr::AskYesNo = [&](QWidget*, const QString& text) {
        asked.push_back(text);
        return answer;
    };
    // Port 1 is marked not accessible and port 2 accessible. Gateways and simulators keep the
    // core's default fields.
    const auto describe = [](const agent::PortBinding& p) {
        agentlink::PortFields f = agent::AgentCore::describeBinding(p);
        if (p.number == 1) f["access"] = "no", f["group"] = "dialout";
        if (p.number == 2) f["access"] = "yes";
        return f;
    };
    struct Case {
        const char* what;
        std::vector<agent::PortBinding> ports;
        const char* ini;
        bool offered;
    } cases[] = {
        {"first start, no openable port", {Bound(1, "/dev/ttyS0"), Bound(201, "sim:V01"), Bound(203, "sim:V03")}, "", true},
        {"a port stored", {Bound(1, "/dev/ttyS0"), Bound(203, "sim:V03")}, "[COM]\nCOM=1\n", false},
        {"a port that opens", {Bound(1, "/dev/ttyS0"), Bound(2, "/dev/ttyUSB0"), Bound(203, "sim:V03")}, "", false},
        {"a gateway", {Bound(1, "/dev/ttyS0"), Bound(6, "rtu-tcp://10.0.0.5:4001"), Bound(203, "sim:V03")}, "", false},
    };
    // Each case starts afresh with a new window, a new core and no settings file. The case's ini
    // is then written only when it is not empty.
    for (auto& c : cases) {
        asked.clear();
        form.reset();
        core.reset();
        QFile::remove(iniPath());
        if (*c.ini)
            writeIni(c.ini);
        startAgent(c.ports, describe);
        create();
        runQ(1000);
        QCoreApplication::processEvents();
        // The question comes only in the first case. There, no serial port is openable and no port
        // is stored, and the simulator offered is 203, not 201.
        EXPECT_EQ(asked.size(), c.offered ? 1u : 0u) << c.what;
        if (c.offered && !asked.empty()) {
            EXPECT_EQ(asked[0], QStringLiteral("Нет последовательного порта, который можно открыть. "
                                               "Подключиться к имитатору прибора V03 (порт 203)?"));
            EXPECT_EQ(form->FormAgent1->Port(), 203) << "taken on yes";
            EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("203"));
        }
        // Another second passes to prove that the question is not asked again in the same run.
        runQ(1000);
        QCoreApplication::processEvents();
        EXPECT_LE(asked.size(), 1u) << c.what << ": asked once a run";
    }
    // No: nothing changes.
    answer = false;
    asked.clear();
    form.reset();
    core.reset();
    QFile::remove(iniPath());
    startAgent({Bound(1, "/dev/ttyS0"), Bound(203, "sim:V03")}, describe);
    create();
    runQ(1000);
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(form->FormAgent1->Port(), 1);
    spectr::AskYesNo = saved;
}

// The maker's agent describes nothing: a first start asks nothing.
TEST_F(WindowTest, AFirstStartWithTheMakersAgentAsksNothing) {
    const auto saved = spectr::AskYesNo;
    int asked = 0;
    // Counts questions and would say yes, so any question at all would show.
    spectr::AskYesNo = [&](QWidget*, const QString&) { return ++asked, true; };
    agent->answerPortInfo = true;
    agent->portList = {1, 203};
    create();
    run(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 0);
    spectr::AskYesNo = saved;
}
