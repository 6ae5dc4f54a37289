// The meter's check in the window ("Проверка прибора"), its baselines and the indicator band of
// the overview, against vy2 verify and vy2 baseline on the same logs of the simulated meter.

#include "WindowFixture.h"

#include "app/Translations.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/diagnosis/BaselineDialogs.h"
#include "app/diagnosis/RecordCollector.h"
#include "app/diagnosis/VerifyWindow.h"
#include "app/overview/OverviewWindow.h"
#include "diagnosis/qt/DiagnosisJson.h"
#include "diagnosis/qt/ReportText.h"
#include "tests/tools/RunVy2.h"
#include "tests/tools/SimLog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QProgressBar>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

namespace {

using spectr::testing::WriteSimLog;

// vy2 in this process; it sets the locale of its pictures, the window's is put back after it.
spectr::testing::Vy2Result RunVy2(std::vector<std::string> args) {
    // The default locale is copied before the call because vy2 changes it for its pictures;
    // restoring it afterwards keeps the window's later number and text formatting in the same test
    // on the window's own locale.
    const QLocale locale;
    auto r = spectr::testing::RunVy2(std::move(args));
    QLocale::setDefault(locale);
    return r;
}

// Fixture for the check window. It points XDG_DATA_HOME at the test's temporary folder, routes the
// analysis clock to the fixture clock, and swaps the confirm, ask-text and message hooks for
// lambdas the test controls. TearDown puts every one of them back in reverse.
class VerifyWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Baselines are kept in the user's data folder: this test's own.
        savedData_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        savedClock_ = spectr::AnalysisClockMs;
        // The analysis reads time from the fixture's clock, so durations follow run() rather than
        // wall time.
        spectr::AnalysisClockMs = [this] { return clock.now(); };
        savedConfirm_ = spectr::DiagnosisConfirm;
        savedAsk_ = spectr::DiagnosisAskText;
        savedMessage_ = spectr::DiagnosisMessage;
        // Each question is recorded and answered with whatever `confirm` holds at that moment, so
        // a test flips `confirm` between calls to choose yes or no.
        spectr::DiagnosisConfirm = [this](QWidget*, const QString&, const QString& text) {
            questions.push_back(text);
            return confirm;
        };
        // Returns the current `answer`; the rename checks set it just before each call.
        spectr::DiagnosisAskText = [this](QWidget*, const QString&, const QString&, const QString&) { return answer; };
        // Message texts are only collected, so a test can count them and read them.
        spectr::DiagnosisMessage = [this](QWidget*, const QString&, const QString& text) { messages.push_back(text); };
    }
    void TearDown() override {
        // A check window a test left open is deleted first, while the hooks that capture this
        // fixture are still in place.
        if (auto* w = spectr::CurrentVerifyWindow())
            delete w;
        spectr::DiagnosisConfirm = savedConfirm_;
        spectr::AnalysisClockMs = savedClock_;
        spectr::DiagnosisAskText = savedAsk_;
        spectr::DiagnosisMessage = savedMessage_;
        // An empty saved value, whether it came from an unset or an empty variable, ends with the
        // variable unset.
        if (savedData_.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData_);
        // The base teardown runs last, after every override is undone.
        WindowTest::TearDown();
    }

    // A file under the test's temporary folder, as a std::string for WriteSimLog and the vy2
    // arguments.
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    std::string folder() const { return spectr::report::BaselineFolder(); }
    // The meter's own baseline file; the list dialog below shows the same device V03 and serial
    // 12345.
    std::string ownBaseline() const { return folder() + "/V03-12345.json"; }

    // EXPECT rather than ASSERT, because a value-returning function cannot use ASSERT. A file that
    // won't open yields an empty object, so the comparisons that follow fail as well.
    static QJsonObject readJson(const std::string& file) {
        QFile f(QString::fromStdString(file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    // What is made at a moment (the time and the ID built from it) is left out.
    static QJsonObject withoutMoment(QJsonObject o) {
        o.remove(QStringLiteral("created"));
        o.remove(QStringLiteral("report_id"));
        return o;
    }

    // The form is made on the first call only. Later calls open each log into that same form,
    // replacing the log before it.
    void openLog(const std::string& file) {
        if (!form)
            create();
        ASSERT_TRUE(form->OpenLogFromOutside(QString::fromStdString(file)));
    }

    // The check window, opened with its key over the plot.
    spectr::VerifyWindow* openCheck() {
        // Focus goes to the track bar first so the D key reaches it. The result is null when no
        // check window opened.
        form->TrackBar->setFocus();
        QTest::keyClick(form->TrackBar, Qt::Key_D);
        return spectr::CurrentVerifyWindow();
    }

    // A baseline made in the window from the open log, whole.
    QString rememberFromLog() {
        // The dialog works on the form's session and the fixture clock. The source is refreshed so
        // it sees the open log, and the collector is awaited before the path is read. An empty
        // path means nothing was stored, as the short-log and declined-replacement checks expect.
        spectr::RememberBaselineDialog d(form->session(), clock, form.get());
        d.source().refresh();
        d.start();
        d.collector().waitForLog();
        return d.storedPath();
    }

    std::vector<QString> questions, messages;
    bool confirm = true;
    // Starts empty; tests assign a name before a rename.
    std::optional<QString> answer;

private:
    // Values saved in SetUp and restored in TearDown.
    QByteArray savedData_;
    std::function<std::int64_t()> savedClock_;
    decltype(spectr::DiagnosisConfirm) savedConfirm_;
    decltype(spectr::DiagnosisAskText) savedAsk_;
    decltype(spectr::DiagnosisMessage) savedMessage_;
};

// The baseline the window keeps is the one vy2 baseline create writes, in the same place; the
// check of a log then gives vy2 verify's verdict and figures, for a healthy and a faulted meter
// and for a span of the log.
TEST_F(VerifyWindowTest, SameBaselineVerdictAndFiguresAsVy2)
{
    WriteSimLog(path("healthy.vy2"), 900, {}, 11);
    openLog(path("healthy.vy2"));
    const QString stored = rememberFromLog();
    ASSERT_EQ(stored.toStdString(), ownBaseline());
    // vy2 writes its own baseline to a separate file so the two can be compared field by field.
    const auto made = RunVy2({"baseline", "create", path("healthy.vy2"), "-o", path("vy2-baseline.json")});
    ASSERT_EQ(made.rc, 0) << made.err;
    // Everything but the creation time and report ID must match exactly.
    EXPECT_EQ(withoutMoment(readJson(ownBaseline())), withoutMoment(readJson(path("vy2-baseline.json"))));

    struct Case {
        const char* name;
        std::string fault;
        const char* from;  // empty: the whole log
        const char* to;
        bool pass;
        const char* failing; // the indicator's row that must say so
    };
    // "later" is a fault-free log that must pass. "noisy" must fail on the signal-to-noise row.
    // "shifted" is checked only over a span and must fail, with no particular row named.
    const Case cases[] = {
        {"later", {}, "", "", true, nullptr},
        {"noisy", "noise 10", "", "", false, "Сигнал/шум"},
        {"shifted", "shift 3 from=300", "2025-12-09T00:06:00", "2025-12-09T00:11:59", false, nullptr},
    };
    // Every case opens its log into the same form, so the window is reopened for each one and
    // deleted at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = path(c.name) + ".vy2";
        WriteSimLog(log, 900, c.fault, 23);
        openLog(log);
        spectr::VerifyWindow* w = openCheck();
        ASSERT_NE(w, nullptr);
        // Refreshed after the new log is opened, so the source reflects it rather than the
        // previous case's log.
        w->source().refresh();
        std::vector<std::string> args{"verify", log, "--json", log + ".vy2.json"};
        // An empty `from` has '\0' as its first character, so the whole log is checked by both the
        // window and vy2.
        if (*c.from) {
            auto* from = w->findChild<QDateTimeEdit*>(QStringLiteral("sourceFrom"));
            auto* to = w->findChild<QDateTimeEdit*>(QStringLiteral("sourceTo"));
            from->setDateTime(QDateTime::fromString(QString::fromLatin1(c.from), Qt::ISODate));
            to->setDateTime(QDateTime::fromString(QString::fromLatin1(c.to), Qt::ISODate));
            // The edit fields hold whole seconds, while vy2's upper bound gets ".999" so that it
            // takes in the whole last second: 00:11:59 becomes 00:11:59.999.
            args.insert(args.end(), {"--from", c.from, "--to", std::string(c.to) + ".999"});
        }
        w->check();
        w->collector().waitForLog();
        ASSERT_TRUE(w->checked()) << w->verdictText().toStdString();
        // The check expects a result that converts to false here; the file it names is read back
        // below.
        ASSERT_FALSE(w->saveJson(QString::fromStdString(log + ".window.json")));
        const auto r = RunVy2(args);
        // vy2 verify exits with 0 on a pass and 1 on a fail, and the window's verdict must agree.
        EXPECT_EQ(r.rc, c.pass ? 0 : 1) << r.err;
        EXPECT_EQ(w->verdict().pass, c.pass);
        const QJsonObject mine = withoutMoment(readJson(log + ".window.json"));
        const QJsonObject theirs = withoutMoment(readJson(log + ".vy2.json"));
        // Compared key by key so that a failure prints the differing key with both values. The
        // key-list comparison after it also catches keys only the window writes.
        for (const QString& key : theirs.keys())
            EXPECT_EQ(mine.value(key), theirs.value(key))
                << key.toStdString() << ": " << QJsonDocument(QJsonObject{{key, mine.value(key)}}).toJson().toStdString()
                << " against " << QJsonDocument(QJsonObject{{key, theirs.value(key)}}).toJson().toStdString();
        EXPECT_EQ(mine.keys(), theirs.keys());
        // The window must have used the meter's own baseline stored earlier in this test.
        EXPECT_EQ(mine.value(QStringLiteral("baseline")).toString().toStdString(), ownBaseline());

        // What the window shows: the verdict with its category, and the failing indicator's row.
        const QString verdict = w->findChild<QLabel*>(QStringLiteral("verdict"))->text();
        EXPECT_TRUE(verdict.startsWith(c.pass ? QStringLiteral("ПРОВЕРКА ПРОЙДЕНА") : QStringLiteral("ПРОВЕРКА НЕ ПРОЙДЕНА")))
            << verdict.toStdString();
        // The label must carry the same NE 107 category string the window's JSON holds.
        EXPECT_TRUE(verdict.contains(QStringLiteral("NE 107: ") + mine.value(QStringLiteral("category")).toString()));
        const auto* table = w->findChild<QTableWidget*>(QStringLiteral("checks"));
        int failedRows = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            // Column 4 holds the status and column 0 the indicator name. A row counts as failed
            // when its status begins with the out-of-limits text.
            const bool failed = table->item(row, 4)->text().startsWith(QStringLiteral("ВНЕ ПРЕДЕЛОВ"));
            failedRows += failed;
            if (c.failing && table->item(row, 0)->text().startsWith(QString::fromUtf8(c.failing))) {
                EXPECT_TRUE(failed) << table->item(row, 0)->text().toStdString();
            }
        }
        // The window passes exactly when no row is out of limits.
        EXPECT_EQ(failedRows == 0, c.pass);
        const QString summary = w->findChild<QLabel*>(QStringLiteral("summary"))->text();
        EXPECT_TRUE(summary.contains(QStringLiteral("V03-12345.json"))) << summary.toStdString();
        // Exactly one envelope row. Its column 1 shows the JSON share times 100, formatted by
        // report::Figure for Russian; a share of 0.97 is shown as the figure for 97.
        const auto envelope = table->findItems(QStringLiteral("Спектры в огибающей эталона, %"), Qt::MatchExactly);
        ASSERT_EQ(envelope.size(), 1);
        EXPECT_EQ(table->item(envelope[0]->row(), 1)->text(),
                  spectr::report::Figure(spectr::Language::Russian, mine.value(QStringLiteral("envelope_share")).toDouble() * 100));

        // The PDF: written, two pages.
        ASSERT_FALSE(w->savePdf(QString::fromStdString(log + ".pdf")));
        QFile pdf(QString::fromStdString(log + ".pdf"));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF"));
        EXPECT_TRUE(bytes.contains("/Count 2"));
        // Deleted so that the next case's openCheck gets a fresh window.
        delete w;
    }
}

// Without a kept baseline the check judges by the absolute limits and says so; with another
// meter's baseline chosen it warns.
TEST_F(VerifyWindowTest, NoBaselineOrAnotherMetersBaselineIsSaid)
{
    WriteSimLog(path("a.vy2"), 300, {}, 3);
    openLog(path("a.vy2"));
    spectr::VerifyWindow* w = openCheck();
    ASSERT_NE(w, nullptr);
    w->check();
    w->collector().waitForLog();
    ASSERT_TRUE(w->checked());
    // With no own baseline stored in this test, none is chosen.
    EXPECT_EQ(w->baseline(), nullptr);
    EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QStringLiteral("Эталона этого прибора нет")));
    // vy2 verify without a baseline must reach the same pass or fail.
    const auto r = RunVy2({"verify", path("a.vy2")});
    EXPECT_EQ(w->verdict().pass, r.rc == 0);

    std::string error;
    // A baseline is built from this window's result and given serial 777, so it belongs to another
    // meter. It is dereferenced without checking, so this relies on the result just checked.
    diag::Baseline other = *spectr::report::BaselineOfWindow(w->collector().result(), error);
    other.serial = 777;
    ASSERT_TRUE(spectr::report::WriteNewBaselineFile(folder() + "/other.json", other, error)) << error;
    // The list is refreshed first, so the new file can be chosen by name.
    w->refreshBaselines();
    w->chooseBaseline(QStringLiteral("other.json"));
    w->check();
    w->collector().waitForLog();
    ASSERT_NE(w->baseline(), nullptr);
    EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QStringLiteral("другого прибора")));

    // The meter's own baseline broken: said, and the absolute limits judge.
    QFile broken(QString::fromStdString(ownBaseline()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Overwrites the own baseline with JSON whose only indicator, snr_db, has n of 0. The summary
    // must name snr_db as the reason.
    broken.write("{\"format\": \"spectr-baseline\", \"version\": 1, \"indicators\": {\"snr_db\": {\"n\": 0}}}");
    broken.close();
    w->refreshBaselines();
    w->chooseBaseline(QStringLiteral("V03-12345.json"));
    w->check();
    w->collector().waitForLog();
    EXPECT_EQ(w->baseline(), nullptr);
    const QString summary = w->findChild<QLabel*>(QStringLiteral("summary"))->text();
    EXPECT_TRUE(summary.contains(QStringLiteral("Эталон не читается"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("snr_db"))) << "says why";
}

// The meter's baseline is replaced only when asked, and then the old one is kept; too short a
// log makes none. The list renames and removes, names stay names, never paths.
TEST_F(VerifyWindowTest, BaselinesAreKeptRenamedAndRemoved)
{
    WriteSimLog(path("short.vy2"), 12, {}, 3);
    openLog(path("short.vy2"));
    EXPECT_TRUE(rememberFromLog().isEmpty()) << "6 spectra are too few";
    EXPECT_FALSE(std::filesystem::exists(ownBaseline()));

    WriteSimLog(path("one.vy2"), 120, {}, 3);
    openLog(path("one.vy2"));
    ASSERT_FALSE(rememberFromLog().isEmpty());
    // source_sha256 tells which log a baseline was made from, so it shows whether the file was
    // replaced.
    const std::string first = readJson(ownBaseline()).value(QStringLiteral("source_sha256")).toString().toStdString();
    WriteSimLog(path("two.vy2"), 140, {}, 4);
    openLog(path("two.vy2"));
    // The replacement is declined: exactly one question is asked, nothing is stored, and the file
    // keeps the first log's hash.
    confirm = false;
    EXPECT_TRUE(rememberFromLog().isEmpty());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(readJson(ownBaseline()).value(QStringLiteral("source_sha256")).toString().toStdString(), first);
    confirm = true;
    ASSERT_FALSE(rememberFromLog().isEmpty());
    // Once confirmed, the own file holds the second log's hash, and the old baseline survives as a
    // second file listed first.
    EXPECT_NE(readJson(ownBaseline()).value(QStringLiteral("source_sha256")).toString().toStdString(), first);
    auto stored = spectr::report::ListBaselines(folder());
    ASSERT_EQ(stored.size(), 2u) << "the old baseline kept beside the new one";
    EXPECT_EQ(stored[1].file, "V03-12345.json");
    EXPECT_EQ(stored[0].baseline->sourceSha256, first);

    // In the list dialog, columns 1, 2 and 5 show device, serial and source log. Row 1 is the
    // meter's current baseline.
    spectr::BaselineListDialog list(form.get());
    ASSERT_EQ(list.list().topLevelItemCount(), 2);
    EXPECT_EQ(list.list().topLevelItem(1)->text(1), QStringLiteral("V03"));
    EXPECT_EQ(list.list().topLevelItem(1)->text(2), QStringLiteral("12345"));
    EXPECT_EQ(list.list().topLevelItem(1)->text(5), QStringLiteral("two.vy2"));
    // Selects row 0, the kept old baseline, for the rename and removal that follow.
    list.list().setCurrentItem(list.list().topLevelItem(0));
    // Two names with path parts and one equal to the own baseline's name. Each is refused with one
    // message, so three in all, and the folder still holds two files.
    for (const char* bad : {"../escape", "sub/dir", "V03-12345"}) {
        answer = QString::fromLatin1(bad);
        EXPECT_FALSE(list.renameSelected()) << bad;
    }
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(spectr::report::ListBaselines(folder()).size(), 2u);
    answer = QStringLiteral("before cleaning");
    ASSERT_TRUE(list.renameSelected());
    EXPECT_TRUE(std::filesystem::exists(folder() + "/before cleaning.json"));
    // vy2 baseline list finds the renamed file, so the window and vy2 read the same folder.
    const auto vy2List = RunVy2({"baseline", "list"});
    EXPECT_NE(vy2List.out.find("before cleaning.json"), std::string::npos) << vy2List.out;

    // A declined removal leaves the file in place; a confirmed one deletes it and drops its row.
    confirm = false;
    EXPECT_FALSE(list.removeSelected());
    confirm = true;
    ASSERT_TRUE(list.removeSelected());
    EXPECT_FALSE(std::filesystem::exists(folder() + "/before cleaning.json"));
    EXPECT_EQ(list.list().topLevelItemCount(), 1);
}

// Live: the minutes chosen, the records the session shows and the link's counts go to the
// check, which ends on the session's clock; a cancel ends it without a verdict.
TEST_F(VerifyWindowTest, LiveCheckOverChosenMinutes)
{
    startPolling();
    run(3000);
    // Opened directly rather than by key, since no log is open and the source is live.
    auto* w = spectr::ShowVerifyWindow(form->session(), *form, clock);
    w->source().refresh();
    ASSERT_TRUE(w->source().live()) << "no log open: live";
    // One minute means 60 seconds of the fixture clock. After 30 seconds the check is unfinished,
    // with progress near 500.
    w->source().setMinutes(1);
    w->check();
    run(30000);
    EXPECT_FALSE(w->checked());
    EXPECT_GE(w->collector().progress(), 450);
    EXPECT_LE(w->collector().progress(), 550);
    // 31 more seconds bring the total to 61, past the chosen minute, so the check ends on the
    // session's clock.
    run(31000);
    ASSERT_TRUE(w->checked());
    const diag::WindowResult& r = w->collector().result();
    EXPECT_NEAR(static_cast<double>(r.spectra), 30, 3) << "a reply a second, spectrum and parameters in turn";
    EXPECT_NEAR(static_cast<double>(r.params), 30, 3);
    EXPECT_EQ(r.deviceId, "V03");
    // In live mode the link's counts give the bad-CRC share a single sample with a mean of 0.
    EXPECT_EQ(r[diag::Indicator::BadCrcShare].n, 1u) << "live counts known";
    EXPECT_EQ(r[diag::Indicator::BadCrcShare].mean, 0.0);

    // A second check, cancelled after one second, leaves no verdict and shows the cancel text.
    w->check();
    run(1000);
    w->collector().cancel();
    EXPECT_FALSE(w->checked());
    EXPECT_EQ(w->verdictText(), QStringLiteral("Проверка отменена."));
}

// The overview shows an indicator's band under the spectrogram with the baseline's limits and
// the records outside them marked in red; none shown, the overview is as it was.
TEST_F(VerifyWindowTest, OverviewIndicatorBand)
{
    // The healthy log makes the baseline; the night log is the one shown in the overview.
    WriteSimLog(path("healthy.vy2"), 600, {}, 11);
    openLog(path("healthy.vy2"));
    ASSERT_FALSE(rememberFromLog().isEmpty());
    WriteSimLog(path("night.vy2"), 1200, "noise 10 from=600", 12);
    openLog(path("night.vy2"));
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
    ASSERT_NE(overview, nullptr);
    overview->resize(900, 600);
    // The chart rectangle and a picture are taken before any band, so that removing the band can
    // be compared against them.
    overview->waitForScan();
    const QRect chartBefore = overview->chartRect();
    const QImage before = overview->grab().toImage();

    // Key I offers the indicators; the one chosen is computed for the records shown.
    QStringList offered;
    // Queued before the key press so it runs while the popup is up. It records each non-separator
    // action's name and triggers snr_db; with no active popup it does nothing.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) {
                offered << a->objectName();
                if (a->objectName() == QLatin1String("snr_db"))
                    a->trigger();
            }
        menu->close();
    });
    overview->activateWindow();
    QTest::keyClick(overview, Qt::Key_I);
    // "none" comes first, then the indicators in the order the menu must offer them.
    EXPECT_EQ(offered, QStringList({"none", "peak_hz", "peak_amplitude", "noise_floor", "snr_db", "peak_width_hz",
                                    "second_peak_db", "peak_vs_meter", "flow_ratio", "meter_amplitude",
                                    "meter_freq_percent", "flow"}));
    ASSERT_EQ(overview->indicator(), diag::Indicator::SnrDb);
    overview->waitForScan();
    const auto* band = overview->indicatorBand();
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->baselinePath, ownBaseline());
    // 600 points, half of the 1200 records written, just as 12 records give 6 spectra above.
    EXPECT_EQ(band->trend.points.size(), 600u);
    ASSERT_TRUE(band->trend.low.has_value());
    EXPECT_GE(band->outside, 200u) << "the noisy half under the limit";
    EXPECT_LT(band->outside, 350u);
    const auto trend = RunVy2({"trend", path("night.vy2"), "--indicator", "snr_db", "-o", path("snr.png")});
    // vy2 trend must print the same count followed by " outside".
    EXPECT_NE(trend.out.find(std::to_string(band->outside) + " outside"), std::string::npos) << trend.out;

    const QRect rect = overview->indicatorRect();
    // The band lies wholly below the chart.
    EXPECT_LT(overview->chartRect().bottom(), rect.top());
    const QImage with = overview->grab().toImage();
    int red = 0;
    // A pixel counts as red when red is above 180 and green and blue are both under 80, inside the
    // band's rectangle only.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = with.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_GT(red, 50) << "the records outside marked";

    // With no indicator, the chart rectangle and the whole picture must match the ones taken
    // before. On a mismatch both images are saved and the folder is kept so they can be seen.
    overview->setIndicator(std::nullopt);
    overview->waitForScan();
    EXPECT_EQ(overview->chartRect(), chartBefore);
    const QImage after = overview->grab().toImage();
    if (after != before) {
        before.save(QString::fromStdString(path("before.png")));
        after.save(QString::fromStdString(path("after.png")));
        ADD_FAILURE() << "the overview changed: " << path("before.png");
        dir.setAutoRemove(false);
    }
}

} // namespace

namespace {

// Whether what `window` shows at its size can be read: every label, button and field inside
// the window, as large as its text needs, and none over another.
std::vector<std::string> CutOrOverlapping(QWidget* window) {
    std::vector<std::string> problems;
    std::vector<std::pair<QWidget*, QRect>> shown;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Hidden widgets, and those belonging to another top-level window such as a popup, are
        // skipped.
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w);
        const bool field = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           qobject_cast<QProgressBar*>(w) || qobject_cast<QAbstractItemView*>(w);
        if (!text && !field)
            continue;
        // The parts of a composite (a table's header buttons, a combo's own) are its own business.
        bool inner = false;
        // Any item view, combo box or spin box between the widget and the window marks it inner.
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            inner = inner || qobject_cast<QAbstractItemView*>(p) || qobject_cast<QComboBox*>(p) ||
                    qobject_cast<QAbstractSpinBox*>(p);
        if (inner)
            continue;
        // Position in window coordinates, so that widgets under different parents can be compared.
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        const std::string name = (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                                            : w->objectName().toStdString());
        if (!window->rect().contains(r))
            problems.push_back(name + " leaves the window");
        if (auto* l = qobject_cast<QLabel*>(w)) {
            // A wrapped label needs the height its width calls for. Any other label, and any
            // button, needs at least the width of its minimum size hint.
            if (l->wordWrap() ? l->height() < l->heightForWidth(l->width()) : l->width() < l->minimumSizeHint().width())
                problems.push_back(name + " cut: \"" + l->text().toStdString() + "\"");
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->width() < b->minimumSizeHint().width())
                problems.push_back(name + " cut: \"" + b->text().toStdString() + "\"");
        }
        // Each new widget is tested against those seen before, so each overlap is reported once.
        // Pairs where one widget contains the other are allowed.
        for (const auto& [other, rect] : shown)
            if (rect.intersects(r) && !other->isAncestorOf(w) && !w->isAncestorOf(other))
                problems.push_back(name + " over " + other->objectName().toStdString());
        shown.emplace_back(w, r);
    }
    return problems;
}

} // namespace

// Each new window at the main window's designed size and on a large screen: nothing cut, nothing
// over something else. SPECTR_SNAPSHOT_DIR keeps the pictures to look at.
TEST_F(VerifyWindowTest, NewWindowsReadableSmallAndLarge)
{
    WriteSimLog(path("healthy.vy2"), 600, {}, 11);
    openLog(path("healthy.vy2"));
    ASSERT_FALSE(rememberFromLog().isEmpty());
    WriteSimLog(path("noisy.vy2"), 600, "noise 10 from=300", 12);
    openLog(path("noisy.vy2"));
    spectr::VerifyWindow* check = openCheck();
    ASSERT_NE(check, nullptr);
    check->check();
    check->collector().waitForLog();
    ASSERT_TRUE(check->checked());
    // Both dialogs are made but only shown in the loop below.
    spectr::RememberBaselineDialog remember(form->session(), clock, form.get());
    spectr::BaselineListDialog list(form.get());
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
    ASSERT_NE(overview, nullptr);
    overview->setIndicator(diag::Indicator::SnrDb);
    overview->waitForScan();

    const QString keep = qEnvironmentVariable("SPECTR_SNAPSHOT_DIR");
    const std::pair<QWidget*, const char*> windows[] = {
        {check, "verify"}, {&remember, "remember"}, {&list, "baselines"}, {overview, "overview"}};
    // Each of the four windows is checked at both sizes.
    for (const QSize size : {QSize(464, 381), QSize(1280, 1024)})
        for (const auto& [window, name] : windows) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            window->show();
            // Shown before resizing, and events processed so the layout applies. A window whose
            // minimum is larger stays bigger, and the failure prints that minimum.
            window->resize(size);
            QCoreApplication::processEvents();
            EXPECT_EQ(window->size(), size) << "smallest: " << window->minimumSizeHint().width() << "x"
                                            << window->minimumSizeHint().height();
            for (const std::string& p : CutOrOverlapping(window))
                ADD_FAILURE() << p;
            // Pictures are saved as name-WIDTHxHEIGHT.png only when the variable is set.
            if (!keep.isEmpty())
                window->grab().save(QStringLiteral("%1/%2-%3x%4.png").arg(keep, QString::fromLatin1(name))
                                        .arg(size.width()).arg(size.height()));
        }
}

// In English the window, its menu entry and the report it writes are English.
TEST_F(VerifyWindowTest, EnglishWindowAndReport)
{
    // English is installed before the log opens, so the window and the report are made in English.
    spectr::InstallLanguage(spectr::Language::English);
    WriteSimLog(path("a.vy2"), 300, {}, 3);
    openLog(path("a.vy2"));
    form->TrackBar->setFocus();
    QAction* entry = nullptr;
    // Every action with that object name is looped over, and the last one found is checked.
    for (QAction* a : form->findChildren<QAction*>(QStringLiteral("verifyMeter")))
        entry = a;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("Check the meter..."));
    spectr::VerifyWindow* w = openCheck();
    ASSERT_NE(w, nullptr);
    w->check();
    w->collector().waitForLog();
    ASSERT_TRUE(w->checked());
    EXPECT_TRUE(w->verdictText().startsWith(QStringLiteral("PASSED   NE 107: OK (good)\nEvery indicator"))) << w->verdictText().toStdString();
    const auto* table = w->findChild<QTableWidget*>(QStringLiteral("checks"));
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Indicator"));
    EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("checkButton"))->text(), QStringLiteral("Check"));
    EXPECT_EQ(spectr::WindowLanguage(), spectr::Language::English);
    // Uninstalling the language returns the window to Russian.
    spectr::UninstallLanguage();
    EXPECT_EQ(spectr::WindowLanguage(), spectr::Language::Russian);
}
