// The poll controller in the window: registration, probes, identification, the polling
// cycle, drawing, memo, counters and agent errors.
#include "WindowFixture.h"

#include "app/core/IniFile.h"
#include "polling/MeasureRecord.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>

using testmeter::Meter;

namespace {

// The bytes of a request text.
std::vector<std::uint8_t> HexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A request of this body at `addr`, CRC in the given order, as upper-case hex.
std::string Request(std::uint8_t addr, const std::string& body, bool highFirst) {
    char a[3];
    std::snprintf(a, sizeof a, "%02X", addr);
    const auto frame = testmeter::WithCrc(HexBytes(std::string(a) + body), highFirst);
    std::string text;
    for (std::uint8_t b : frame) {
        char d[3];
        std::snprintf(d, sizeof d, "%02X", b);
        text += d;
    }
    return text;
}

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

TEST_F(WindowTest, TypicalRunProbesIdentifiesAndAlternatesTheTwoReads) {
    agent->meter = Meter{};
    create();
    run(1000);
    form->LinkStartBtnClick(form->LinkStartBtn);
    EXPECT_FALSE(form->FormAgent1->EnableMBMonitoring());
    ASSERT_EQ(form->FormAgent1->Commands().size(), 2u);
    EXPECT_EQ(form->FormAgent1->CommandInterval(), 500);
    // The meter stays silent for the probes, so both are sent, in this order.
    agent->meter = Meter{.silent = true};
    run(1000);
    ASSERT_GE(agent->chunks.size(), 2u);
    EXPECT_EQ(agent->chunks[0], "2411BCDA");
    EXPECT_EQ(agent->chunks[1], "2411DABC");
    EXPECT_EQ(spectr::ErrorCount, 2);   // both probes ended in error 2, counted while probing
    EXPECT_EQ(spectr::ReplyCount, 0);

    agent->meter = Meter{};
    run(500);
    EXPECT_TRUE(spectr::Identified);
    EXPECT_EQ(spectr::ReplyCount, 0);   // the identification reply is not counted
    EXPECT_EQ(spectr::Snapshot.DeviceIdBytes(), "V03");
    EXPECT_EQ(spectr::Snapshot.Kind, 0); // nor stored
    EXPECT_TRUE(form->FormAgent1->EnableMBMonitoring());
    EXPECT_EQ(form->FormAgent1->CommandInterval(), 1000);
    const std::string spectrum = Request(36, "0400FF0101", false);
    const std::string params = Request(36, "0400000059", false);
    ASSERT_EQ(form->FormAgent1->Commands().size(), 2u);
    EXPECT_EQ(form->FormAgent1->Commands()[0].Text, spectrum);
    EXPECT_EQ(form->FormAgent1->Commands()[1].Text, params);

    const std::size_t before = agent->requests.size();
    std::vector<int> kinds;
    for (int i = 0; i < 4; ++i) {
        run(1000);
        kinds.push_back(spectr::Snapshot.Kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{3, 1, 3, 1}));
    EXPECT_EQ(spectr::ReplyCount, 4);
    EXPECT_EQ(spectr::LastAddress, 36);
    ASSERT_EQ(agent->requests.size(), before + 4);
    EXPECT_EQ(agent->requests[before], spectrum);
    EXPECT_EQ(agent->requests[before + 1], params);
    EXPECT_EQ(agent->requests[before + 2], spectrum);
}

TEST_F(WindowTest, IdentificationChoosesClockAndCrcOrder) {
    struct Row {
        const char* id;
        std::int32_t clock;
        int direction;
    } const rows[] = {
        {"V01", 20000000, 1},
        {"V02", 14745600, 1},
        {"V03", 14745600, 0},
        {"V04", 14745600, 0},
        {"V05", 20000000, 0},  // unknown: start values stay
        {"V01 ", 20000000, 0}, // the whole text counts
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        spectr::ResetProgramState();
        form.reset();
        agent = std::make_unique<testmeter::FakeAgent>(bus);
        const bool highFirst = r.direction == 1;
        startPolling(Meter{.id = r.id, .highFirst = highFirst});
        EXPECT_EQ(spectr::ClockFreq, r.clock);
        EXPECT_EQ(form->FormAgent1->CRCDirection(), r.direction);
        EXPECT_EQ(form->FormAgent1->Commands()[0].Text, Request(36, "0400FF0101", highFirst));
        // Replies with the meter's CRC order pass the screening.
        run(2000);
        EXPECT_EQ(spectr::ReplyCount, 2);
    }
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

TEST_F(WindowTest, LinkStopResetsTheCountersAndPaintsTheCounterLines) {
    startPolling();
    run(3000);
    EXPECT_EQ(spectr::ReplyCount, 3);
    // 3 errors of 123 exchanges.
    spectr::ErrorCount = 3;
    spectr::ReplyCount = 120;
    form->ClearCanvas();
    form->PaintInfo();
    QImage reference(form->Surface().size(), QImage::Format_RGB32);
    reference.fill(kFace);
    {
        QPainter p(&reference);
        p.setFont(form->font());
        p.setPen(Qt::black);
        p.drawText(QPoint(151, 93 + QFontMetrics(form->font()).ascent()), QStringLiteral("3 из 123"));
    }
    const QRect third(151, 93, 120, QFontMetrics(form->font()).height());
    EXPECT_EQ(form->Surface().copy(third), reference.copy(third));
    // The first line holds the address 36 at y = 63.
    EXPECT_NE(form->Surface().copy(QRect(151, 63, 30, 10)), reference.copy(QRect(151, 63, 30, 10)));

    form->LinkStopBtn->click();
    EXPECT_FALSE(form->FormAgent1->CommandEnable());
    EXPECT_EQ(spectr::ReplyCount, 0);
    EXPECT_EQ(spectr::ErrorCount, 0);
    EXPECT_TRUE(spectr::Identified);
    QImage zero(form->Surface().size(), QImage::Format_RGB32);
    zero.fill(kFace);
    {
        QPainter p(&zero);
        p.setFont(form->font());
        p.setPen(Qt::black);
        p.drawText(QPoint(151, 93 + QFontMetrics(form->font()).ascent()), QStringLiteral("0 из 0"));
    }
    // "0 из 0" is shorter: the end of the earlier line stays visible, as nothing blanks it.
    const QRect zeroCells(151, 93, QFontMetrics(form->font()).horizontalAdvance(QStringLiteral("0 из 0")),
                          QFontMetrics(form->font()).height());
    EXPECT_EQ(form->Surface().copy(zeroCells), zero.copy(zeroCells));
    // The command list is left as it was.
    EXPECT_EQ(form->FormAgent1->Commands().size(), 2u);
}

TEST_F(WindowTest, LinkStartWhilePollingReturnsToProbingAndKeepsTheCounters) {
    startPolling();
    run(2000);
    answerNextRequestWithError(2);
    ASSERT_EQ(spectr::ReplyCount, 2);
    ASSERT_EQ(spectr::ErrorCount, 1);
    form->LinkStartBtn->click();
    EXPECT_FALSE(spectr::Identified);
    EXPECT_FALSE(form->FormAgent1->EnableMBMonitoring());
    EXPECT_EQ(form->FormAgent1->CommandInterval(), 500);
    EXPECT_EQ(form->FormAgent1->Commands()[0].Text, "2411BCDA");
    EXPECT_EQ(spectr::ReplyCount, 2);
    EXPECT_EQ(spectr::ErrorCount, 1);
    run(500);
    EXPECT_TRUE(spectr::Identified);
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
    spectr::ParamStrs = {"10", "20", "120", "300", "5", "36"};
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

TEST_F(WindowTest, ARegisterReplyLongerThanTheRecordIsStoredCutTo606Bytes) {
    startPolling();
    // 348 registers: 3 + 696 + 2 = 701 bytes, more than Data holds.
    std::vector<std::uint16_t> regs(348);
    for (std::size_t i = 0; i < regs.size(); ++i)
        regs[i] = static_cast<std::uint16_t>(i * 3);
    agent->meter = [&](const std::string&) { return testmeter::RegistersReply(36, regs, false); };
    run(1000);
    ASSERT_EQ(spectr::ReplyCount, 1);
    EXPECT_EQ(spectr::Snapshot.DataLen, 606);
    const auto frame = testmeter::RegistersReply(36, regs, false);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 606, spectr::Snapshot.Data.begin()));
}
