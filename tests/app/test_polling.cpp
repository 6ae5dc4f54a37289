// The poll controller as the window shows it: registration with the stored settings, drawing,
// memo, the counter lines, agent errors, the viewing mode and the link settings. The
// controller's own logic is tested without a window in tests/polling.
#include "WindowFixture.h"

#include "wire/HexText.h"
#include "app/core/IniFile.h"
#include "record/MeasureRecord.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QToolButton>

using testmeter::Meter;
using testmeter::Request;

namespace {

const QRgb kFace = qRgb(240, 240, 240);
const QRgb kBlue = qRgb(0, 0, 255);

} // namespace

TEST_F(WindowTest, RegistrationEnablesTheLinkButtonsAndSendsTheStoredPortSettings) {
    writeIni("[COM]\nCOM=7\nBaudRate=19200\nNetAddr=17\n");
    create();
    run(1000);
    EXPECT_EQ(spectr::AgentWindow, agent->handle());
    EXPECT_FALSE(form->SearchAgentTimer->enabled());
    for (QToolButton* b : {form->LinkStartBtn, form->LinkStopBtn, form->LinkPropBtn, form->RecBtn})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(form->PauseBtn->isEnabled());
    EXPECT_EQ(agent->port, 7);
    EXPECT_EQ(agent->baud, 19200u);
    EXPECT_EQ(spectr::NetAddr, 17);
    EXPECT_FALSE(form->FormAgent1->CommandEnable()); // "Enabled" not set: idle
    run(5000);
    EXPECT_TRUE(boxes.empty()); // the agent search never ran
}

TEST_F(WindowTest, StoredEnabledStartsPollingAtRegistration) {
    writeIni("[COM]\nEnabled=1\n");
    agent->meter = Meter{};
    create();
    run(1000);
    EXPECT_TRUE(form->FormAgent1->CommandEnable());
    EXPECT_EQ(form->FormAgent1->CommandInterval(), 500);
    run(500);
    EXPECT_TRUE(spectr::Identified);
}

// Window client area 464 x 381 (the designed one): plot 141 / 377 / 319 / 344.
TEST_F(WindowTest, SpectrumReplyIsDrawnAtThePixelsOfThePolyline) {
    create();
    form->SetSize(472, 413);
    QCoreApplication::processEvents();
    ASSERT_EQ(spectr::PlotLeft, 141);
    ASSERT_EQ(spectr::PlotWidth, 319);
    ASSERT_EQ(spectr::PlotBottom, 377);
    ASSERT_EQ(spectr::PlotHeight, 344);

    // All points equal: after the first rise from the base line, a horizontal line at the
    // top of the plot, y = 377 - 344 = 33, from point 1 (x = 142) to point 255 (x = 460).
    startPolling(Meter{.point = [](int) { return std::uint16_t{500}; }});
    run(1000);
    ASSERT_EQ(spectr::Snapshot.Kind, 3);
    const QImage& s = form->Surface();
    EXPECT_EQ(s.pixel(141, 377), kBlue);
    for (int x = 142; x <= 460; x += 53)
        EXPECT_EQ(s.pixel(x, 33), kBlue) << x;
    EXPECT_EQ(s.pixel(460, 33), kBlue);
    EXPECT_EQ(s.pixel(300, 34), kFace);
    EXPECT_EQ(s.pixel(300, 32), kFace);
    EXPECT_EQ(s.pixel(462, 33), kFace);

    // Only point 255 non-zero: along the base line, then steeply up to (460, 33).
    agent->meter = Meter{.point = [](int k) { return std::uint16_t(k == 255 ? 200 : 0); }};
    run(1000); // the parameter read
    ASSERT_EQ(spectr::Snapshot.Kind, 1);
    EXPECT_EQ(form->Surface().pixel(300, 33), kBlue); // the parameter reply leaves the plot alone
    run(1000); // the next spectrum read
    ASSERT_EQ(spectr::Snapshot.Kind, 3);
    const QImage& t = form->Surface();
    EXPECT_EQ(t.pixel(141, 377), kBlue);
    EXPECT_EQ(t.pixel(300, 377), kBlue);
    EXPECT_EQ(t.pixel(460, 33), kBlue);
    EXPECT_EQ(t.pixel(300, 33), kFace); // blanked before drawing
    EXPECT_EQ(t.pixel(300, 200), kFace);
    // The window shows its retained image.
    const QImage shownImage = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shownImage.pixel(460, 33), kBlue);
    EXPECT_EQ(shownImage.pixel(300, 377), kBlue);
}

TEST_F(WindowTest, MemoShowsModeDeviceTimeAndDecodedParameters) {
    startPolling();
    run(2000); // spectrum, then parameters
    ASSERT_EQ(spectr::Snapshot.Kind, 1);
    const QStringList lines = form->Memo1->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral("Информация ->"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("Режим - Мониторинг"));
    EXPECT_EQ(lines[3], QStringLiteral("ID - V03"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Время - ")));
    EXPECT_TRUE(QTime::fromString(lines[4].mid(8), QStringLiteral("h:mm:ss")).isValid() ||
                QTime::fromString(lines[4].mid(8), QStringLiteral("HH:mm:ss")).isValid())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], QString());
    EXPECT_EQ(lines[6], QStringLiteral("Расход, м3/ч - 12.500"));
    EXPECT_EQ(lines[7], QStringLiteral("Амплитуда, у.е - 777"));
    EXPECT_EQ(lines[8], QStringLiteral("Частота, % - 50.000"));
    EXPECT_EQ(lines[9], QStringLiteral("Сер.номер - 4321"));
    // V03: 2 * 14745600 / (4 * (0 + 1) * 100) = 73728 Hz.
    EXPECT_DOUBLE_EQ(spectr::MaxFreq, 73728.0);
}

TEST_F(WindowTest, LinkStopPaintsTheRunsCountersThenResetsThem) {
    startPolling();
    run(3000);
    EXPECT_EQ(spectr::ReplyCount, 3);
    // 3 errors of 123 exchanges.
    spectr::ErrorCount = 3;
    spectr::ReplyCount = 120;
    form->ClearCanvas();
    auto thirdLine = [this](const QString& text) {
        QImage reference(form->Surface().size(), QImage::Format_RGB32);
        reference.fill(kFace);
        QPainter p(&reference);
        p.setFont(form->font());
        p.setPen(Qt::black);
        p.drawText(QPoint(151, 93 + QFontMetrics(form->font()).ascent()), text);
        return reference;
    };
    const QRect third(151, 93, 120, QFontMetrics(form->font()).height());

    // The lines drawn at the stop show the run that ends, not the cleared counts.
    form->LinkStopBtn->click();
    EXPECT_EQ(form->Surface().copy(third), thirdLine(QStringLiteral("3 из 123")).copy(third));
    // The first line holds the address 36 at y = 63.
    EXPECT_NE(form->Surface().copy(QRect(151, 63, 30, 10)), thirdLine({}).copy(QRect(151, 63, 30, 10)));
    EXPECT_FALSE(form->FormAgent1->CommandEnable());
    EXPECT_EQ(spectr::ReplyCount, 0);
    EXPECT_EQ(spectr::ErrorCount, 0);
    EXPECT_TRUE(spectr::Identified);
    // The command list is left as it was.
    EXPECT_EQ(form->FormAgent1->Commands().size(), 2u);

    // A stop with nothing exchanged since: 0 из 0, drawn over the cells of its own text only.
    form->ClearCanvas();
    form->LinkStopBtn->click();
    const QRect zeroCells(151, 93, QFontMetrics(form->font()).horizontalAdvance(QStringLiteral("0 из 0")),
                          QFontMetrics(form->font()).height());
    EXPECT_EQ(form->Surface().copy(zeroCells), thirdLine(QStringLiteral("0 из 0")).copy(zeroCells));
}

TEST_F(WindowTest, AgentErrorTwoIsCountedAndRepaintsTheSpectrumWithoutBlanking) {
    startPolling(Meter{.point = [](int) { return std::uint16_t{500}; }});
    run(1000);
    form->ClearCanvas();
    ASSERT_EQ(form->Surface().pixel(300, 4 + 29), kFace);
    answerNextRequestWithError(2);
    answerNextRequestWithError(3); // other types are ignored
    EXPECT_EQ(spectr::ErrorCount, 1);
    EXPECT_EQ(form->Surface().pixel(300, 4 + 29), kBlue);
}

TEST_F(WindowTest, ViewingModeStopsPollingAtOnceAndKeepsTheCounters) {
    startPolling(Meter{.point = [](int) { return std::uint16_t{500}; }});
    run(1000);
    ASSERT_EQ(form->Surface().pixel(300, 33), kBlue);
    form->LookBtn->click();
    EXPECT_FALSE(form->FormAgent1->CommandEnable());
    EXPECT_EQ(spectr::ReplyCount, 1);
    EXPECT_EQ(form->Surface().pixel(300, 33), kFace);
    const std::size_t sent = agent->requests.size();
    run(3000);
    EXPECT_EQ(agent->requests.size(), sent);
    form->MonBtn->click(); // does not restart polling
    run(2000);
    EXPECT_EQ(agent->requests.size(), sent);
}

TEST_F(WindowTest, EmbeddedStartPollsAtRegistrationAndRepaintsTheCounters) {
    spectr::commandLineArgs = {"10", "20", "120", "300", "5", "36"};
    agent->meter = Meter{};
    create();
    run(1500); // registration starts the link by itself, then identification
    EXPECT_TRUE(spectr::Embedded);
    EXPECT_EQ(agent->port, 5);
    EXPECT_TRUE(spectr::Identified);
    EXPECT_TRUE(form->Timer1->enabled());
    form->close();
    EXPECT_FALSE(QFile::exists(iniPath()));
}

// After OK has changed the port or the address, a running link identifies the meter there:
// its own ID, clock and CRC order, with requests built for its address.
TEST_F(WindowTest, OkWithAnotherAddressOrPortIdentifiesAgain) {
    struct Row {
        const char* port;
        const char* addr;
    } const rows[] = {{"1", "17"}, {"4", "36"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.port) + "/" + r.addr);
        spectr::ResetProgramState();
        form.reset();
        agent = std::make_unique<testmeter::FakeAgent>(bus);
        startPolling(Meter{.id = "V03"});
        run(2000);
        ASSERT_EQ(spectr::Snapshot.DeviceIdBytes(), "V03");
        ASSERT_EQ(form->FormAgent1->CRCDirection(), 0);
        const auto addr = static_cast<std::uint8_t>(std::stoi(r.addr));
        agent->meter = Meter{.id = "V01", .addr = addr, .highFirst = true};
        form->ComboBox1->setEditText(QString::fromLatin1(r.port));
        form->ComboBox2->setEditText(QStringLiteral("9600"));
        form->NetAddrEdit->setText(QString::fromLatin1(r.addr));
        form->LinkOkBtnClick(form->LinkOkBtn);
        EXPECT_FALSE(spectr::Identified);
        run(1000);
        EXPECT_TRUE(spectr::Identified);
        EXPECT_EQ(spectr::Snapshot.DeviceIdBytes(), "V01");
        EXPECT_EQ(spectr::ClockFreq, 20000000);
        EXPECT_EQ(form->FormAgent1->CRCDirection(), 1);
        EXPECT_EQ(form->FormAgent1->Commands()[0].Text, Request(addr, "0400FF0101", true));
        const int before = spectr::ReplyCount;
        run(2000);
        EXPECT_EQ(spectr::ReplyCount, before + 2); // the new meter's replies pass the screening
    }
}

TEST_F(WindowTest, OkWithTheSameLinkOrAStoppedLinkDoesNotIdentifyAgain) {
    startPolling();
    form->ComboBox1->setEditText(QString::number(form->FormAgent1->Port()));
    form->ComboBox2->setEditText(QStringLiteral("19200"));
    form->NetAddrEdit->setText(QStringLiteral("36"));
    form->LinkOkBtnClick(form->LinkOkBtn);
    EXPECT_TRUE(spectr::Identified);
    EXPECT_EQ(form->FormAgent1->CommandInterval(), 1000);

    form->LinkStopBtnClick(form->LinkStopBtn);
    form->NetAddrEdit->setText(QStringLiteral("17"));
    form->LinkOkBtnClick(form->LinkOkBtn);
    EXPECT_FALSE(form->FormAgent1->CommandEnable()); // a stopped link stays stopped
    EXPECT_EQ(spectr::NetAddr, 17);
}


// The agent's window goes while a request waits for its answer; the agent started again
// registers, and the link the button started polls it without a stop and a start.
TEST_F(WindowTest, ANewAgentIsPolledByTheRunningLinkAlthoughTheOldOneLeftARequestUnanswered) {
    startPolling(Meter{});
    run(1000);
    ASSERT_TRUE(spectr::Identified);
    agent->meter = nullptr; // the next request gets neither a reply nor an error
    run(1000);
    ASSERT_TRUE(form->FormAgent1->RequestOutstanding());
    agent.reset(); // its window goes
    agent = std::make_unique<testmeter::FakeAgent>(bus);
    agent->meter = Meter{};
    run(2000); // the registration broadcast again, answered by the new agent
    ASSERT_EQ(spectr::AgentWindow, agent->handle());
    ASSERT_TRUE(form->FormAgent1->CommandEnable());
    const int before = spectr::ReplyCount;
    run(3000);
    EXPECT_GE(agent->requests.size(), 2u);
    EXPECT_GE(spectr::ReplyCount, before + 2);
}
