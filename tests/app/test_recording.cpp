// Recording replies to a log file: start, pause, stop, titles, closing, failures.
#include "WindowFixture.h"

#include "record/MeasureRecord.h"
#include "app/OpenDialog.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/analysis/RecordingStatus.h"
#ifndef _WIN32
#include "tests/logfiles/FifoProbe.h"
#include "tests/logfiles/FileSizeLimit.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolButton>

using testmeter::Meter;

namespace {

std::array<std::uint8_t, spectr::kRecordSize> Encoded(const spectr::TMeasureRecord& r) {
    std::array<std::uint8_t, spectr::kRecordSize> out{};
    spectr::EncodeRecord(r, out);
    return out;
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Bytes(const std::array<std::uint8_t, spectr::kRecordSize>& a) {
    return QByteArray(reinterpret_cast<const char*>(a.data()), static_cast<qsizetype>(a.size()));
}

} // namespace

TEST_F(WindowTest, RecordingWritesTheSnapshotOfEveryReplyUntilStopped) {
    startPolling();
    const QString path = dir.filePath(QStringLiteral("run1"));
    saveAnswer = path;
    form->RecBtn->click();
    EXPECT_TRUE(spectr::Recording);
    EXPECT_FALSE(form->RecBtn->isEnabled());
    EXPECT_TRUE(form->PauseBtn->isEnabled());
    EXPECT_TRUE(form->StopBtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Спектр 1.0.0.4") + path + QStringLiteral(".vy2"));

    QByteArray expected;
    for (int i = 0; i < 3; ++i) {
        run(1000);
        expected += Bytes(Encoded(spectr::Snapshot));
    }
    // Paused: nothing is written, the file stays open.
    form->PauseBtn->click();
    EXPECT_FALSE(spectr::Recording);
    EXPECT_TRUE(form->PauseBtn->isChecked());
    run(2000);
    form->PauseBtn->click();
    EXPECT_TRUE(spectr::Recording);
    for (int i = 0; i < 2; ++i) {
        run(1000);
        expected += Bytes(Encoded(spectr::Snapshot));
    }
    form->StopBtn->click();
    EXPECT_FALSE(spectr::Recording);
    EXPECT_TRUE(form->RecBtn->isEnabled());
    EXPECT_FALSE(form->PauseBtn->isEnabled());
    EXPECT_FALSE(form->StopBtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Спектр 1.0.0.4"));
    run(2000);
    const QByteArray file = Contents(path + QStringLiteral(".vy2"));
    EXPECT_EQ(file.size(), 5 * 880);
    EXPECT_EQ(file, expected);
    // Kinds alternate, each record carries the identification.
    for (int i = 0; i < 5; ++i) {
        const auto* rec = reinterpret_cast<const std::uint8_t*>(file.constData()) + i * 880;
        EXPECT_TRUE(rec[256] == 1 || rec[256] == 3);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 1), rec[0]), "V03");
    }
}

TEST_F(WindowTest, FileNameGetsTheDefaultExtensionUnlessItEndsInDotAndThreeCharacters) {
    struct Row {
        const char* chosen;
        const char* stored;
    } const rows[] = {{"run1", "run1.vy2"}, {"run1.vy2", "run1.vy2"}, {"run1.txt", "run1.txt"}, {"run1.vy", "run1.vy.vy2"}};
    create();
    run(1000); // registered: RecBtn enabled
    for (const Row& r : rows) {
        saveAnswer = dir.filePath(QString::fromLatin1(r.chosen));
        form->RecBtn->click();
        EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(r.stored)))) << r.chosen;
        form->StopBtn->click();
    }
    EXPECT_EQ(form->SaveDialog1->Filter, QStringLiteral("'Данные VYSK (версия 2) (*.vy2)|*.vy2"));
    EXPECT_EQ(form->SaveDialog1->DefaultExt, QStringLiteral(".vy2"));
    EXPECT_TRUE(form->SaveDialog1->OverwritePrompt);
    EXPECT_TRUE(form->SaveDialog1->HideReadOnly);
    EXPECT_TRUE(form->SaveDialog1->EnableSizing);
}

TEST_F(WindowTest, CancellingTheDialogOrStoppingAtOnceLeavesNothingOrAnEmptyFile) {
    create();
    run(1000);
    saveAnswer.reset();
    form->RecBtn->click();
    EXPECT_FALSE(spectr::Recording);
    EXPECT_TRUE(form->RecBtn->isEnabled());
    saveAnswer = dir.filePath(QStringLiteral("empty.vy2"));
    form->RecBtn->click();
    form->StopBtn->click();
    EXPECT_EQ(QFileInfo(*saveAnswer).size(), 0);
}

TEST_F(WindowTest, RecordingDuringProbingWritesNothingUntilPollingAndSurvivesViewingMode) {
    agent->meter = Meter{.silent = true};
    create();
    run(1000);
    form->LinkStartBtn->click();
    saveAnswer = dir.filePath(QStringLiteral("probe.vy2"));
    form->RecBtn->click();
    run(2000);
    agent->meter = Meter{};
    run(500);   // identification: not written
    run(1000);  // first spectrum
    form->LookBtn->click();
    EXPECT_TRUE(spectr::Recording);
    run(3000);
    form->MonBtn->click();
    EXPECT_TRUE(form->PauseBtn->isEnabled());
    EXPECT_TRUE(form->StopBtn->isEnabled());
    form->StopBtn->click();
    EXPECT_EQ(QFileInfo(*saveAnswer).size(), 880);
}

TEST_F(WindowTest, ClosingWhileRecordingClosesTheFileBeforeTheSettingsAreWritten) {
    startPolling();
    saveAnswer = dir.filePath(QStringLiteral("close.vy2"));
    form->RecBtn->click();
    run(2000);
    form->close();
    EXPECT_FALSE(spectr::Recording);
    EXPECT_FALSE(spectr::LogFile);
    EXPECT_EQ(QFileInfo(*saveAnswer).size(), 2 * 880);
    EXPECT_TRUE(QFile::exists(iniPath()));
}

TEST_F(WindowTest, ClosingWhilePausedKeepsTheFileOpenUntilTheProgramEnds) {
    startPolling();
    saveAnswer = dir.filePath(QStringLiteral("paused.vy2"));
    form->RecBtn->click();
    run(1000);
    form->PauseBtn->click();
    form->close();
    ASSERT_TRUE(spectr::LogFile);
    EXPECT_TRUE(spectr::LogFile->IsOpen());
    spectr::ResetProgramState(); // the program's end
    EXPECT_EQ(QFileInfo(*saveAnswer).size(), 880);
}

TEST_F(WindowTest, AFileThatCannotBeCreatedIsReportedAndRecordingStaysIdle) {
    startPolling();
    saveAnswer = dir.filePath(QStringLiteral("no/such/dir/x.vy2"));
    form->RecBtn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 1);
    EXPECT_EQ(boxes[0].title, QStringLiteral("spectr"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("x.vy2"))) << boxes[0].text.toStdString();
    EXPECT_FALSE(spectr::Recording);
    EXPECT_TRUE(form->RecBtn->isEnabled());
    EXPECT_FALSE(form->StopBtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Спектр 1.0.0.4"));
    run(2000); // polling goes on, nothing is written anywhere
    EXPECT_EQ(spectr::ReplyCount, 2);
}

// A failed write (here a full disk) inside the reply handler: the recording ends, and the
// message comes once the handler has returned. A box shown inside the handler would hold the
// command cycle, which is ready again only when the handler returns: no polling while it is
// open.
#ifndef _WIN32
TEST_F(WindowTest, AFailedWriteIsShownAfterTheReplyHandlerAndPollingGoesOnMeanwhile) {
    startPolling();
    const QString full = dir.filePath(QStringLiteral("full.vy2"));
    saveAnswer = full;
    form->RecBtn->click();
    ASSERT_TRUE(spectr::Recording);
    // The disk fills up: part of the first record fits, the rest does not.
    spectr::testing::FileSizeLimit diskFull(500);
    ASSERT_TRUE(diskFull.ok());

    // The box stays open for three seconds of polling.
    int repliesBefore = -1, repliesWhileOpen = -1;
    spectr::SetMessageBoxHook([&](int kind, const QString& title, const QString& text) {
        boxes.push_back({kind, title, text});
        repliesBefore = spectr::ReplyCount;
        run(3000);
        repliesWhileOpen = spectr::ReplyCount - repliesBefore;
    });
    run(1000); // the first reply's write fails
    EXPECT_FALSE(spectr::Recording);
    EXPECT_TRUE(form->RecBtn->isEnabled());
    EXPECT_FALSE(form->StopBtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Спектр 1.0.0.4"));
    EXPECT_TRUE(boxes.empty()); // not inside the handler
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 1);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("full.vy2"))) << boxes[0].text.toStdString();
    EXPECT_GE(repliesWhileOpen, 2);
    EXPECT_EQ(QFileInfo(full).size(), 0) << "no torn record at the end";
}

// A log name that is a FIFO (the window would freeze until something reads it) or a device is
// refused with the reason; nothing is written into it and the recording does not start.
TEST_F(WindowTest, RecordingIntoAFifoOrADeviceIsRefusedWithTheReason) {
    startPolling();
    const QString fifo = dir.filePath(QStringLiteral("pipe.vy2"));
    ASSERT_TRUE(spectr::testing::MakeFifo(spectr::ToPath(fifo)));
    const QString device = dir.filePath(QStringLiteral("full.vy2"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), device));
    for (const QString& path : {fifo, device}) {
        SCOPED_TRACE(path.toStdString());
        boxes.clear();
        saveAnswer = path;
        EXPECT_EQ(spectr::testing::BytesWrittenToFifo(spectr::ToPath(fifo),
                                                      [&] {
                                                          form->RecBtn->click();
                                                          run(2000);
                                                      }),
                  0u);
        QCoreApplication::processEvents();
        EXPECT_FALSE(spectr::Recording);
        EXPECT_TRUE(form->RecBtn->isEnabled());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("not a regular file"))) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains(path)) << boxes[0].text.toStdString();
    }
}
#endif

// The log's folder removed while recording: the writes go to a file nobody can reach. The sync
// a second after a write finds the file unlinked and the recording ends as after a failed
// write, whether the link still runs (replies keep coming) or was stopped (a quiet file).
TEST_F(WindowTest, ARemovedLogFolderEndsTheRecordingWithAMessage) {
    for (bool linkRuns : {true, false}) {
        SCOPED_TRACE(linkRuns ? "link runs" : "link stopped");
        form.reset();
        spectr::ResetProgramState();
        boxes.clear();
        startPolling();
        const QString folder = dir.filePath(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(folder));
        saveAnswer = folder + QStringLiteral("/run1.vy2");
        form->RecBtn->click();
        run(1000); // one record written
        ASSERT_TRUE(spectr::Recording);
        if (!linkRuns)
            form->LinkStopBtn->click();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        const int replies = spectr::ReplyCount;
        run(2000);
        QCoreApplication::processEvents();
        EXPECT_FALSE(spectr::Recording);
        EXPECT_FALSE(spectr::LogFile);
        EXPECT_TRUE(form->RecBtn->isEnabled());
        EXPECT_FALSE(form->PauseBtn->isEnabled());
        EXPECT_FALSE(form->StopBtn->isEnabled());
        EXPECT_EQ(form->windowTitle(), QStringLiteral("VYSK Спектр 1.0.0.4"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, 1);
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("run1.vy2"))) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("удалён"))) << boxes[0].text.toStdString();
        if (linkRuns) {
            EXPECT_GT(spectr::ReplyCount, replies); // polling goes on
        }
    }
}

// ---- The recording's status line ----------------------------------------------------------------

namespace {

class RecordingStatusTest : public AnalysisClockTest {
protected:
    QString status() const { return form->Analysis().recordingStatus().text(); }
    // Records in the file now: every append is written at once.
    qint64 recordsInFile(const QString& path) const { return QFileInfo(path).size() / spectr::kRecordSize; }
    // The top right of the plot, where the warning line and the status go, as shown.
    QImage corner() {
        QCoreApplication::processEvents();
        return form->grab(QRect(spectr::PlotLeft + spectr::PlotWidth - 240, spectr::PlotBottom - spectr::PlotHeight, 240, 16))
            .toImage();
    }
};

} // namespace

TEST_F(RecordingStatusTest, TheStatusTellsTheTimeTheRecordsAndTheFileAndFollowsTheClock) {
    startPolling();
    run(2000);
    EXPECT_EQ(status(), QString());
    const QImage before = corner();
    const QString path = dir.filePath(QStringLiteral("night.vy2"));
    saveAnswer = path;
    form->RecBtn->click();
    EXPECT_EQ(status(), QStringLiteral("Запись 0:00:00, записано 0, night.vy2"));
    EXPECT_NE(corner(), before); // drawn where the warning goes
    run(3000);
    ASSERT_GT(recordsInFile(path), 0);
    EXPECT_EQ(status(), QStringLiteral("Запись 0:00:03, записано %1, night.vy2").arg(recordsInFile(path)));

    // Paused: the time goes on, the count stays.
    form->PauseBtn->click();
    const qint64 written = recordsInFile(path);
    EXPECT_EQ(status(), QStringLiteral("Пауза записи 0:00:03, записано %1, night.vy2").arg(written));
    run(2000);
    EXPECT_EQ(status(), QStringLiteral("Пауза записи 0:00:05, записано %1, night.vy2").arg(written));
    form->PauseBtn->click();
    run(2000);
    EXPECT_GT(recordsInFile(path), written);
    // An hour and a second from the start, the link stopped meanwhile.
    form->LinkStopBtnClick(form->LinkStopBtn);
    clock.advance(3600 * 1000 - 7000 + 1000);
    EXPECT_EQ(status(), QStringLiteral("Запись 1:00:01, записано %1, night.vy2").arg(recordsInFile(path)));

    // Shown in the viewing mode too while the file is open; gone, with nothing left behind, at the stop.
    form->LookBtn->click();
    EXPECT_FALSE(status().isEmpty());
    form->MonBtn->click();
    form->StopBtn->click();
    EXPECT_EQ(status(), QString());
    form->ClearCanvas();
    EXPECT_EQ(corner(), before);
}

TEST_F(RecordingStatusTest, TheStatusRedrawsOnceASecondOnlyWhileRecording) {
    startPolling();
    form->LinkStopBtnClick(form->LinkStopBtn); // no replies and no warning: only the clock changes it
    run(2000);
    saveAnswer = dir.filePath(QStringLiteral("quiet"));
    form->RecBtn->click();
    QImage last = corner();
    for (int second = 1; second <= 3; ++second) {
        run(1000);
        EXPECT_EQ(status(), QStringLiteral("Запись 0:00:0%1, записано 0, quiet.vy2").arg(second));
        const QImage now = corner();
        EXPECT_NE(now, last) << "second " << second;
        last = now;
    }
}

TEST(RecordingStatusText, ElapsedTimeIsHoursMinutesAndSeconds) {
    const struct {
        std::int64_t ms;
        const char* text;
    } times[] = {{-5, "0:00:00"}, {999, "0:00:00"}, {61000, "0:01:01"}, {3600000 * 25 + 59999, "25:00:59"}};
    for (const auto& t : times)
        EXPECT_EQ(spectr::ElapsedText(t.ms), QString::fromLatin1(t.text)) << t.ms;
}

// A long file name is shortened in its middle to the plot's width; the numbers stay whole.
TEST_F(RecordingStatusTest, ALongFileNameIsShortenedToThePlotsWidth) {
    startPolling();
    const QString name = QString(150, QLatin1Char('n')) + QStringLiteral("-end.vy2");
    saveAnswer = dir.filePath(name);
    form->RecBtn->click();
    run(2000);
    const QFontMetrics fm(form->font());
    const int width = spectr::PlotWidth - 8;
    ASSERT_GT(fm.horizontalAdvance(status()), width);
    const QString fitted = form->Analysis().recordingStatus().fitted(fm, width);
    EXPECT_LE(fm.horizontalAdvance(fitted), width);
    EXPECT_TRUE(fitted.startsWith(QStringLiteral("Запись 0:00:02, записано "))) << fitted.toStdString();
    EXPECT_TRUE(fitted.endsWith(QStringLiteral("-end.vy2"))) << fitted.toStdString();
    EXPECT_TRUE(fitted.contains(QChar(0x2026)));
}
