// English throughout: every window, dialog and menu of the program opened in English, and not
// one Cyrillic letter in what they show; every text the program asks to be translated has its
// English; the translation file has nothing left unfinished. And one form of dates and numbers
// per language, whatever locale the program starts in.

#include "WindowFixture.h"

#include "agentlink/Traffic.h"
#include "app/Translations.h"
#include "app/analysis/PlotAnalysis.h"
#include "app/analysis/RecordPicker.h"
#include "app/overview/OverviewWindow.h"
#include "app/overview/RecordBar.h"
#include "app/traffic/TrafficWindow.h"
#include "logfiles/LogText.h"
#include "record/MeasureRecord.h"
#include "speedform/SpeedForm.h"
#include "tests/record/RecordFixtures.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <array>
#include <fstream>
#include <set>

namespace {

// Returns true as soon as any UTF-16 unit falls in the basic Cyrillic block U+0400–U+04FF, and
// false for an empty string. Letters from the Cyrillic Supplement or Extended blocks are not
// counted.
bool HasCyrillic(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

// Consulted after the program's English: whatever reaches it had no English there.
class MissingEnglish final : public QTranslator {
public:
    // Notes only sources with Cyrillic, as "context: source", and always returns an empty string,
    // so the text shown stays the untranslated source. Latin sources that reach this point are
    // ignored.
    QString translate(const char* context, const char* source, const char*, int) const override {
        const QString s = QString::fromUtf8(source);
        if (HasCyrillic(s))
            missing.insert(QString::fromUtf8(context) + QStringLiteral(": ") + s);
        return {};
    }
    // Reports itself as holding content, although no file is ever loaded into it.
    bool isEmpty() const override { return false; }
    // Mutable because translate() is const. A set, so a text asked for many times is listed once,
    // in sorted order.
    mutable std::set<QString> missing;
};

// Every text `w` and its children show to the user: titles, labels, buttons, fields, lists,
// tables, menus and their entries, hints.
void CollectTexts(QWidget* top, std::set<QString>& out) {
    // Keeps only Cyrillic texts, each prefixed by class name, object name and kind of text, so a
    // failure names the widget that showed it.
    auto add = [&](const QObject* o, const QString& what, const QString& text) {
        if (HasCyrillic(text))
            out.insert(o->metaObject()->className() + QStringLiteral(" ") + o->objectName() + QStringLiteral(" ") +
                       what + QStringLiteral(": ") + text);
    };
    // findChildren searches recursively, so nested widgets and child menus are covered. It does
    // not return `top` itself, hence the prepend.
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        add(w, QStringLiteral("title"), w->windowTitle());
        add(w, QStringLiteral("tooltip"), w->toolTip());
        add(w, QStringLiteral("status tip"), w->statusTip());
        add(w, QStringLiteral("what's this"), w->whatsThis());
        if (auto* l = qobject_cast<QLabel*>(w))
            add(w, QStringLiteral("text"), l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(w, QStringLiteral("text"), b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(w, QStringLiteral("title"), g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(w, QStringLiteral("text"), e->text());
            add(w, QStringLiteral("placeholder"), e->placeholderText());
        }
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) {
                add(w, QStringLiteral("item"), c->itemText(i));
                add(w, QStringLiteral("item tooltip"), c->itemData(i, Qt::ToolTipRole).toString());
            }
        if (auto* t = qobject_cast<QPlainTextEdit*>(w))
            add(w, QStringLiteral("text"), t->toPlainText());
        if (auto* t = qobject_cast<QTextEdit*>(w))
            add(w, QStringLiteral("text"), t->toPlainText());
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(w, QStringLiteral("tab"), t->tabText(i));
        if (auto* m = qobject_cast<QMenu*>(w))
            add(w, QStringLiteral("menu title"), m->title());
        // For views, each column's header and header tooltip are read. Cells are read only in the
        // first 50 rows and only as top-level indexes, which bounds the work on long tables and
        // skips tree children.
        if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model()) {
            const QAbstractItemModel* m = v->model();
            for (int c = 0; c < m->columnCount(); ++c) {
                add(w, QStringLiteral("header"), m->headerData(c, Qt::Horizontal).toString());
                add(w, QStringLiteral("header tooltip"), m->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString());
                for (int r = 0; r < std::min(m->rowCount(), 50); ++r) {
                    add(w, QStringLiteral("cell"), m->data(m->index(r, c)).toString());
                    add(w, QStringLiteral("cell tooltip"), m->data(m->index(r, c), Qt::ToolTipRole).toString());
                }
            }
        }
        // Actions are read per widget. A menu attached to an action has its title checked even
        // when that menu is not a child of `top`.
        for (QAction* a : w->actions()) {
            add(a, QStringLiteral("action"), a->text());
            add(a, QStringLiteral("action tooltip"), a->toolTip());
            if (a->menu())
                add(a->menu(), QStringLiteral("menu title"), a->menu()->title());
        }
    }
}

class EnglishEverywhere : public WindowTest {
protected:
    // The order matters. The fixture comes first, then the spy, then English for the program, for
    // log texts and for traffic texts.
    void SetUp() override {
        WindowTest::SetUp();
        QCoreApplication::installTranslator(&spy); // before the English: asked only when it has none
        spectr::InstallLanguage(spectr::Language::English);
        spectr::SetLogTextLanguage(spectr::Language::English);
        agentlink::SetTrafficLanguage(spectr::Language::English);
    }
    // Undoes SetUp. The language goes back to Russian for all three, and the spy is removed last.
    void TearDown() override {
        WindowTest::TearDown();
        spectr::UninstallLanguage();
        spectr::SetLogTextLanguage(spectr::Language::Russian);
        agentlink::SetTrafficLanguage(spectr::Language::Russian);
        QCoreApplication::removeTranslator(&spy);
    }

    // Only visible top-level widgets are read. Each class name goes into `opened`, so the test can
    // later prove every expected window was really read.
    void collectOpenWindows() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) {
                CollectTexts(w, shown);
                opened.insert(QString::fromLatin1(w->metaObject()->className()));
            }
    }

    // The context menu `target` opens on a right click, read while it is up.
    void collectContextMenu(QWidget* target, QPoint at) {
        // Stays false if no popup appeared, which the expectation after sendEvent reports.
        bool seen = false;
        // Queued before the event is sent. It can then run while the menu is up, if the menu runs
        // an event loop of its own. Closing the menu is what lets sendEvent return.
        QTimer::singleShot(0, target, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                seen = true;
                CollectTexts(menu, shown);
                menu->close();
            }
        });
        // Carries both the widget-local point and its global position, as a real right click
        // would.
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &e);
        EXPECT_TRUE(seen) << "no context menu on " << target->objectName().toStdString();
    }

    // A log of `n` records, spectrum and parameters in turn, half a second apart.
    QString writeLog(int n) {
        // Always the same file in the fixture's directory, so a later call overwrites the earlier
        // log. The reference picker below relies on this name.
        const QString path = dir.filePath(QStringLiteral("night.vy2"));
        std::ofstream out(path.toStdString(), std::ios::binary);
        // One buffer of kRecordSize bytes is reused. EncodeRecord refills it for every record
        // written.
        std::array<std::uint8_t, spectr::kRecordSize> buf{};
        for (int i = 0; i < n; ++i) {
            auto points = spectr::fixtures::Flat(100);
            // Moves the peak one point per record and wraps every 100 records. Record 0 peaks at
            // index 10, and record 105 at index 15.
            points[static_cast<std::size_t>(10 + i % 100)] = 1000;
            // Times are in days, so 0.5/86400 is half a second. Record 0 is at 46000.5 and record
            // 2 one second later. Even records are spectra and odd ones parameters.
            const double t = 46000.5 + i * 0.5 / 86400.0;
            auto r = i % 2 == 0 ? spectr::fixtures::MakeRecord(spectr::kKindSpectrum, spectr::fixtures::SpectrumReply(points), t)
                                : spectr::fixtures::MakeRecord(spectr::kKindParams, spectr::fixtures::ParamReply({{85, 3}}), t);
            spectr::EncodeRecord(r, buf);
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        return path;
    }

    // Puts each entry on its own indented line for a failure message. An empty set gives an empty
    // string.
    static std::string List(const std::set<QString>& texts) {
        std::string s;
        for (const QString& t : texts)
            s += "\n  " + t.toStdString();
        return s;
    }

    MissingEnglish spy;
    std::set<QString> shown;
    std::set<QString> opened; // the classes of the windows read
};

TEST_F(EnglishEverywhere, EveryWindowDialogAndMenuShowsNoRussian) {
    startPolling();
    form->Analysis().action("analysisView")->trigger(); // its painted texts ask for their English
    run(2000);
    // Painting the window into a pixmap runs its paint code. The painted texts therefore pass
    // through translation, and the spy, now.
    form->grab();
    // The caption of the saved picture and report.
    const QString caption = form->Analysis().caption().join(QLatin1Char('\n'));
    EXPECT_FALSE(HasCyrillic(caption)) << caption.toStdString();
    // Needed besides the Cyrillic check, because an empty caption would pass that one.
    EXPECT_TRUE(caption.contains(QStringLiteral("Flow, m3/h: "))) << caption.toStdString();
    collectOpenWindows();
    // The analysis menu is not a visible top-level window, so collectOpenWindows would never reach
    // it.
    CollectTexts(form->Analysis().menu(), shown); // with its submenus, as children

    // The windows of their own, live.
    form->Traffic().open();
    // Each action opens a window of its own. The ASSERT stops the test before trigger() is called
    // on a null action.
    for (const char* name : {"verifyMeter", "rememberBaseline", "baselines"}) {
        QAction* a = form->Analysis().action(name);
        ASSERT_NE(a, nullptr) << name;
        a->trigger();
    }
    run(500);
    collectOpenWindows();

    // The link settings and, from them, the find dialog.
    bool linkSeen = false, findSeen = false;
    // The checks after LinkPropBtnClick count on this lambda having run while the link window was
    // up. So it is queued before the click.
    QTimer::singleShot(0, form.get(), [&] {
        QPointer<QWidget> w = form->LinkForm->WindowForm();
        if (!w)
            return;
        linkSeen = true;
        CollectTexts(w, shown);
        // Queued before FindMeterBtnClick so it reads the find dialog while it is the active modal
        // widget. The `d != w` test keeps the link window from being mistaken for it.
        QTimer::singleShot(0, form.get(), [&] {
            if (QWidget* d = QApplication::activeModalWidget(); d && d != w) {
                findSeen = true;
                CollectTexts(d, shown);
                if (auto* dialog = qobject_cast<QDialog*>(d))
                    dialog->reject();
            }
        });
        form->FindMeterBtnClick(form->FindMeterBtn);
        // Closing the link window is what lets LinkPropBtnClick return.
        form->LinkForm->Close();
    });
    form->LinkPropBtnClick(form->LinkPropBtn);
    EXPECT_TRUE(linkSeen);
    EXPECT_TRUE(findSeen);

    // A log: the viewing mode, the record bar and the overview with its context menu.
    form->LinkStopBtnClick(form->LinkStopBtn);
    ASSERT_TRUE(form->OpenLogFromOutside(writeLog(400)));
    // Position 1 is the second record, which writeLog made a parameters record. Hence "Record 2 of
    // 400" and "parameters" below.
    form->TrackBar->setValue(1);
    form->toggleRecordBar();
    ASSERT_TRUE(form->RecordBar1->isVisible());
    form->showOverview();
    auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
    ASSERT_NE(overview, nullptr);
    // Waits for the scan before painting, so the painted texts are those of the finished chart.
    overview->waitForScan();
    overview->grab(); // its painted texts ask for their English
    form->grab();
    collectContextMenu(overview, overview->chartRect().center());
    collectOpenWindows();
    EXPECT_TRUE(form->RecordBar1->text().startsWith(QStringLiteral("Record 2 of 400 · "))) << form->RecordBar1->text().toStdString();
    EXPECT_TRUE(form->RecordBar1->text().endsWith(QStringLiteral(" · parameters")));

    // The reference taken from a log: its record picker, with the title the menu gives it.
    {
        // Both hooks are replaced only around the trigger and are restored right after it.
        const auto savedFile = spectr::AnalysisFileDialog;
        const auto savedPick = spectr::AnalysisPickRecord;
        const QString log = dir.filePath(QStringLiteral("night.vy2"));
        bool picked = false;
        spectr::AnalysisFileDialog = [&](QWidget*, const QString&, const QString&, bool) { return log; };
        // Builds the picker with the title the menu passes in and reads it while shown. Returning
        // no index leaves the pick empty.
        spectr::AnalysisPickRecord = [&](QWidget* parent, const QString& title, const QString& path) {
            spectr::RecordPicker picker(path, title, parent);
            picker.show();
            CollectTexts(&picker, shown);
            picked = true;
            return std::optional<std::size_t>();
        };
        form->Analysis().action("loadReference")->trigger();
        spectr::AnalysisFileDialog = savedFile;
        spectr::AnalysisPickRecord = savedPick;
        EXPECT_TRUE(picked);
    }

    // A log file that cannot be read, as the window tells it.
    const QString empty = dir.filePath(QStringLiteral("empty.vy2"));
    // Creates a zero-length file. The temporary QFile closes at the end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    // Cleared so that only the boxes raised by this open are checked.
    boxes.clear();
    form->OpenLogFromOutside(empty);
    ASSERT_FALSE(boxes.empty());
    for (const Box& b : boxes) {
        EXPECT_FALSE(HasCyrillic(b.title + b.text)) << b.text.toStdString();
        EXPECT_TRUE(b.text.contains(QStringLiteral("the file is empty"))) << b.text.toStdString();
    }

    // `opened` is a set, so each count is 0 or 1. A count of 0 means that window was never visible
    // when texts were read.
    for (const char* window : {"spectr::TForm1", "spectr::TrafficWindow", "spectr::VerifyWindow", "spectr::RememberBaselineDialog",
                               "spectr::BaselineListDialog", "spectr::OverviewWindow"})
        EXPECT_EQ(opened.count(QString::fromLatin1(window)), 1u) << window << " was not read; read:" << List(opened);
    EXPECT_TRUE(shown.empty()) << "Russian shown in the English window:" << List(shown);
    EXPECT_TRUE(spy.missing.empty()) << "texts without English:" << List(spy.missing);
}

// The translation file: every message has its English, with the same placeholders, and none
// is left unfinished or kept from texts the program no longer has.
TEST(EnglishTranslationFile, EveryMessageFinishedWithItsPlaceholders) {
    // SPECTR_SOURCE_DIR is joined to the path by string-literal concatenation.
    QFile file(QStringLiteral(SPECTR_SOURCE_DIR "/app/translations/english.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QXmlStreamReader xml(file.readAll());
    int messages = 0;
    QString source;
    std::vector<std::string> bad;
    // Matches %1 as well as %L1. The L is stripped below, so %L1 in one text and %1 in the other
    // count as the same. A multiset counts repeats, so "%1 %1" differs from "%1".
    const QRegularExpression placeholder(QStringLiteral("%L?\\d+"));
    auto placeholders = [&](const QString& s) {
        std::multiset<QString> out;
        for (auto it = placeholder.globalMatch(s); it.hasNext();)
            out.insert(it.next().captured().remove(QLatin1Char('L')));
        return out;
    };
    // Stops at the end of the document or at the first parse error, and the assert below reports
    // that error.
    while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
        if (!xml.isStartElement())
            continue;
        // `source` holds the last source seen, so each translation is compared with the source
        // before it.
        if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            ++messages;
            // Any type attribute, such as unfinished, obsolete or vanished, marks the message as
            // bad.
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            // IncludeChildElements keeps the text of child elements, such as numerus forms,
            // instead of stopping at them.
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            const std::string where = source.toStdString();
            // The else-chain gives each message at most one entry. An empty translation counts
            // only when its source is not blank.
            if (!type.isEmpty())
                bad.push_back(type.toStdString() + ": " + where);
            else if (text.trimmed().isEmpty() && !source.trimmed().isEmpty())
                bad.push_back("empty: " + where);
            else if (HasCyrillic(text))
                bad.push_back("Russian in the English: " + where);
            else if (placeholders(text) != placeholders(source))
                bad.push_back("placeholders differ: " + where);
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line " << xml.lineNumber() << " after "
                                 << messages << " messages";
    // Guards against reading a wrong or truncated file, which could otherwise pass with few
    // messages.
    EXPECT_GT(messages, 200);
    std::string list;
    for (const auto& b : bad)
        list += "\n  " + b;
    EXPECT_TRUE(bad.empty()) << list;
}

// Dates and numbers: one form per language, whatever locale the program started in.
class FormPerLanguage : public EnglishEverywhere {
protected:
    // Skips EnglishEverywhere's SetUp, so no spy and no English are installed, and each row
    // installs its own language. For the same reason, the spy and the traffic language are left
    // alone in TearDown.
    void SetUp() override { WindowTest::SetUp(); }
    void TearDown() override {
        WindowTest::TearDown();
        spectr::UninstallLanguage();
        spectr::SetLogTextLanguage(spectr::Language::Russian);
    }
};

TEST_F(FormPerLanguage, DatesTimesAndDecimalsIgnoreTheStartingLocale) {
    // Four starting default locales. Russian and German write decimals with a comma, English and C
    // with a point. Each is crossed with both languages, for eight runs.
    const QLocale starts[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                              QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::German, QLocale::Germany)};
    struct Row {
        spectr::Language language;
        const char* recordBar; // the record bar on the second of three records
        const char* when;      // a record's time as the reference picker and the legend write it
        const char* caption;   // the saved picture's caption on that record
        QChar decimal;
    };
    const Row rows[] = {
        {spectr::Language::Russian, "Запись 2 из 3 · 09.12.2025 12:00:00 · параметры", "09.12.2025 12:00:00",
         "Время: 09.12.2025 12:00", QLatin1Char(',')},
        {spectr::Language::English, "Record 2 of 3 · 2025-12-09 12:00:00 · parameters", "2025-12-09 12:00:00",
         "Time: 2025-12-09 12:00", QLatin1Char('.')},
    };
    for (const Row& row : rows)
        for (const QLocale& start : starts) {
            SCOPED_TRACE(start.name().toStdString() + (row.language == spectr::Language::English ? " en" : " ru"));
            // The default locale is set before the language is installed. The checks then show the
            // language, not the starting locale, decides the form of dates and numbers.
            QLocale::setDefault(start);
            spectr::InstallLanguage(row.language);
            // Each combination gets a fresh window on a fresh three-record log. The reset and
            // uninstall at the end of the loop clear it for the next combination.
            create();
            ASSERT_TRUE(form->OpenLogFromOutside(writeLog(3)));
            form->TrackBar->setValue(1);
            form->toggleRecordBar();
            EXPECT_EQ(form->RecordBar1->text().toStdString(), row.recordBar);
            // 46000.5 is record 0's time in writeLog.
            EXPECT_EQ(spectr::SecondsTimeText(46000.5).toStdString(), row.when);
            // The process default locale itself must follow the installed language, whatever start
            // set it to.
            EXPECT_EQ(QLocale().decimalPoint(), QString(row.decimal));
            const QString caption = form->Analysis().caption().join(QLatin1Char('\n'));
            EXPECT_TRUE(caption.contains(QString::fromUtf8(row.caption))) << caption.toStdString();
            form.reset();
            spectr::UninstallLanguage();
        }
}

} // namespace
