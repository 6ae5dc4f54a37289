// Log viewing and replay in the main window: opening files (good, missing, empty, with a
// partial tail), the slider, replay on the virtual clock, keys, drops, the command line and
// the progress window of a long load. Every log file is written by the test itself.
#include "WindowFixture.h"

#include "app/LoadProgress.h"
#include "app/LogView.h"
#include "app/OpenDialog.h"
#include "app/overview/OverviewScan.h"
#include "app/overview/OverviewWindow.h"
#include "app/overview/RecordBar.h"
#include "record/MeasureRecord.h"
#include "tests/record/RecordFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using spectr::TMeasureRecord;
using namespace spectr::fixtures;

namespace {

const QString kCaption = QStringLiteral("VYSK Спектр 1.0.0.4");
const QString kCannotOpen = QStringLiteral("Невозможно открыть файл");

// A spectrum record whose curve has a peak at point `peak`, so every one draws differently.
TMeasureRecord SpectrumRecord(const std::string& id, int peak) {
    auto points = Flat(100);
    points[static_cast<std::size_t>(peak)] = 1000;
    return MakeRecord(spectr::kKindSpectrum, SpectrumReply(points), 45658.5, id);
}

// A parameter record: flow R85 + R84/65536, R57 = 100 with R3 = 0 selects F1 as MaxFreq.
TMeasureRecord ParamRecord(const std::string& id, std::uint16_t flowWhole) {
    return MakeRecord(spectr::kKindParams, ParamReply({{85, flowWhole}, {84, 32768}, {57, 100}}), 45658.5, id);
}

// Records named R0, R1, ...: their identification shows in the memo, so the memo tells which
// record is selected.
std::vector<TMeasureRecord> NamedSpectra(int n) {
    std::vector<TMeasureRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back(SpectrumRecord("R" + std::to_string(i), 1 + i % 250));
    return out;
}

class ViewingTest : public WindowTest {
protected:
    // Drags the local files onto `target` (the window unless given) and drops them there;
    // whether the drag and the drop were taken.
    std::pair<bool, bool> dropFiles(const QStringList& files, QWidget* target = nullptr, QPoint at = QPoint(200, 200)) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QWidget* to = target ? target : form.get();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &drop);
        return {enter.isAccepted(), drop.isAccepted()};
    }

    std::optional<QString> openAnswer;

    void SetUp() override {
        WindowTest::SetUp();
        savedOpen_ = spectr::ExecuteOpenDialog;
        spectr::ExecuteOpenDialog = [this](spectr::OpenLogDialog&, QWidget*) {
            if (onOpenDialog)
                onOpenDialog();
            return openAnswer;
        };
        savedClock_ = spectr::LoadClockMs;
        spectr::LoadClockMs = [] { return std::int64_t{0}; }; // loads take no time
    }
    void TearDown() override {
        WindowTest::TearDown();
        spectr::ExecuteOpenDialog = savedOpen_;
        spectr::LoadClockMs = savedClock_;
    }

    std::function<void()> onOpenDialog;

    QString writeLog(const QString& name, const std::vector<TMeasureRecord>& records, std::size_t extraBytes = 0) {
        const QString path = dir.filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
        std::array<std::uint8_t, spectr::kRecordSize> buf{};
        for (const TMeasureRecord& r : records) {
            spectr::EncodeRecord(r, buf);
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        out.write(std::string(extraBytes, '\x5A').data(), static_cast<std::streamsize>(extraBytes));
        return path;
    }

    // Viewing mode, as a click of LookBtn does it.
    void createViewing() {
        create();
        form->LookBtn->click();
    }

    // The open button, the dialog answering `path`.
    void openViaButton(const QString& path) {
        openAnswer = path;
        form->OpenFileBtnClick(form->OpenFileBtn);
    }

    QString memoLine(int i) const { return form->Memo1->toPlainText().split(QLatin1Char('\n')).value(i); }
    QString memoId() const { return memoLine(3); }
    int errorBoxes() const {
        int n = 0;
        for (const auto& b : boxes)
            n += b.kind == 1;
        return n;
    }
    QString fullName(const QString& path) const { return kCaption + QDir::toNativeSeparators(path); }

private:
    std::function<std::optional<QString>(spectr::OpenLogDialog&, QWidget*)> savedOpen_;
    std::function<std::int64_t()> savedClock_;
};

// ---- Opening -----------------------------------------------------------------------------------

TEST_F(ViewingTest, AFileOfNRecordsGivesASliderFromZeroToNMinusOne) {
    for (int n : {1, 2, 7}) {
        SCOPED_TRACE(n);
        createViewing();
        const QString path = writeLog(QStringLiteral("run%1.vy2").arg(n), NamedSpectra(n));
        openViaButton(path);
        EXPECT_EQ(spectr::Records.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(form->TrackBar->minimum(), 0);
        EXPECT_EQ(form->TrackBar->maximum(), n - 1);
        EXPECT_EQ(form->TrackBar->value(), 0);
        EXPECT_TRUE(form->TrackBar->isEnabled());
        EXPECT_TRUE(form->PlayBtn->isEnabled());
        EXPECT_EQ(form->windowTitle(), fullName(path));
        EXPECT_EQ(form->ImageIndex(form->PlayBtn), 5);
        EXPECT_TRUE(boxes.empty());
        form.reset();
        spectr::ResetProgramState();
    }
}

// A log opens on its first curve: the slider goes to the first spectrum record and selects it,
// with the values of the parameter record before it and the viewing mode in the memo, whether
// the log comes from the open button or from outside (here a drop in the monitoring mode).
TEST_F(ViewingTest, OpeningALogShowsItsFirstSpectrumWithTheParameterRecordBeforeIt) {
    const std::vector<TMeasureRecord> log = {ParamRecord("P0", 7), SpectrumRecord("S1", 20), ParamRecord("P2", 9),
                                             SpectrumRecord("S3", 40)};
    enum How { Button, Drop };
    for (How how : {Button, Drop}) {
        SCOPED_TRACE(how == Button ? "button" : "drop");
        if (how == Button) {
            createViewing();
        } else {
            startPolling(); // live values and the monitoring mode in the memo
            run(3000);
            ASSERT_EQ(memoLine(2), QStringLiteral("Режим - Мониторинг"));
        }
        const QString path = writeLog(QStringLiteral("night.vy2"), log);
        if (how == Button) {
            openViaButton(path);
        } else {
            ASSERT_TRUE(dropFiles({path}).second);
        }
        EXPECT_EQ(form->TrackBar->value(), 1);
        EXPECT_EQ(spectr::Snapshot.Kind, spectr::kKindSpectrum);
        EXPECT_EQ(memoId(), QStringLiteral("ID - S1"));
        EXPECT_EQ(memoLine(2), QStringLiteral("Режим - Просмотр"));
        const QString flowOfOpening = memoLine(6);
        const QImage shown = form->Surface();
        QImage blank(shown.size(), shown.format());
        blank.fill(shown.pixel(0, 0));
        EXPECT_NE(shown, blank);

        // What the slider shows at that record, coming from elsewhere: the same curve and values.
        form->TrackBar->setValue(3);
        EXPECT_NE(memoLine(6), flowOfOpening); // P2's flow, not P0's
        EXPECT_NE(form->Surface(), shown);
        form->TrackBar->setValue(0);
        EXPECT_EQ(memoLine(6), flowOfOpening); // P0 itself
        form->TrackBar->setValue(1);
        EXPECT_EQ(form->Surface(), shown);
        EXPECT_EQ(memoLine(6), flowOfOpening);
        EXPECT_TRUE(boxes.empty());
        form.reset();
        spectr::ResetProgramState();
    }
}

// Where the first spectrum record lies, and what shows when there is none near the start.
TEST_F(ViewingTest, OpeningChoosesTheFirstSpectrumRecordOrTheFirstRecord) {
    const auto params = [](int n) {
        std::vector<TMeasureRecord> out;
        for (int i = 0; i < n; ++i)
            out.push_back(ParamRecord("P" + std::to_string(i), static_cast<std::uint16_t>(i)));
        return out;
    };
    auto paramsThenSpectrum = [&](int n) {
        auto out = params(n);
        out.push_back(SpectrumRecord("S", 5));
        return out;
    };
    const struct {
        const char* name;
        std::vector<TMeasureRecord> records;
        int slider;
        const char* id;
        bool curve;
    } cases[] = {
        {"a spectrum first", {SpectrumRecord("S0", 5), ParamRecord("P1", 3)}, 0, "ID - S0", true},
        {"three parameter records first", paramsThenSpectrum(3), 3, "ID - S", true},
        {"a single spectrum", {SpectrumRecord("S0", 5)}, 0, "ID - S0", true},
        {"parameter records only", params(4), 0, "ID - P0", false},
        {"the first spectrum far from the start", paramsThenSpectrum(300), 0, "ID - P0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createViewing();
        form->TrackBar->setValue(0);
        openViaButton(writeLog(QStringLiteral("case.vy2"), c.records));
        EXPECT_EQ(form->TrackBar->value(), c.slider);
        EXPECT_EQ(memoId(), QString::fromUtf8(c.id));
        EXPECT_EQ(memoLine(2), QStringLiteral("Режим - Просмотр"));
        QImage blank(form->Surface().size(), form->Surface().format());
        blank.fill(form->Surface().pixel(0, 0));
        EXPECT_EQ(form->Surface() != blank, c.curve);
        EXPECT_TRUE(boxes.empty());
        form.reset();
        spectr::ResetProgramState();
    }
}

// The slider's old place does not matter: a longer or a shorter file, or the same one again
// with the slider already on its first spectrum, opens on its first curve.
TEST_F(ViewingTest, OpeningAgainOrAnotherFileShowsItsFirstSpectrumWhereverTheSliderStood) {
    createViewing();
    const QString path = writeLog(QStringLiteral("long.vy2"), NamedSpectra(5));
    openViaButton(path);
    form->TrackBar->setValue(4);
    openViaButton(writeLog(QStringLiteral("short.vy2"), {SpectrumRecord("S0", 3), SpectrumRecord("S1", 9)}));
    EXPECT_EQ(form->TrackBar->value(), 0);
    EXPECT_EQ(memoId(), QStringLiteral("ID - S0"));
    const QImage first = form->Surface();

    // The mode switch blanks the plot; opening the same file again draws its curve again.
    form->show();
    form->LookBtn->click();
    QImage blank(form->Surface().size(), form->Surface().format());
    blank.fill(form->Surface().pixel(0, 0));
    ASSERT_EQ(form->Surface(), blank);
    openViaButton(dir.filePath(QStringLiteral("short.vy2")));
    EXPECT_EQ(form->TrackBar->value(), 0);
    EXPECT_EQ(form->Surface(), first);
    QCoreApplication::processEvents(); // the pending repaint keeps it
    EXPECT_EQ(form->Surface(), first);
}

// The memo rewrites only the lines that change, yet shows exactly what writing its whole text
// shows: the same text, pixels, caret at the start and nothing to undo; an unchanged text is
// not touched at all.
TEST_F(ViewingTest, TheMemoChangesOnlyItsChangedLinesAndLooksAsIfRewritten) {
    createViewing();
    form->show();
    openViaButton(writeLog(QStringLiteral("memo.vy2"), {SpectrumRecord("S0", 10), ParamRecord("P0", 1),
                                                         SpectrumRecord("S1", 20), ParamRecord("P1", 2)}));
    for (int position : {1, 2, 3, 0}) {
        SCOPED_TRACE(position);
        form->TrackBar->setValue(position);
        QCoreApplication::processEvents();
        EXPECT_EQ(form->Memo1->textCursor().position(), 0);
        EXPECT_FALSE(form->Memo1->document()->isUndoAvailable());
        const QImage edited = form->Memo1->grab().toImage();
        form->Memo1->setPlainText(form->Memo1->toPlainText()); // the whole text written anew
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->Memo1->grab().toImage() == edited);
    }
    QSignalSpy unchanged(form->Memo1, &QPlainTextEdit::textChanged);
    form->UpdateMemo();
    EXPECT_EQ(unchanged.count(), 0);
}

TEST_F(ViewingTest, EachPositionChangeByUserOrProgramRunsTheHandlerOnce) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("run.vy2"), NamedSpectra(40)));
    const int perRefresh = 1; // snapshot changes, each refreshing the memo once
    QSignalSpy spy(&form->session(), &spectr::Session::snapshotChanged);
    form->TrackBar->setValue(7);                       // the program
    form->TrackBar->setValue(7);                       // no change: nothing
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_Right);    // the user
    form->TrackBar->triggerAction(QAbstractSlider::SliderPageStepAdd); // the user, by a page
    EXPECT_EQ(spy.count(), 3 * perRefresh);
    EXPECT_EQ(memoId(), QStringLiteral("ID - R18"));
}

TEST_F(ViewingTest, CancellingTheDialogChangesNothing) {
    createViewing();
    const QString path = writeLog(QStringLiteral("run.vy2"), NamedSpectra(3));
    openViaButton(path);
    openAnswer.reset();
    form->OpenFileBtnClick(form->OpenFileBtn);
    EXPECT_EQ(spectr::Records.size(), 3u);
    EXPECT_EQ(form->windowTitle(), fullName(path));
}

TEST_F(ViewingTest, TheOpenDialogOffersLogFiles) {
    create();
    EXPECT_EQ(form->OpenDialog1->Filter, QStringLiteral("Файлы данных VYSK v2 (*.vy2)|*.vy2"));
    EXPECT_EQ(form->OpenDialog1->DefaultExt, QStringLiteral(".vy2"));
    EXPECT_EQ(spectr::QtNameFilter(form->OpenDialog1->Filter), QStringLiteral("Файлы данных VYSK v2 (*.vy2)"));
    bool canClose = false;
    form->OpenDialog1->FileName = writeLog(QStringLiteral("a.vy2"), NamedSpectra(1));
    form->OpenDialog1CanClose(form->OpenDialog1.get(), canClose);
    EXPECT_TRUE(canClose);
}

TEST_F(ViewingTest, AFileThatCannotBeOpenedLeavesTheLoadedFileInPlace) {
    createViewing();
    const QString path = writeLog(QStringLiteral("run.vy2"), NamedSpectra(4));
    openViaButton(path);
    form->TrackBar->setValue(2);
    const QImage plot = form->Surface();
    const QString memo = form->Memo1->toPlainText();

    const QString unreadable = writeLog(QStringLiteral("locked.vy2"), NamedSpectra(1));
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    const bool canReadAnyway = QFile(unreadable).open(QIODevice::ReadOnly); // root ignores modes
    const QString cases[] = {dir.filePath(QStringLiteral("missing.vy2")), dir.path(), unreadable};
    for (const QString& bad : cases) {
        if (bad == unreadable && canReadAnyway)
            continue;
        SCOPED_TRACE(bad.toStdString());
        boxes.clear();
        openViaButton(bad);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, 1);
        EXPECT_EQ(boxes[0].text, kCannotOpen);
        EXPECT_EQ(spectr::Records.size(), 4u);
        EXPECT_EQ(form->TrackBar->maximum(), 3);
        EXPECT_EQ(form->TrackBar->value(), 2);
        EXPECT_TRUE(form->TrackBar->isEnabled());
        EXPECT_TRUE(form->PlayBtn->isEnabled());
        EXPECT_EQ(form->windowTitle(), fullName(path));
        EXPECT_EQ(form->Surface(), plot);
        EXPECT_EQ(form->Memo1->toPlainText(), memo);
    }
}

#ifndef Q_OS_WIN
// A named pipe or a device chosen in the dialog, dropped, or named on the command line is
// refused from its type with the reason, before anything opens it: opening a pipe for reading
// waits for a writer, and the window would wait with it. A writer thread stands ready on the
// pipe, so that a window which does open it sees it at once (and the test ends) but is counted.
TEST_F(ViewingTest, APipeOrADeviceIsRefusedWithItsReasonWithoutBeingOpened) {
    const QString pipe = dir.filePath(QStringLiteral("pipe.vy2"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString device = dir.filePath(QStringLiteral("device.vy2"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
    std::atomic<bool> stop{false};
    std::atomic<int> pipeOpenedByWindow{0};
    // Released and joined however the test ends.
    struct Release {
        std::atomic<bool>& stop;
        QByteArray path;
        std::thread thread;
        ~Release() {
            stop = true;
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
            thread.join();
            ::close(fd);
        }
    } release{stop, QFile::encodeName(pipe), {}};
    release.thread = std::thread([&] {
        while (true) {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY); // waits for a reader
            if (stop) {
                if (fd >= 0) ::close(fd);
                return;
            }
            ++pipeOpenedByWindow;
            if (fd >= 0) ::close(fd);
        }
    });

    const QString good = writeLog(QStringLiteral("good.vy2"), NamedSpectra(3));
    const struct {
        QString path;
        QString reason;
    } targets[] = {
        {pipe, QStringLiteral("«%1» — именованный канал (FIFO), а не файл журнала.").arg(pipe)},
        {device, QStringLiteral("«%1» — устройство, а не файл журнала.").arg(device)},
    };
    enum How { Dialog, Drop, CommandLine };
    for (const auto& t : targets) {
        for (How how : {Dialog, Drop, CommandLine}) {
            SCOPED_TRACE(t.path.toStdString() + " " + std::to_string(how));
            form.reset();
            spectr::ResetProgramState();
            boxes.clear();
            spectr::commandLineArgs.clear();
            if (how == CommandLine) {
                spectr::commandLineArgs = {t.path.toStdString()};
                create();
            } else {
                createViewing();
                openViaButton(good);
                ASSERT_EQ(spectr::Records.size(), 3u);
                if (how == Dialog) {
                    openViaButton(t.path);
                } else {
                    dropFiles({t.path});
                }
            }
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].kind, 1);
            EXPECT_EQ(boxes[0].text, kCannotOpen + QLatin1Char('\n') + t.reason);
            EXPECT_EQ(spectr::Records.size(), how == CommandLine ? 0u : 3u);
            EXPECT_EQ(form->windowTitle(), how == CommandLine ? kCaption : fullName(good));
        }
    }
    EXPECT_EQ(pipeOpenedByWindow, 0);
}
#endif

// The slider is opaque: a curve on the window's surface behind it (here the base line of a
// spectrum drawn with a plot area that reaches behind the slider, as the last live curve of the
// monitoring mode does) does not show through.
TEST_F(ViewingTest, TheSliderHidesACurveDrawnBehindIt) {
    createViewing();
    QCoreApplication::processEvents();
    const QRect slider = form->TrackBar->geometry();
    ASSERT_TRUE(form->TrackBar->isVisible());
    const QImage before = form->grab(slider).toImage();
    const QImage surfaceBefore = form->Surface().copy(slider);
    // The whole curve within the slider's band.
    spectr::PlotBottom = slider.bottom() - 1;
    spectr::PlotHeight = slider.height() - 2;
    ASSERT_TRUE(form->PaintSpectr(SpectrumRecord("L", 5)));
    ASSERT_NE(form->Surface().copy(slider), surfaceBefore); // the curve is there, behind it
    EXPECT_EQ(form->grab(slider).toImage(), before);
}

TEST_F(ViewingTest, AnEmptyFileShowsTheErrorAndLeavesNothingLoaded) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("run.vy2"), NamedSpectra(3)));
    form->TrackBar->setValue(2);
    const QString empty = writeLog(QStringLiteral("empty.vy2"), {});
    openViaButton(empty);
    ASSERT_EQ(errorBoxes(), 1);
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("empty.vy2")));
    EXPECT_TRUE(spectr::Records.empty());
    EXPECT_FALSE(form->TrackBar->isEnabled());
    EXPECT_FALSE(form->PlayBtn->isEnabled());
    EXPECT_EQ(form->TrackBar->value(), 0);
    EXPECT_EQ(form->windowTitle(), kCaption);
    // The slider cannot reach a record that is no longer there.
    form->TrackBarChange(form->TrackBar);
    EXPECT_EQ(errorBoxes(), 1);
}

TEST_F(ViewingTest, APartialTailIsReportedAndTheWholeRecordsBeforeItAreInUse) {
    createViewing();
    const QString path = writeLog(QStringLiteral("cut.vy2"), NamedSpectra(3), 100);
    openViaButton(path);
    ASSERT_EQ(errorBoxes(), 1);
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("100")));
    EXPECT_EQ(spectr::Records.size(), 3u);
    EXPECT_EQ(form->TrackBar->maximum(), 2);
    EXPECT_TRUE(form->TrackBar->isEnabled());
    EXPECT_TRUE(form->PlayBtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), fullName(path));
    form->TrackBar->setValue(2);
    EXPECT_EQ(memoId(), QStringLiteral("ID - R2"));

    // A file shorter than one record has no whole record: nothing stays loaded.
    openViaButton(writeLog(QStringLiteral("stub.vy2"), {}, 500));
    EXPECT_EQ(errorBoxes(), 2);
    EXPECT_TRUE(spectr::Records.empty());
    EXPECT_FALSE(form->PlayBtn->isEnabled());
}

// ---- Selecting records ---------------------------------------------------------------------------

TEST_F(ViewingTest, AParameterRecordIsDecodedWithTheCurrentClockFrequency) {
    // F1 = 2 * ClockFreq / (4 * (R56 + 1) * R57), R56 = 0, R57 = 100.
    struct Case {
        std::int32_t clock;
        double maxFreq;
    } cases[] = {{20000000, 100000.0}, {14745600, 73728.0}};
    createViewing();
    openViaButton(writeLog(QStringLiteral("p.vy2"), {SpectrumRecord("S", 5), ParamRecord("P", 12)}));
    for (const Case& c : cases) {
        spectr::ClockFreq = c.clock;
        form->TrackBar->setValue(0);
        form->TrackBar->setValue(1);
        EXPECT_DOUBLE_EQ(spectr::MaxFreq, c.maxFreq);
        EXPECT_EQ(memoLine(6), QStringLiteral("Расход, м3/ч - 12.500"));
    }
}

// Each record is decoded with the clock of the meter named in it; a record of a meter not in
// the table takes the current clock. The live link's clock stays as it was.
TEST_F(ViewingTest, EachParameterRecordIsDecodedWithTheClockOfItsOwnMeter) {
    // F1 = 2 * clock / (4 * (R56 + 1) * R57), R56 = 0, R57 = 100.
    const struct Case {
        const char* id;
        double maxFreq;
    } cases[] = {{"V02", 73728.0}, {"V01", 100000.0}, {"V03", 73728.0}, {"X9", 100000.0}};
    createViewing();
    std::vector<TMeasureRecord> records;
    for (const Case& c : cases)
        records.push_back(ParamRecord(c.id, 12));
    openViaButton(writeLog(QStringLiteral("clocks.vy2"), records));
    // Every way round: a record's frequency does not depend on the one shown before it.
    for (const int i : {1, 2, 3, 0, 3, 1, 0, 2}) {
        SCOPED_TRACE(cases[i].id);
        form->TrackBar->setValue(i);
        EXPECT_DOUBLE_EQ(spectr::MaxFreq, cases[i].maxFreq);
    }
    EXPECT_EQ(spectr::ClockFreq, 20000000);
    // A meter not in the table keeps today's rule: the current clock.
    spectr::ClockFreq = 14745600;
    form->TrackBar->setValue(3);
    EXPECT_DOUBLE_EQ(spectr::MaxFreq, 73728.0);
}

// A jump to a spectrum record (End, Home, a click in the overview or on the record bar all set
// the slider) shows the parameter record nearest before it, as stepping there would.
TEST_F(ViewingTest, AJumpToASpectrumRecordShowsTheParameterRecordNearestBeforeIt) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("jump.vy2"),
                           {SpectrumRecord("S0", 5), ParamRecord("P1", 10), SpectrumRecord("S1", 6),
                            ParamRecord("P2", 20), SpectrumRecord("S2", 7), SpectrumRecord("S3", 8),
                            ParamRecord("P3", 30), SpectrumRecord("S4", 9)}));
    const struct Step {
        int position;
        const char* flow;
    } steps[] = {{7, "30.500"}, {2, "10.500"}, {5, "20.500"}, {4, "20.500"}, {7, "30.500"}, {0, ""}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.position);
        form->TrackBar->setValue(s.position);
        EXPECT_EQ(memoLine(6), QStringLiteral("Расход, м3/ч - ") + QLatin1String(s.flow));
        EXPECT_EQ(spectr::Snapshot.Kind, spectr::kKindSpectrum); // the selected record is the one shown
    }
    // The keys of the focused slider jump the same way.
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_End);
    EXPECT_EQ(memoLine(6), QStringLiteral("Расход, м3/ч - 30.500"));
}

TEST_F(ViewingTest, ARecordOfAnotherKindRefreshesTheMemoAndDrawsAndDecodesNothing) {
    createViewing();
    TMeasureRecord odd = ParamRecord("ODD", 99);
    odd.Kind = 2;
    openViaButton(writeLog(QStringLiteral("odd.vy2"), {SpectrumRecord("S", 5), ParamRecord("P", 7), odd}));
    form->TrackBar->setValue(0);
    form->TrackBar->setValue(1);
    const QImage plot = form->Surface();
    form->TrackBar->setValue(2);
    EXPECT_EQ(spectr::Snapshot.Kind, 2);
    EXPECT_EQ(memoId(), QStringLiteral("ID - ODD"));
    EXPECT_EQ(memoLine(6), QStringLiteral("Расход, м3/ч - 7.500")); // still record 1's texts
    EXPECT_EQ(form->Surface(), plot);
}

TEST_F(ViewingTest, ARecordClaimingMoreDataThanItHoldsIsReadWithinTheRecord) {
    createViewing();
    TMeasureRecord big = ParamRecord("BIG", 3);
    std::array<std::uint8_t, spectr::kRecordSize> bytes{};
    spectr::EncodeRecord(big, bytes);
    bytes[spectr::kOffDataLen] = 0xFF; // DataLen 65535 in a foreign file
    bytes[spectr::kOffDataLen + 1] = 0xFF;
    const QString path = dir.filePath(QStringLiteral("big.vy2"));
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    openViaButton(path);
    form->TrackBar->setValue(1);
    EXPECT_EQ(memoLine(6), QStringLiteral("Расход, м3/ч - 3.500"));
    EXPECT_EQ(errorBoxes(), 0);
}

// ---- Replay -----------------------------------------------------------------------------------

TEST_F(ViewingTest, PlayAndStopSwitchTimerSliderAndPicture) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("run.vy2"), NamedSpectra(3)));
    form->PlayBtn->click();
    EXPECT_TRUE(spectr::Playing);
    EXPECT_TRUE(form->ReplayTmr->enabled());
    EXPECT_EQ(form->ReplayTmr->interval(), 500);
    EXPECT_FALSE(form->TrackBar->isEnabled());
    EXPECT_EQ(form->ImageIndex(form->PlayBtn), 23);
    form->PlayBtn->click();
    EXPECT_FALSE(spectr::Playing);
    EXPECT_FALSE(form->ReplayTmr->enabled());
    EXPECT_TRUE(form->TrackBar->isEnabled());
    EXPECT_EQ(form->ImageIndex(form->PlayBtn), 5);
}

TEST_F(ViewingTest, ReplayShowsOneRecordPerTickAndWrapsToTheFirst) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("run.vy2"), NamedSpectra(3)));
    form->TrackBar->setValue(1);
    form->PlayBtn->click();
    const struct {
        int afterMs;
        int position;
    } steps[] = {{499, 1}, {1, 2}, {500, 0}, {500, 1}};
    for (const auto& s : steps) {
        clock.advance(s.afterMs);
        EXPECT_EQ(form->TrackBar->value(), s.position) << "after " << clock.now() << " ms";
        EXPECT_EQ(memoId(), QStringLiteral("ID - R%1").arg(s.position));
    }
}

TEST_F(ViewingTest, ReplayOfASingleRecordSelectsNothingNew) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("one.vy2"), NamedSpectra(1)));
    form->TrackBar->setValue(0);
    form->PlayBtn->click();
    QSignalSpy spy(&form->session(), &spectr::Session::snapshotChanged);
    clock.advance(2000);
    EXPECT_EQ(form->TrackBar->value(), 0);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(ViewingTest, InARecordingsReplayThePlotChangesEverySecondTickAndTheMemoEveryTick) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("rec.vy2"), {SpectrumRecord("S0", 10), ParamRecord("P0", 1),
                                                        SpectrumRecord("S1", 20), ParamRecord("P1", 2),
                                                        SpectrumRecord("S2", 30)}));
    form->TrackBar->setValue(0);
    form->PlayBtn->click();
    QImage plot = form->Surface();
    QString memo = form->Memo1->toPlainText();
    for (int tick = 1; tick <= 4; ++tick) {
        clock.advance(500);
        const bool spectrum = tick % 2 == 0;
        EXPECT_EQ(form->Surface() != plot, spectrum) << "tick " << tick;
        EXPECT_NE(form->Memo1->toPlainText(), memo) << "tick " << tick;
        plot = form->Surface();
        memo = form->Memo1->toPlainText();
    }
    EXPECT_EQ(memoLine(6), QStringLiteral("Расход, м3/ч - 2.500"));
}

TEST_F(ViewingTest, OpeningWhilePlayingStopsTheReplayFirst) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("run.vy2"), NamedSpectra(3)));
    form->PlayBtn->click();
    bool playingAtDialog = true;
    onOpenDialog = [&] { playingAtDialog = spectr::Playing || form->ReplayTmr->enabled(); };
    openViaButton(writeLog(QStringLiteral("second.vy2"), NamedSpectra(2)));
    EXPECT_FALSE(playingAtDialog);
    EXPECT_EQ(form->ImageIndex(form->PlayBtn), 5);
    EXPECT_TRUE(form->TrackBar->isEnabled());
    EXPECT_EQ(spectr::Records.size(), 2u);
}

TEST_F(ViewingTest, SwitchingToMonitoringWhilePlayingStopsItAndHidesTheTrackBar) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("run.vy2"), NamedSpectra(3)));
    form->PlayBtn->click();
    form->MonBtn->click();
    EXPECT_FALSE(spectr::Playing);
    EXPECT_FALSE(form->ReplayTmr->enabled());
    EXPECT_TRUE(form->TrackBar->isHidden());
    EXPECT_EQ(form->ImageIndex(form->PlayBtn), 5);
    const int position = form->TrackBar->value();
    clock.advance(2000);
    EXPECT_EQ(form->TrackBar->value(), position);
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST_F(ViewingTest, KeysOnTheFocusedTrackBarMoveItAndSpacePlaysAndStops) {
    createViewing();
    openViaButton(writeLog(QStringLiteral("keys.vy2"), NamedSpectra(1500))); // page step 15
    form->activateWindow();
    form->TrackBar->setFocus();
    const struct {
        Qt::Key key;
        int from;
        int to;
    } cases[] = {
        {Qt::Key_Right, 100, 101}, {Qt::Key_Up, 100, 101},       {Qt::Key_Left, 100, 99},
        {Qt::Key_Down, 100, 99},   {Qt::Key_PageUp, 100, 115},  {Qt::Key_PageDown, 100, 85},
        {Qt::Key_Home, 100, 0},    {Qt::Key_End, 100, 1499},    {Qt::Key_Left, 0, 0},
    };
    for (const auto& c : cases) {
        form->TrackBar->setValue(c.from);
        QTest::keyClick(form->TrackBar, c.key);
        EXPECT_EQ(form->TrackBar->value(), c.to) << "key " << c.key << " from " << c.from;
        EXPECT_EQ(memoId(), QStringLiteral("ID - R%1").arg(c.to));
    }

    QTest::keyClick(form->TrackBar, Qt::Key_Space);
    EXPECT_TRUE(spectr::Playing);
    // The disabled track bar gives the keys to the window, not to a toolbar button.
    QWidget* keys = form->focusWidget();
    EXPECT_EQ(keys, form.get());
    QTest::keyClick(keys, Qt::Key_Space);
    EXPECT_FALSE(spectr::Playing);
    EXPECT_EQ(form->focusWidget(), form->TrackBar);
    EXPECT_TRUE(form->LookBtn->isChecked()); // still the viewing mode
}

// ---- From outside ---------------------------------------------------------------------------------

TEST_F(ViewingTest, ASingleFileParameterOpensTheLogInTheViewingMode) {
    const QString path = writeLog(QStringLiteral("field.vy2"), NamedSpectra(4));
    spectr::commandLineArgs = {path.toStdString()};
    create();
    EXPECT_TRUE(form->LookBtn->isChecked());
    EXPECT_EQ(spectr::ModeName, std::string(spectr::kModeViewing));
    EXPECT_FALSE(form->TrackBar->isHidden());
    EXPECT_EQ(spectr::Records.size(), 4u);
    EXPECT_EQ(form->TrackBar->maximum(), 3);
    EXPECT_TRUE(form->TrackBar->isEnabled());
    EXPECT_EQ(form->windowTitle(), fullName(path));
    EXPECT_FALSE(spectr::Embedded);
    EXPECT_TRUE(form->SearchAgentTimer->enabled()); // otherwise a normal start
    EXPECT_TRUE(boxes.empty());
}

// A log opened at start must not be overwritten by live data: in the viewing mode the agent's
// registration does not start polling, even with polling stored as enabled.
TEST_F(ViewingTest, ARegistrationInTheViewingModeDoesNotStartPolling) {
    writeIni("[COM]\nEnabled=1\n");
    const QString path = writeLog(QStringLiteral("field.vy2"), NamedSpectra(4));
    spectr::commandLineArgs = {path.toStdString()};
    agent->meter = testmeter::Meter{};
    create();
    form->TrackBar->setValue(2);
    ASSERT_EQ(memoId(), QStringLiteral("ID - R2"));
    run(5000);
    EXPECT_NE(spectr::AgentWindow, 0u);
    EXPECT_TRUE(form->LinkStartBtn->isEnabled()); // registered all the same
    EXPECT_FALSE(form->FormAgent1->CommandEnable());
    EXPECT_TRUE(agent->requests.empty());
    EXPECT_EQ(memoId(), QStringLiteral("ID - R2"));
    EXPECT_EQ(form->windowTitle(), fullName(path));

    // Back in the monitoring mode the link starts when the user starts it.
    form->MonBtn->click();
    run(2000);
    EXPECT_TRUE(agent->requests.empty());
    form->LinkStartBtn->click();
    run(1000);
    EXPECT_TRUE(spectr::Identified);
}

TEST_F(ViewingTest, ALogNamedOnTheCommandLineIsLoadedOnceTheWindowIsShown) {
    const QString path = writeLog(QStringLiteral("cut.vy2"), NamedSpectra(3), 100);
    spectr::commandLineArgs = {path.toStdString()};
    std::vector<bool> shownAtMessage;
    spectr::SetMessageBoxHook([&](int, const QString&, const QString&) {
        shownAtMessage.push_back(form && form->isVisible());
    });
    create();
    ASSERT_EQ(shownAtMessage.size(), 1u); // the partial tail is reported
    EXPECT_TRUE(shownAtMessage[0]);
    EXPECT_EQ(spectr::Records.size(), 3u);
    EXPECT_TRUE(form->LookBtn->isChecked());
}

TEST_F(ViewingTest, AParameterThatNamesNoFileStartsNormally) {
    const std::string cases[] = {dir.filePath(QStringLiteral("missing.vy2")).toStdString(), dir.path().toStdString()};
    for (const std::string& param : cases) {
        SCOPED_TRACE(param);
        spectr::ResetProgramState();
        spectr::commandLineArgs = {param};
        create();
        EXPECT_TRUE(form->MonBtn->isChecked());
        EXPECT_TRUE(spectr::Records.empty());
        EXPECT_EQ(form->windowTitle(), kCaption);
        EXPECT_TRUE(boxes.empty());
        form.reset();
    }
}

TEST_F(ViewingTest, AFileParameterInTheCompactViewKeepsTheTrackBarHidden) {
    writeIni("[Main]\nControlsVisible=0\n");
    spectr::commandLineArgs = {writeLog(QStringLiteral("c.vy2"), NamedSpectra(2)).toStdString()};
    create();
    EXPECT_TRUE(form->LookBtn->isChecked());
    EXPECT_TRUE(form->TrackBar->isHidden());
    EXPECT_EQ(spectr::Records.size(), 2u);
}

TEST_F(ViewingTest, ADroppedLogFileOpensInTheViewingMode) {
    create(); // monitoring mode
    const QString path = writeLog(QStringLiteral("dropped.vy2"), NamedSpectra(3));
    EXPECT_EQ(dropFiles({path}), std::make_pair(true, true));
    EXPECT_TRUE(form->LookBtn->isChecked());
    EXPECT_EQ(spectr::Records.size(), 3u);
    EXPECT_EQ(form->windowTitle(), fullName(path));

    // Dropped on the memo, the file is opened rather than pasted as text.
    const QString second = writeLog(QStringLiteral("second.VY2"), NamedSpectra(2));
    const QString memo = form->Memo1->toPlainText();
    dropFiles({second}, form->Memo1->viewport(), QPoint(5, 5));
    EXPECT_EQ(spectr::Records.size(), 2u);
    EXPECT_EQ(form->Memo1->toPlainText(), memo);
}

TEST_F(ViewingTest, OnlyASingleLocalLogFileIsTakenFromADrop) {
    const QString log = dir.filePath(QStringLiteral("a.vy2"));
    const struct {
        const char* name;
        QList<QUrl> urls;
        bool taken;
    } cases[] = {
        {"one log", {QUrl::fromLocalFile(log)}, true},
        {"upper-case extension", {QUrl::fromLocalFile(dir.filePath(QStringLiteral("A.VY2")))}, true},
        {"other extension", {QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.txt")))}, false},
        {"two files", {QUrl::fromLocalFile(log), QUrl::fromLocalFile(log)}, false},
        {"remote", {QUrl(QStringLiteral("https://example.com/a.vy2"))}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        QMimeData mime;
        mime.setUrls(c.urls);
        EXPECT_EQ(spectr::DroppedLogFile(&mime).has_value(), c.taken) << c.name;
    }
    QMimeData text;
    text.setText(log);
    EXPECT_FALSE(spectr::DroppedLogFile(&text).has_value());
}

// ---- Logs of any size, and logs that change while open -----------------------------------------

TEST_F(ViewingTest, ALogOfAnySizeOpensAtOnceWithoutAProgressWindowAndShowsAnyRecord) {
    createViewing();
    std::int64_t now = 0;
    bool seen = false;
    spectr::LoadClockMs = [&] {
        now += 1000; // a load that reported would be slow enough for the window every time
        seen = seen || form->findChild<QProgressDialog*>() != nullptr;
        return now;
    };
    const int n = 3000; // ~100 blocks of the record cache
    openViaButton(writeLog(QStringLiteral("long.vy2"), NamedSpectra(n)));
    EXPECT_FALSE(seen);
    EXPECT_EQ(form->findChild<QProgressDialog*>(), nullptr);
    EXPECT_EQ(spectr::Records.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(form->TrackBar->maximum(), n - 1);
    for (int i : {n - 1, 0, 1234, n - 2}) {
        form->TrackBar->setValue(i);
        EXPECT_EQ(memoId(), QStringLiteral("ID - R%1").arg(i));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ViewingTest, ARecordingStillWritingTheOpenFileExtendsTheSlider) {
    createViewing();
    const QString path = writeLog(QStringLiteral("live.vy2"), NamedSpectra(3));
    openViaButton(path);
    form->TrackBar->setValue(2);
    {
        std::ofstream out(path.toStdString(), std::ios::binary | std::ios::app);
        std::array<std::uint8_t, spectr::kRecordSize> buf{};
        for (int i = 3; i < 5; ++i) {
            spectr::EncodeRecord(SpectrumRecord("R" + std::to_string(i), 5), buf);
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        out << "half a record";
    }
    clock.advance(999);
    EXPECT_EQ(form->TrackBar->maximum(), 2);
    clock.advance(1);
    EXPECT_EQ(form->TrackBar->maximum(), 4);
    EXPECT_EQ(form->TrackBar->value(), 2); // where the user left it
    form->TrackBar->setValue(4);
    EXPECT_EQ(memoId(), QStringLiteral("ID - R4"));
    EXPECT_TRUE(boxes.empty()); // a record being written is no torn tail
}

TEST_F(ViewingTest, AFileCutShortOrDeletedWhileOpenIsToldAndTheSliderStaysWithinIt) {
    createViewing();
    const QString path = writeLog(QStringLiteral("cut.vy2"), NamedSpectra(6));
    openViaButton(path);
    form->TrackBar->setValue(5);
    ::truncate(path.toLocal8Bit().constData(), 2 * spectr::kRecordSize);

    // Met by the slider before the follow timer: the position moves to the new last record.
    form->TrackBar->setValue(4);
    ASSERT_EQ(errorBoxes(), 1);
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("стал короче"))) << boxes.back().text.toStdString();
    EXPECT_EQ(form->TrackBar->maximum(), 1);
    EXPECT_EQ(form->TrackBar->value(), 1);
    EXPECT_EQ(memoId(), QStringLiteral("ID - R1"));
    EXPECT_EQ(spectr::Records.size(), 2u);

    // Deleted: told once; what was there stays in view.
    ASSERT_EQ(::unlink(path.toLocal8Bit().constData()), 0);
    clock.advance(3000);
    ASSERT_EQ(errorBoxes(), 2);
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("удалён"))) << boxes.back().text.toStdString();
    form->TrackBar->setValue(0);
    EXPECT_EQ(memoId(), QStringLiteral("ID - R0"));
    EXPECT_EQ(errorBoxes(), 2);
}

TEST_F(ViewingTest, AFileEmptiedWhileOpenLeavesNothingLoaded) {
    createViewing();
    const QString path = writeLog(QStringLiteral("emptied.vy2"), NamedSpectra(4));
    openViaButton(path);
    form->PlayBtnClick(form->PlayBtn);
    ASSERT_TRUE(spectr::Playing);
    ::truncate(path.toLocal8Bit().constData(), 0);
    clock.advance(1000);
    EXPECT_EQ(errorBoxes(), 1);
    EXPECT_FALSE(spectr::Playing);
    EXPECT_TRUE(spectr::Records.empty());
    EXPECT_FALSE(form->TrackBar->isEnabled());
    EXPECT_FALSE(form->PlayBtn->isEnabled());
    EXPECT_EQ(form->windowTitle(), kCaption);
    clock.advance(5000); // nothing more to follow, nothing more to tell
    EXPECT_EQ(errorBoxes(), 1);
}

} // namespace

// ---- The title in each mode ---------------------------------------------------------------------

// The title names the file the mode is about: the open log only in the viewing mode; the
// recording's file in the monitoring mode (and in the viewing mode while no log is open).
TEST_F(ViewingTest, TheTitleNamesTheViewedLogOnlyInTheViewingMode) {
    startPolling();
    const QString log = writeLog(QStringLiteral("seen.vy2"), NamedSpectra(3));
    form->LookBtn->click();
    openViaButton(log);
    ASSERT_EQ(form->windowTitle(), fullName(log));
    form->MonBtn->click();
    EXPECT_EQ(form->windowTitle(), kCaption);
    form->LookBtn->click();
    EXPECT_EQ(form->windowTitle(), fullName(log));

    form->MonBtn->click();
    const QString rec = dir.filePath(QStringLiteral("rec.vy2"));
    saveAnswer = rec;
    form->RecBtn->click();
    ASSERT_TRUE(spectr::Recording);
    EXPECT_EQ(form->windowTitle(), kCaption + rec);
    form->LookBtn->click();
    EXPECT_EQ(form->windowTitle(), fullName(log));
    form->MonBtn->click();
    EXPECT_EQ(form->windowTitle(), kCaption + rec);
    form->StopBtn->click();
    EXPECT_EQ(form->windowTitle(), kCaption);
    form->LookBtn->click();
    EXPECT_EQ(form->windowTitle(), fullName(log));
}

TEST_F(ViewingTest, WhileRecordingWithNoLogOpenTheViewingModeKeepsTheRecordingsTitle) {
    startPolling();
    const QString rec = dir.filePath(QStringLiteral("rec.vy2"));
    saveAnswer = rec;
    form->RecBtn->click();
    form->LookBtn->click();
    EXPECT_EQ(form->windowTitle(), kCaption + rec);
    // A log that turns out empty leaves none open: the recording's name again.
    openViaButton(writeLog(QStringLiteral("empty.vy2"), {}));
    EXPECT_EQ(form->windowTitle(), kCaption + rec);
}

// ---- A log of several files --------------------------------------------------------------------

// A night recorded in parts opens as one log from any of its names, from several names chosen in
// the dialog, dropped together or given on the command line; the slider runs across the files in
// time order, and the title and the record bar name the file of the selected record.
TEST_F(ViewingTest, ALogOfSeveralFilesStepsAcrossTheFilesInTimeOrder) {
    auto part = [&](const QString& name, const char* id, double time, int n) {
        std::vector<TMeasureRecord> records;
        for (int i = 0; i < n; ++i)
            records.push_back(MakeRecord(spectr::kKindSpectrum, SpectrumReply(Flat(100 + i)), time + i / 86400.0,
                                         id + std::to_string(i)));
        return writeLog(name, records);
    };
    // The second file holds the night's first records.
    const QString later = part(QStringLiteral("night-001.vy2"), "L", 45658.6, 3);
    const QString earlier = part(QStringLiteral("night-002.vy2"), "E", 45658.5, 3);
    auto titleFor = [&](const QString& file, int k, int n) {
        return fullName(file) + QStringLiteral(" (файл %1 из %2)").arg(k).arg(n);
    };

    createViewing();
    openViaButton(later);
    EXPECT_EQ(errorBoxes(), 0);
    ASSERT_EQ(spectr::Records.size(), 6u);
    EXPECT_EQ(form->TrackBar->maximum(), 5);
    EXPECT_EQ(memoId(), QStringLiteral("ID - E0"));
    EXPECT_EQ(form->windowTitle(), titleFor(earlier, 1, 2));
    form->toggleRecordBar();
    // The overview passes over both files, in the same order.
    form->showOverview();
    auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
    ASSERT_NE(overview, nullptr);
    overview->waitForScan();
    EXPECT_TRUE(overview->scan().error().empty()) << overview->scan().error();
    EXPECT_EQ(overview->scan().done(), 6u);
    const struct {
        int position;
        const char* id;
        QString file;
        int k;
    } steps[] = {{2, "E2", earlier, 1}, {3, "L0", later, 2}, {2, "E2", earlier, 1}, {5, "L2", later, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.position);
        form->TrackBar->setValue(s.position);
        EXPECT_EQ(memoId(), QStringLiteral("ID - ") + QString::fromLatin1(s.id));
        EXPECT_EQ(form->windowTitle(), titleFor(s.file, s.k, 2));
        EXPECT_TRUE(form->RecordBar1->text().startsWith(QStringLiteral("Запись %1 из 6").arg(s.position + 1)));
        EXPECT_TRUE(form->RecordBar1->text().endsWith(QFileInfo(s.file).fileName())) << form->RecordBar1->text().toStdString();
    }

    // A part gone from the middle of the night: told by name, the rest opens.
    const QString last = part(QStringLiteral("night-004.vy2"), "Z", 45658.7, 2);
    openViaButton(earlier);
    ASSERT_EQ(errorBoxes(), 1);
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("night-003.vy2"))) << boxes.back().text.toStdString();
    EXPECT_EQ(spectr::Records.size(), 8u);
    form->TrackBar->setValue(7);
    EXPECT_EQ(memoId(), QStringLiteral("ID - Z1"));
    EXPECT_EQ(form->windowTitle(), titleFor(last, 3, 3));

    // Several files chosen in the dialog are one log, whatever their names.
    const QString a = part(QStringLiteral("b-side.vy2"), "B", 45659.0, 2);
    const QString b = part(QStringLiteral("a-side.vy2"), "A", 45659.5, 2);
    spectr::ExecuteOpenDialog = [&](spectr::OpenLogDialog& d, QWidget*) {
        d.Files = {b, a};
        return std::optional<QString>(b);
    };
    form->OpenFileBtnClick(form->OpenFileBtn);
    ASSERT_EQ(spectr::Records.size(), 4u);
    EXPECT_EQ(memoId(), QStringLiteral("ID - B0"));
    form->TrackBar->setValue(2);
    EXPECT_EQ(memoId(), QStringLiteral("ID - A0"));

    // Dropped together.
    EXPECT_EQ(dropFiles({a, later}), std::make_pair(true, true));
    EXPECT_EQ(spectr::Records.size(), 5u);
    EXPECT_EQ(memoId(), QStringLiteral("ID - L0")); // 45658.6 comes before 45659.0
}

TEST_F(ViewingTest, SeveralFileParametersOpenAsOneLog) {
    const QString one = writeLog(QStringLiteral("one.vy2"), NamedSpectra(4));
    const QString two = writeLog(QStringLiteral("two.vy2"), NamedSpectra(3));
    spectr::commandLineArgs = {one.toStdString(), two.toStdString(), dir.filePath(QStringLiteral("gone.vy2")).toStdString()};
    create();
    EXPECT_TRUE(form->LookBtn->isChecked());
    EXPECT_EQ(spectr::Records.size(), 7u);
    EXPECT_EQ(form->TrackBar->maximum(), 6);
    // The name that leads nowhere is told, by name.
    ASSERT_EQ(errorBoxes(), 1);
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("gone.vy2"))) << boxes.back().text.toStdString();
}
