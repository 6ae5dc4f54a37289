// Spectrum analysis on the plot: the link warning of every view, and the analysis view reached
// through the right-button menu and the keys, read from the window's pixels.

#include "WindowFixture.h"

#include "app/analysis/PlotAnalysis.h"
#include "app/traffic/TrafficWindow.h"
#include "display/qt/AnalysisPainter.h"
#include "logfiles/LogReader.h"
#include "app/OpenDialog.h"
#ifndef _WIN32
#include "tests/logfiles/FifoProbe.h"
#include "tests/support/PixelProbe.h"
#endif

#include <QDir>
#include <filesystem>
#include <set>
#include <fstream>

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

using testmeter::Meter;

namespace {

const QRgb kFace = QColor(240, 240, 240).rgb();

// Pixels of the window as shown, overlay included.
QImage Shown(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

using testsupport::HasColour;

// A meter that refuses the spectrum read with exception 03 and answers the rest.
std::optional<std::vector<std::uint8_t>> RefusingSpectrum(const std::string& request) {
    const Meter m;
    if (request.substr(2, request.size() - 6) == "0400FF0101")
        return testmeter::WithCrc({m.addr, 0x84, 0x03}, false);
    return m(request);
}

// The rows of a CSV file as Python's csv module reads them (UTF-8); nothing when Python fails.
std::optional<std::vector<QStringList>> ReadCsvWithPython(const QString& path) {
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                               : QStringLiteral("python3");
    QProcess p;
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import csv, json, sys\n"
                                    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                    "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)\n"),
                     path});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << python.toStdString() << ": " << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    std::vector<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows.push_back(fields);
    }
    return rows;
}

class AnalysisTest : public AnalysisClockTest {
protected:
    spectr::PlotAnalysis& analysis() { return form->Analysis(); }
    void trigger(const char* name) {
        QAction* a = analysis().action(name);
        ASSERT_NE(a, nullptr) << name;
        a->trigger();
        QCoreApplication::processEvents();
    }
    // The top-right corner of the plot, where the warning goes.
    QRect warningCorner() const {
        return QRect(spectr::PlotLeft + spectr::PlotWidth - 120, spectr::PlotBottom - spectr::PlotHeight, 120, 30);
    }
};

} // namespace

// An agent that takes requests and answers neither with a reply nor with an error (it serves
// another window under this one's device number, or hangs): the window does not wait for good.
// It registers again and says so in the warning line until a reply comes.
TEST_F(AnalysisTest, ARequestTheAgentLeavesUnansweredIsToldAndTheLinkRegistersAgain) {
    startPolling();
    run(2000);
    ASSERT_TRUE(analysis().warningLines().isEmpty());
    agent->meter = nullptr;
    run(form->FormAgent1->StallTimeout() + 1000);
    EXPECT_EQ(form->FormAgent1->Stalls(), 1u);
    EXPECT_TRUE(analysis().warningLines().contains(
        QStringLiteral("Агент не ответил на запрос: регистрация заново (1)")))
        << analysis().warningLines().join(';').toStdString();
    agent->meter = Meter{};
    run(form->FormAgent1->StallTimeout() + 3000); // the probe sent meanwhile is lost as well
    EXPECT_GE(form->FormAgent1->Stalls(), 1u);
    const int replies = spectr::ReplyCount;
    run(2000);
    EXPECT_GT(spectr::ReplyCount, replies) << "polling goes on";
    EXPECT_TRUE(analysis().warningLines().isEmpty()) << analysis().warningLines().join(';').toStdString();
}

TEST_F(AnalysisTest, ASilentMeterShowsNoAnswerInRedUntilTheNextGoodReply) {
    startPolling(Meter{.silent = true});
    // Probing polls every 500 ms: after three periods without a reply the warning is up.
    run(1000);
    EXPECT_TRUE(analysis().warningLines().isEmpty()) << analysis().warningLines().join(';').toStdString();
    run(1500);
    ASSERT_EQ(analysis().warningLines(), QStringList{QStringLiteral("Нет ответа 3 с")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(HasColour(Shown(*form), warningCorner(), QColor(220, 0, 0)));
    EXPECT_FALSE(HasColour(form->Surface(), warningCorner(), QColor(220, 0, 0))); // drawn over, not into

    agent->meter = Meter{};
    run(1500); // identification, then the spectrum read
    EXPECT_TRUE(analysis().warningLines().isEmpty());
    QCoreApplication::processEvents();
    // Gone without a trace: the corner shows the plain image again.
    EXPECT_EQ(Shown(*form).copy(warningCorner()), form->Surface().copy(warningCorner()));

    form->LinkStopBtnClick(form->LinkStopBtn);
    EXPECT_FALSE(form->session().health().running());
}

TEST_F(AnalysisTest, ExceptionRepliesAreShownWithTheirRequestAndCounted) {
    agent->meter = RefusingSpectrum;
    startPolling(Meter{});
    agent->meter = RefusingSpectrum;
    run(4000); // spectrum refused, parameters answered, twice
    EXPECT_EQ(form->session().health().exceptionCount(), 2u);
    // The parameter replies between the refusals do not hide it.
    EXPECT_EQ(analysis().warningLines(), QStringList{QStringLiteral("Исключение 03 (чтение спектра)")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(HasColour(Shown(*form), warningCorner(), QColor(220, 0, 0)));
    EXPECT_EQ(analysis().countsLine(), QStringLiteral("Ошибок: 2 из 4"));

    agent->meter = Meter{};
    run(2000);
    EXPECT_TRUE(analysis().warningLines().isEmpty());
}

// Whatever starts the link arms the warning: the automatic start of a stored Enabled=1 and
// the embedded start, both run by the registration, as well as the button.
TEST_F(AnalysisTest, EveryStartOfTheLinkArmsTheWarning) {
    const struct Case {
        const char* ini;
        std::vector<std::string> args;
    } cases[] = {
        {"[COM]\nEnabled=1\n", {}},
        {"", {"100", "50", "120", "300", "1", "36"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        form.reset();
        spectr::ResetProgramState();
        QFile::remove(iniPath());
        writeIni(c.ini);
        spectr::commandLineArgs = c.args;
        agent = std::make_unique<testmeter::FakeAgent>(bus);
        agent->meter = Meter{.silent = true};
        create();
        run(1000); // registered: the link starts by itself
        ASSERT_TRUE(form->FormAgent1->CommandEnable());
        EXPECT_TRUE(form->session().health().running());
        run(3000);
        EXPECT_EQ(analysis().warningLines(), QStringList{QStringLiteral("Нет ответа 3 с")});
    }
}

// A meter that refuses Report Slave ID with an exception is told and counted; the probes go
// on at their own pace, and the first identification clears the line.
TEST_F(AnalysisTest, ARefusedIdentificationIsShownAndCountedWhileTheProbesGoOn) {
    const auto refusing = [](const std::string& request) -> std::optional<std::vector<std::uint8_t>> {
        if (request.substr(2, request.size() - 6) == "11")
            return testmeter::WithCrc({36, 0x91, 0x01}, false);
        return Meter{}(request);
    };
    agent->meter = refusing;
    create();
    run(1000);
    form->LinkStartBtnClick(form->LinkStartBtn);
    const std::size_t sent = agent->requests.size();
    run(2000);
    EXPECT_FALSE(spectr::Identified);
    EXPECT_EQ(agent->requests.size() - sent, 4u); // one probe per 500 ms, as without the refusals
    EXPECT_EQ(form->session().health().exceptionCount(), 4u);
    EXPECT_TRUE(analysis().warningLines().contains(QStringLiteral("Исключение 01 (идентификация)")))
        << analysis().warningLines().join(';').toStdString();
    trigger("analysisView");
    EXPECT_EQ(analysis().countsLine(), QStringLiteral("Ошибок: 4 из 4"));

    agent->meter = Meter{};
    run(1500);
    EXPECT_TRUE(spectr::Identified);
    EXPECT_TRUE(analysis().warningLines().isEmpty()) << analysis().warningLines().join(';').toStdString();
}

TEST_F(AnalysisTest, RepliesWithAWrongCrcCountAsErrorsAndKeepTheLinkSilent) {
    startPolling(Meter{});
    agent->meter = [](const std::string& request) -> std::optional<std::vector<std::uint8_t>> {
        auto reply = Meter{}(request);
        if (reply) reply->back() ^= 0x5A;
        return reply;
    };
    run(5000);
    EXPECT_EQ(analysis().countsLine(), QStringLiteral("Ошибок: 5 из 5"));
    ASSERT_EQ(analysis().warningLines().size(), 1);
    EXPECT_TRUE(analysis().warningLines()[0].startsWith(QStringLiteral("Нет ответа"))) << analysis().warningLines()[0].toStdString();
}

TEST_F(AnalysisTest, TheAnalysisViewIsOneKeyAwayAndLeavesThePlainPlotAsItWas) {
    startPolling(Meter{.point = [](int k) { return static_cast<std::uint16_t>(k == 100 ? 900 : k == 200 ? 600 : 50); }});
    run(2000);
    const QImage plain = form->Surface();
    form->activateWindow();
    form->setFocus();
    QTest::keyClick(form.get(), Qt::Key_A);
    QCoreApplication::processEvents();
    ASSERT_TRUE(analysis().viewActive());
    const spectr::PlotArea inner = spectr::AnalysisInnerArea({spectr::PlotLeft, spectr::PlotBottom, spectr::PlotWidth, spectr::PlotHeight});
    const QImage a = form->Surface();
    // Axes: a black frame round the plot, a white inside with a light grid, labels at the left.
    EXPECT_EQ(a.pixel(inner.PlotLeft, inner.PlotBottom - 20), QColor(Qt::black).rgb());
    EXPECT_TRUE(HasColour(a, QRect(inner.PlotLeft + 1, inner.PlotBottom - inner.PlotHeight + 1, inner.PlotWidth - 2, inner.PlotHeight - 2), spectr::GridColor()));
    EXPECT_TRUE(HasColour(a, QRect(spectr::PlotLeft, inner.PlotBottom - inner.PlotHeight, 40, inner.PlotHeight), Qt::black));
    // The highest peak (point 100) is marked.
    EXPECT_TRUE(HasColour(a, QRect(static_cast<int>(analysis().zoom().toPixelX(100)) - 5, inner.PlotBottom - inner.PlotHeight, 10, 20), spectr::PeakColor()));
    // Remembered in its own section.
    EXPECT_TRUE(form->ini().readBool("Analysis", "View", false));

    QTest::keyClick(form.get(), Qt::Key_A);
    QCoreApplication::processEvents();
    EXPECT_FALSE(analysis().viewActive());
    // The spectrum is the same record: the plain plot is back pixel for pixel.
    EXPECT_EQ(form->Surface(), plain);
}

TEST_F(AnalysisTest, TheRightButtonOpensTheMenuAndLeftClickKeepsItsMeaning) {
    create();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(300, 200), form->mapToGlobal(QPoint(300, 200)));
    QCoreApplication::sendEvent(form.get(), &e);
    QCoreApplication::processEvents();
    EXPECT_TRUE(analysis().menu()->isVisible());
    analysis().menu()->hide();
    EXPECT_FALSE(analysis().viewActive()); // opening the menu changes nothing
}

TEST_F(AnalysisTest, TheCursorFollowsTheMouseWithFrequencyAmplitudeAndPoint) {
    startPolling();
    run(2000); // spectrum, then parameters: MaxFreq known
    ASSERT_GT(spectr::MaxFreq, 0);
    trigger("analysisView");
    const spectr::PlotArea inner = spectr::AnalysisInnerArea({spectr::PlotLeft, spectr::PlotBottom, spectr::PlotWidth, spectr::PlotHeight});
    const QPoint at(static_cast<int>(std::lround(analysis().zoom().toPixelX(128))), inner.PlotBottom - 30);
    const QImage before = Shown(*form);
    QTest::mouseMove(form.get(), at);
    QCoreApplication::processEvents();
    const auto text = analysis().cursorText(at);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains(QStringLiteral("т. 128"))) << text->toStdString();
    EXPECT_TRUE(text->contains(QStringLiteral("A = 128"))) << text->toStdString();
    EXPECT_TRUE(text->contains(QStringLiteral("Гц"))) << text->toStdString();
    EXPECT_NE(Shown(*form), before); // the crosshair is drawn
    EXPECT_FALSE(analysis().cursorText(QPoint(inner.PlotLeft - 10, at.y())).has_value());
}

TEST_F(AnalysisTest, HeldScaleKeepsTheLargestValueUntilReset) {
    int top = 1000;
    startPolling(Meter{.point = [&top](int k) { return static_cast<std::uint16_t>(k == 50 ? top : 10); }});
    run(2000);
    trigger("analysisView");
    trigger("peaks"); // no marks over the top of the curve
    trigger("scaleHeld");
    top = 100;
    run(2000);
    // The peak of 100 now stands at a tenth of the held 1000.
    const spectr::PlotArea inner = spectr::AnalysisInnerArea({spectr::PlotLeft, spectr::PlotBottom, spectr::PlotWidth, spectr::PlotHeight});
    const int x = static_cast<int>(std::lround(analysis().zoom().toPixelX(50)));
    const int y = static_cast<int>(std::lround(inner.PlotBottom - 100.0 * inner.PlotHeight / 1000));
    EXPECT_TRUE(HasColour(form->Surface(), QRect(x - 1, y - 1, 3, 3), spectr::LiveColor()));
    trigger("resetScale");
    // The top of the scale a few pixels under the frame, where the peak shows.
    const int topY = static_cast<int>(std::lround(analysis().zoom().toPixelY(100)));
    EXPECT_GT(topY, inner.PlotBottom - inner.PlotHeight);
    EXPECT_TRUE(HasColour(form->Surface(), QRect(x - 1, topY - 1, 3, 3), spectr::LiveColor()));
}

TEST_F(AnalysisTest, TracesAndAReferenceSavedAsAOneRecordLogAndTakenBack) {
    int top = 500;
    startPolling(Meter{.point = [&top](int k) { return static_cast<std::uint16_t>(k == 50 ? top : 100); }});
    run(2000);
    trigger("analysisView");
    trigger("freezeReference");
    ASSERT_TRUE(analysis().reference().has_value());
    top = 300;
    run(2000);
    // The reference in grey where the live curve has gone down.
    EXPECT_TRUE(HasColour(form->Surface(), QRect(spectr::PlotLeft, 0, spectr::PlotWidth, spectr::PlotBottom), spectr::ReferenceColor()));
    top = 500;
    trigger("resetTraces");
    run(2000);
    trigger("maxHold");
    trigger("minHold");
    trigger("average");
    top = 300;
    run(2000);
    ASSERT_EQ(analysis().traces().maxHold()->at(49), 500);
    EXPECT_EQ(analysis().traces().minHold()->at(49), 300);
    EXPECT_EQ(analysis().traces().average()->at(49), 400);
    const QImage s = form->Surface();
    EXPECT_TRUE(HasColour(s, QRect(spectr::PlotLeft, 0, spectr::PlotWidth, spectr::PlotBottom), spectr::MaxHoldColor()));

    const QString file = dir.filePath(QStringLiteral("ref.vy2"));
    ASSERT_FALSE(analysis().saveReference(file).has_value());
    const auto loaded = spectr::LoadLogFile(spectr::ToPath(file));
    ASSERT_EQ(loaded.Records.size(), 1u);
    EXPECT_EQ(spectr::SpectrumPoints(loaded.Records[0].ValidData()), analysis().reference());
    // A whole spectrum frame whose CRC is good, low byte first, as the meter sends it.
    const auto data = loaded.Records[0].ValidData();
    ASSERT_GE(data.size(), 2u);
    const std::vector<std::uint8_t> body(data.begin(), data.end() - 2);
    EXPECT_EQ(testmeter::WithCrc(body, false), std::vector<std::uint8_t>(data.begin(), data.end()));

    trigger("clearReference");
    EXPECT_FALSE(analysis().reference().has_value());
    EXPECT_FALSE(analysis().loadReference(file, 0).has_value());
    ASSERT_TRUE(analysis().reference().has_value());
    EXPECT_EQ(analysis().reference()->at(49), 500);
    // A record that is not there is refused with a message.
    const auto error = analysis().loadReference(file, 5);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QStringLiteral("нет записи 5")));

    trigger("resetTraces");
    EXPECT_EQ(analysis().traces().recordsSeen(), 0u);
}

TEST_F(AnalysisTest, WheelZoomsAroundTheCursorAndHomeResets) {
    startPolling();
    run(2000);
    trigger("analysisView");
    const QImage whole = form->Surface();
    const QPointF at(300, 200);
    QWheelEvent wheel(at, form->mapToGlobal(at), QPoint(), QPoint(0, 480), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(form.get(), &wheel);
    ASSERT_TRUE(analysis().zoom().zoomed());
    EXPECT_LT(analysis().zoom().x().hi - analysis().zoom().x().lo, 255.0);
    EXPECT_NE(form->Surface(), whole);
    trigger("resetZoom");
    EXPECT_FALSE(analysis().zoom().zoomed());
    EXPECT_EQ(form->Surface(), whole);

    // Ctrl+drag: a rubber band; it is no click, so no read-out.
    QTest::mousePress(form.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(200, 100));
    QTest::mouseMove(form.get(), QPoint(300, 250));
    QTest::mouseRelease(form.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(300, 250));
    EXPECT_TRUE(analysis().zoom().zoomed());
    EXPECT_LT(analysis().zoom().x().hi - analysis().zoom().x().lo, 100.0);
}

TEST_F(AnalysisTest, PicturesAndCsvForAReport) {
    startPolling();
    run(2000);
    trigger("analysisView");
    trigger("maxHold");
    const QString png = dir.filePath(QStringLiteral("p.png"));
    ASSERT_FALSE(analysis().savePicture(png).has_value());
    QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 640);
    EXPECT_TRUE(HasColour(img, img.rect(), spectr::LiveColor()));
    EXPECT_TRUE(analysis().caption().join('\n').contains(QStringLiteral("ID: V03")));
    const QString svg = dir.filePath(QStringLiteral("p.svg"));
    const auto svgError = analysis().savePicture(svg);
    if (!svgError) {
        QFile f(svg);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains("<svg"));
    }
    // Read back by Python's csv module: the comma inside the first label must not split it.
    const QString csv = dir.filePath(QStringLiteral("p.csv"));
    ASSERT_FALSE(analysis().exportCsv(csv).has_value());
    const std::optional<std::vector<QStringList>> rows = ReadCsvWithPython(csv);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 256u);
    EXPECT_EQ((*rows)[0], (QStringList{QStringLiteral("Частота, Гц"), QStringLiteral("Текущая"), QStringLiteral("Максимум")}));
    for (const QStringList& r : *rows)
        ASSERT_EQ(r.size(), 3) << r.join('|').toStdString();
    EXPECT_EQ((*rows)[1].mid(1), (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
    bool number = false;
    EXPECT_GT((*rows)[1][0].toDouble(&number), 0.0);
    EXPECT_TRUE(number) << (*rows)[1][0].toStdString();
    // Ctrl+C puts the same picture on the clipboard.
    trigger("copyPicture");
}

TEST_F(AnalysisTest, ChoicesComeBackFromTheirOwnSection) {
    writeIni("[Analysis]\nView=1\nPeakCount=9\nMaxHold=1\nAverageCount=1\n");
    create();
    EXPECT_TRUE(analysis().viewActive());
    EXPECT_EQ(analysis().settings().peakCount, 5);     // held to 1..5
    EXPECT_EQ(analysis().settings().averageCount, 2);  // held to 2..100
    EXPECT_TRUE(analysis().settings().maxHold);
    EXPECT_FALSE(analysis().settings().minHold);
}

TEST_F(AnalysisTest, TheClickReadOutReadsTheFrequencyUnderThePointerOnTheAxesAndInAZoom) {
    startPolling();
    run(2000);
    ASSERT_GT(spectr::MaxFreq, 0);
    trigger("analysisView");
    // Zoomed around the middle, so that the plain geometry would read far off.
    const QPointF mid(spectr::PlotLeft + spectr::PlotWidth / 2, 200);
    QWheelEvent wheel(mid, form->mapToGlobal(mid), QPoint(), QPoint(0, 480), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(form.get(), &wheel);
    ASSERT_TRUE(analysis().zoom().zoomed());
    for (const double point : {60.0, 128.0, 200.0}) {
        if (point < analysis().zoom().x().lo || point > analysis().zoom().x().hi)
            continue;
        const int px = static_cast<int>(std::lround(analysis().zoom().toPixelX(point)));
        const auto f = analysis().readoutFrequency(px);
        ASSERT_TRUE(f.has_value());
        const double step = spectr::MaxFreq / 255.0;
        EXPECT_NEAR(*f, spectr::pointFrequency(point, spectr::MaxFreq), step) << point;
    }
    trigger("analysisView"); // back to the plain view: its own geometry again
    EXPECT_FALSE(analysis().readoutFrequency(300).has_value());
}

TEST_F(AnalysisTest, TwoRecordsComparedWithTheirTimesAndTheirDifference) {
    int top = 500;
    // A peak at point 50 over a floor at a fifth of it: B's curve differs from A's everywhere.
    startPolling(Meter{.point = [&top](int k) { return static_cast<std::uint16_t>(k == 50 ? top : top / 5); }});
    run(2000);
    ASSERT_FALSE(analysis().viewActive());
    trigger("compareA"); // turns the analysis view on: the plain plot has no legend
    EXPECT_TRUE(analysis().viewActive());
    ASSERT_TRUE(analysis().compareA().has_value());
    EXPECT_TRUE(analysis().compareA()->label.startsWith(QStringLiteral("A: "))) << analysis().compareA()->label.toStdString();
    top = 200;
    run(2000);
    trigger("compareB");
    ASSERT_TRUE(analysis().compareB().has_value());
    top = 350; // the live curve moves on and no longer covers B
    run(2000);
    EXPECT_EQ(analysis().compareA()->points[49], 500);
    EXPECT_EQ(analysis().compareB()->points[49], 200);
    const QRect plot(spectr::PlotLeft, 0, spectr::PlotWidth, spectr::PlotBottom);
    const QImage both = form->Surface();
    EXPECT_TRUE(HasColour(both, plot, spectr::CompareAColor()));
    EXPECT_TRUE(HasColour(both, plot, spectr::CompareBColor()));

    trigger("compareDifference");
    ASSERT_TRUE(analysis().differenceShown());
    const QImage diff = form->Surface();
    EXPECT_FALSE(HasColour(diff, plot, spectr::LiveColor())); // the difference alone
    // The CSV carries both records and the difference.
    const QString csv = dir.filePath(QStringLiteral("ab.csv"));
    ASSERT_FALSE(analysis().exportCsv(csv).has_value());
    const std::optional<std::vector<QStringList>> rows = ReadCsvWithPython(csv);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 256u);
    const auto last3 = [](const QStringList& r) { return r.mid(r.size() - 3).join(','); };
    EXPECT_EQ(last3((*rows)[0]), QStringLiteral("A,B,A\u2212B"));
    EXPECT_EQ(last3((*rows)[50]), QStringLiteral("500,200,300"));
    EXPECT_EQ(last3((*rows)[1]), QStringLiteral("100,40,60"));
    for (const QStringList& r : *rows)
        ASSERT_EQ(r.size(), (*rows)[0].size()) << r.join('|').toStdString();

    trigger("clearCompare");
    EXPECT_FALSE(analysis().compareA().has_value());
    EXPECT_FALSE(analysis().differenceShown());
    EXPECT_FALSE(HasColour(form->Surface(), plot, spectr::CompareAColor()));
}

TEST_F(AnalysisTest, ThePlotMenuOpensTheWindowsOfTheirOwn) {
    startPolling();
    run(1000);
    QAction* overview = analysis().action("overview");
    QAction* bar = analysis().action("recordBar");
    QAction* traffic = analysis().action("traffic");
    ASSERT_TRUE(overview && bar && traffic);
    emit analysis().menu()->aboutToShow();
    EXPECT_FALSE(overview->isEnabled()); // no log in the monitoring mode
    EXPECT_FALSE(bar->isEnabled());
    traffic->trigger();
    QCoreApplication::processEvents();
    ASSERT_NE(form->Traffic().window(), nullptr);
    EXPECT_TRUE(form->Traffic().window()->isVisible());
}

#ifndef _WIN32
// Every file the window writes — a picture, the CSV, the reference, the traffic — goes into a
// regular file only: a FIFO would freeze the window until something reads it, a device or a
// folder takes nothing. Each is refused with the reason, and nothing reaches it.
TEST_F(AnalysisTest, SavesRefuseFifosDevicesAndFoldersWithTheReason) {
    startPolling();
    run(2000);
    trigger("freezeReference");
    ASSERT_TRUE(analysis().reference().has_value());
    form->Traffic().open();
    spectr::TrafficWindow* traffic = form->Traffic().window();
    ASSERT_NE(traffic, nullptr);
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_TRUE(spectr::testing::MakeFifo(spectr::ToPath(fifo)));
    const QString folder = dir.filePath(QStringLiteral("folder.svg"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.svg")));
    const std::pair<QString, QString> targets[] = {
        {fifo, QStringLiteral("именованный канал (FIFO)")},
        {QStringLiteral("/dev/null"), QStringLiteral("устройство")},
        {folder, QStringLiteral("папка")},
    };
    for (const auto& target : targets) {
        const QString& path = target.first; // a plain reference: the lambda below takes it
        const QString& kind = target.second;
        SCOPED_TRACE(path.toStdString());
        std::vector<std::optional<QString>> errors;
        bool trafficSaved = true;
        const std::size_t written = spectr::testing::BytesWrittenToFifo(spectr::ToPath(fifo), [&] {
            errors.push_back(analysis().savePicture(path));
            errors.push_back(analysis().exportCsv(path));
            errors.push_back(analysis().saveReference(path));
            trafficSaved = traffic->saveTo(path, false);
        });
        EXPECT_EQ(written, 0u);
        EXPECT_FALSE(trafficSaved);
        ASSERT_FALSE(boxes.empty());
        EXPECT_TRUE(boxes.back().text.contains(kind)) << boxes.back().text.toStdString();
        for (const auto& e : errors) {
            ASSERT_TRUE(e.has_value());
            EXPECT_TRUE(e->contains(path)) << e->toStdString();
        }
        EXPECT_TRUE(errors[0]->contains(kind)) << errors[0]->toStdString();
        EXPECT_TRUE(errors[1]->contains(kind)) << errors[1]->toStdString();
        EXPECT_TRUE(errors[2]->contains(QStringLiteral("not a regular file")) ||
                    errors[2]->contains(QStringLiteral("Is a directory")))
            << errors[2]->toStdString();
    }
    EXPECT_TRUE(std::filesystem::is_fifo(spectr::ToPath(fifo)));
}

// A reference curve taken from a log reads that one record: the log is opened, not loaded,
// so its size does not matter. Here 256 GiB (sparse), more than the machine's memory.
TEST_F(AnalysisTest, ReferenceFromAHugeLogReadsOnlyItsRecord) {
    startPolling();
    run(2000);
    trigger("freezeReference");
    const QString one = dir.filePath(QStringLiteral("one.vy2"));
    ASSERT_FALSE(analysis().saveReference(one).has_value());
    const auto frozen = analysis().reference();
    trigger("clearReference");
    const QString huge = dir.filePath(QStringLiteral("huge.vy2"));
    const std::uint64_t index = (std::uint64_t{256} << 30) / spectr::kRecordSize;
    {
        std::ifstream in(spectr::ToPath(one), std::ios::binary);
        const std::string record{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(record.size(), spectr::kRecordSize);
        std::ofstream(spectr::ToPath(huge), std::ios::binary);
        std::filesystem::resize_file(spectr::ToPath(huge), index * spectr::kRecordSize);
        std::ofstream(spectr::ToPath(huge), std::ios::binary | std::ios::app) << record;
    }
    const auto error = analysis().loadReference(huge, static_cast<std::size_t>(index));
    ASSERT_FALSE(error.has_value()) << error->toStdString();
    EXPECT_EQ(analysis().reference(), frozen);
    // A record of the hole is no spectrum; one beyond the end is not there.
    EXPECT_TRUE(analysis().loadReference(huge, 5).has_value());
    const auto beyond = analysis().loadReference(huge, static_cast<std::size_t>(index + 1));
    ASSERT_TRUE(beyond.has_value());
    EXPECT_TRUE(beyond->contains(QStringLiteral("нет записи"))) << beyond->toStdString();
}
#endif

// Every text the analysis view puts on the plot, at the default size, at 1280 x 1024 and in the
// embedded panel, with the meter gone silent so that the warning is up: the legend and the peak
// labels inside the plot's frame, apart from each other and from the warning; a legend entry,
// with its coloured line, for each trace drawn; the max hold's top under the frame, not cut by
// it; in the embedded panel the corner texts (address, time, errors) inside the frame too, off
// the axis labels and off the legend and the peak labels.
TEST_F(AnalysisTest, TextsOnThePlotStayInsideApartAndClearOfTheWarningAtEverySize) {
    struct Case {
        const char* what;
        bool embedded;
        QSize size; // of the client area; empty: the designed one
        bool allTraces;
    } const cases[] = {
        {"464x381", false, {}, true},
        {"1280x1024", false, {1280, 1024}, true},
        {"embedded 292x88", true, {}, false},
    };
    int step = 0;
    // The highest peak at the right edge, two close peaks, a small one; moving, so that the max
    // hold stands above the current curve.
    const auto point = [&step](int k) -> std::uint16_t {
        const double f = step % 2 ? 1.0 : 0.8;
        const double v = k == 250 ? 3000 : k == 100 ? 2500 : k == 104 ? 2400 : k == 20 ? 900 : 100 + 10 * (k % 3);
        return static_cast<std::uint16_t>(v * f);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.reset();
        spectr::ResetProgramState();
        agent = std::make_unique<testmeter::FakeAgent>(bus);
        spectr::commandLineArgs.clear();
        if (c.embedded) {
            spectr::commandLineArgs = {"10", "20", "120", "300", "5", "36"}; // client area 292 x 88
            agent->meter = Meter{.point = point};
            create();
            run(1500); // the registration starts the link
            ASSERT_TRUE(spectr::Embedded);
        } else {
            startPolling(Meter{.point = point});
            if (!c.size.isEmpty())
                form->resize(c.size);
        }
        run(2000);
        spectr::AnalysisSettings s = analysis().settings();
        s.view = true;
        s.peaks = true;
        s.peakCount = 5;
        s.maxHold = true;
        s.average = true;
        s.minHold = c.allTraces;
        s.reference = c.allTraces;
        analysis().setSettings(s);
        std::set<QRgb> traces{spectr::LiveColor().rgb(), spectr::MaxHoldColor().rgb(), spectr::AverageColor().rgb()};
        if (c.allTraces) {
            trigger("freezeReference");
            trigger("compareA");
            ++step;
            run(2000);
            trigger("compareB");
            traces.insert({spectr::MinHoldColor().rgb(), spectr::ReferenceColor().rgb(), spectr::CompareAColor().rgb(),
                           spectr::CompareBColor().rgb()});
        }
        for (int i = 0; i < 3; ++i, ++step)
            run(2000);
        if (step % 2 == 1)
            ++step;
        run(2000); // the current curve below the max hold
        agent->meter = Meter{.silent = true};
        run(4000);
        ASSERT_FALSE(analysis().warningLines().isEmpty());
        QCoreApplication::processEvents();
        const QImage shown = Shown(*form);
        if (const QByteArray dir = qgetenv("SPECTR_TEST_SHOTS"); !dir.isEmpty())
            shown.save(QString::fromLocal8Bit(dir) + QStringLiteral("/analysis-%1.png").arg(shown.width()));
        const spectr::AnalysisLabels& l = analysis().labels();
        ASSERT_FALSE(l.plot.isEmpty());

        // The warning's red text, its bounding box.
        QRect warning;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == QColor(220, 0, 0).rgb())
                    warning |= QRect(x, y, 1, 1);
        ASSERT_FALSE(warning.isEmpty());

        // The warning and the error counter under it, each in the room kept for it.
        const std::vector<QRect> room = analysis().overlayRoom();
        ASSERT_EQ(room.size(), static_cast<std::size_t>(analysis().warningLines().size()) + 1);
        QRect roomAll;
        for (const QRect& r : room)
            roomAll |= r;
        EXPECT_TRUE(roomAll.contains(warning));

        std::vector<QRect> texts;
        ASSERT_TRUE(l.legend.has_value());
        texts.push_back(*l.legend);
        std::set<QRgb> named;
        for (const auto& e : l.legendEntries) {
            named.insert(e.color.rgb());
            EXPECT_TRUE(l.legend->contains(e.rect)) << e.text.toStdString();
            EXPECT_TRUE(HasColour(shown, e.rect, e.color)) << e.text.toStdString();
        }
        EXPECT_EQ(named, traces);
        EXPECT_EQ(l.legendEntries.size(), traces.size());
        EXPECT_FALSE(l.peakLabels.empty());
        for (const auto& p : l.peakLabels)
            texts.push_back(p.rect);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_TRUE(l.plot.contains(texts[i])) << i;
            EXPECT_FALSE(texts[i].intersects(warning)) << i;
            for (const QRect& r : room)
                EXPECT_FALSE(texts[i].intersects(r)) << i << " under the warning or the error counter";
            for (std::size_t j = i + 1; j < texts.size(); ++j)
                EXPECT_FALSE(texts[i].intersects(texts[j])) << i << " and " << j;
            for (const QRect& m : l.marks)
                EXPECT_FALSE(texts[i].intersects(m)) << i;
        }
        // The max hold reaches its top under the frame: nothing of it in the first row inside
        // (a trace cut by the frame runs through it). Read under the warning, which may cover it.
        const QImage plot = form->Surface();
        EXPECT_FALSE(HasColour(plot, QRect(l.plot.left(), l.plot.top(), l.plot.width(), 1), spectr::MaxHoldColor()));
        EXPECT_TRUE(HasColour(plot, QRect(l.plot.left(), l.plot.top() + 1, l.plot.width(), 4), spectr::MaxHoldColor()));

        if (c.embedded) {
            // The plot drawn anew, then the corner texts over it once the timer has run.
            trigger("resetZoom");
            const QImage bare = form->Surface().copy();
            run(100);
            const QImage withTexts = form->Surface();
            if (const QByteArray dir = qgetenv("SPECTR_TEST_SHOTS"); !dir.isEmpty())
                Shown(*form).save(QString::fromLocal8Bit(dir) + QStringLiteral("/analysis-embedded-corner.png"));
            QRect corner;
            for (int y = 0; y < bare.height(); ++y)
                for (int x = 0; x < bare.width(); ++x)
                    if (bare.pixel(x, y) != withTexts.pixel(x, y))
                        corner |= QRect(x, y, 1, 1);
            ASSERT_FALSE(corner.isEmpty());
            EXPECT_TRUE(l.plot.contains(corner)) << corner.x() << "," << corner.y() << " " << corner.width() << "x" << corner.height();
            for (std::size_t i = 0; i < texts.size(); ++i)
                EXPECT_FALSE(texts[i].intersects(corner)) << i;
        }
    }
}

// The legend can be put away (L, or the menu) and stays so, in the analysis section.
TEST_F(AnalysisTest, TheLegendGoesWithItsKeyAndStaysAway) {
    startPolling();
    run(2000);
    trigger("analysisView");
    trigger("maxHold");
    ASSERT_TRUE(analysis().labels().legend.has_value());
    EXPECT_TRUE(HasColour(form->Surface(), *analysis().labels().legend, spectr::MaxHoldColor()));
    trigger("legend");
    EXPECT_FALSE(analysis().labels().legend.has_value());
    EXPECT_FALSE(form->ini().readBool("Analysis", "Legend", true));
    form.reset();
    create();
    EXPECT_FALSE(analysis().settings().legend);
}
