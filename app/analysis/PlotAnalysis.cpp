/*
 * Adds an analysis layer over the spectrum plot: a context menu with keys, held traces, a
 * reference curve, A/B comparison, mouse zoom and pan, a cursor read-out, link warnings drawn over
 * the image, and picture, CSV and reference-file output. Session signals bring each shown record
 * to see(), which keeps the latest spectrum in live_ and feeds traces_ and scale_. Every settings
 * change goes through apply(), which clamps the settings, pushes the average count and scale into
 * traces_ and scale_, stores the settings unless embedded, and redraws. While drawing, the surface
 * calls paintSpectr, which builds an AnalysisPicture from this shared state. The warning and count
 * lines are computed again on each call and kept off the plot image.
 */
#include "app/analysis/PlotAnalysis.h"

#include "app/analysis/RecordPicker.h"
#include "app/analysis/RecordingStatus.h"
#include "app/diagnosis/BaselineDialogs.h"
#include "app/diagnosis/VerifyWindow.h"
#include "app/session/Session.h"
#include "app/surface/PlotSurface.h"

#include "app/Application.h"
#include "app/OpenDialog.h"
#include "app/core/Cp1251.h"
#include "agentlink/Traffic.h"
#include "app/core/IniFile.h"
#include "display/qt/AnalysisPainter.h"
#include "logfiles/LogOnDemand.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogWriter.h"
#include "record/OleDate.h"

#include <QCoreApplication>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <utility>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>
#ifdef SPECTR_HAVE_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>

namespace spectr {

// Milliseconds of a monotonic clock. Only the difference between two readings means anything,
// because the clock's epoch is unspecified.
std::function<std::int64_t()> AnalysisClockMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
};

// An empty result means the user cancelled, and every caller here then does nothing. `save`
// chooses between a save dialog and an open dialog, and no start folder is given.
std::function<QString(QWidget*, const QString&, const QString&, bool)> AnalysisFileDialog =
    [](QWidget* parent, const QString& title, const QString& filter, bool save) {
        return save ? QFileDialog::getSaveFileName(parent, title, QString(), filter)
                    : QFileDialog::getOpenFileName(parent, title, QString(), filter);
    };

// Asks for an integer in [min, max] in steps of 1. It returns nullopt on cancel, and the callers
// then keep their old value.
std::function<std::optional<int>(QWidget*, const QString&, const QString&, int, int, int)> AnalysisAskNumber =
    [](QWidget* parent, const QString& title, const QString& label, int value, int min, int max) -> std::optional<int> {
    bool ok = false;
    const int v = QInputDialog::getInt(parent, title, label, value, min, max, 1, &ok);
    if (!ok)
        return std::nullopt;
    return v;
};

namespace {

constexpr int kCheckMs = 250;        // how often the link warning is brought up to date
constexpr double kWheelStep = 1.25;  // zoom per wheel notch

QColor WarningColor() { return QColor(220, 0, 0); }

// The request a cycle command index stands for once the meter is identified.
QString RequestName(int request) {
    // Only indexes 0 and 1 and the identification index have a name. Any other index gives an
    // empty string, and warningLines then shows the raw function code instead.
    switch (request) {
    case 0: return QCoreApplication::translate("spectr", "чтение спектра");
    case 1: return QCoreApplication::translate("spectr", "чтение параметров");
    case kIdentificationRequest: return QCoreApplication::translate("spectr", "идентификация");
    default: return QString();
    }
}

// When the date cannot be converted the result is empty, so the report caption's time stays blank
// instead of showing a wrong date. Minutes only; SecondsTimeText adds seconds.
QString TimeText(double ole) {
    const auto c = OleDateToCivil(ole);
    if (!c)
        return {};
    // One form per language whatever the locale: 14.12.2026 03:12, or 2026-12-14 03:12.
    return QDate(c->year, c->month, c->day).toString(QCoreApplication::translate("spectr", "dd.MM.yyyy")) +
           QLatin1Char(' ') + QTime(c->hour, c->minute).toString(QStringLiteral("HH:mm"));
}

} // namespace

// Used for labels (the reference name, the A and B labels). An unconvertible date shows as "?" so
// a label never loses its time part without a trace.
QString SecondsTimeText(double ole) {
    const auto c = OleDateToCivil(ole);
    if (!c)
        return QStringLiteral("?");
    return QDate(c->year, c->month, c->day).toString(QCoreApplication::translate("spectr", "dd.MM.yyyy")) +
           QLatin1Char(' ') + QTime(c->hour, c->minute, c->second).toString(QStringLiteral("HH:mm:ss"));
}

// The parent is the surface's widget, so Qt destroys this object with that widget. The settings
// are read before buildMenu, so the checkable entries start in the right state.
PlotAnalysis::PlotAnalysis(Session& session, PlotSurface& surface, platform::TimerService& timers)
    : QObject(&surface.widget()), session_(session), surface_(surface), timers_(timers), zoom_(PlotArea{}, 1) {
    // The settings come in unclamped. The average count and the scale mode and top are given to
    // traces_ and scale_ before any record arrives through see().
    settings_ = AnalysisSettings::Read(surface_.settings());
    traces_.setAverageCount(static_cast<std::size_t>(settings_.averageCount));
    scale_.setMode(static_cast<ScaleMode>(settings_.scale));
    scale_.setTyped(settings_.scaleTop);

    // The timer refreshes the warning every kCheckMs while the link runs. It starts matching the
    // link's current state, and linkStarted and linkStopped switch it after that.
    checkTimer_ = timers.createTimer();
    checkTimer_->setInterval(kCheckMs);
    checkTimer_->setEnabled(session_.health().running());
    checkTimer_->setOnTimer([this] { tick(); });
    // The recording's line, like the warning, is drawn over the shown image only.
    recording_ = std::make_unique<RecordingStatus>(session_, timers);
    connect(recording_.get(), &RecordingStatus::changed, this, [this] { overlayChanged(); });

    // The traces take every record as the session shows it, live or replayed; the warning
    // follows the link however it was started or stopped, and each exchange's outcome.
    connect(&session_, &Session::recordShown, this, [this](const TMeasureRecord& r) { see(r); });
    connect(&session_, &Session::linkStarted, this, &PlotAnalysis::linkStarted);
    connect(&session_, &Session::linkStopped, this, &PlotAnalysis::linkStopped);
    connect(&session_, &Session::exchangeFinished, this, &PlotAnalysis::exchangeFinished);
    // A request the agent left unanswered: the link registers again, and the warning says so.
    connect(&session_, &Session::requestLost, this, &PlotAnalysis::requestLost);

    // The menu must exist before the event filters are installed, because the ContextMenu branch
    // of eventFilter pops up menu_ without checking it.
    buildMenu();
    // The filter on the widget handles the context menu, the wheel, mouse and leave events. The
    // filter on the slider only keeps some keys away from the window shortcuts.
    surface_.widget().installEventFilter(this);
    surface_.slider().installEventFilter(this);
    // In the plain view paintSpectr draws nothing of its own, so only the analysis view needs an
    // immediate redraw to replace the plain image.
    if (settings_.view)
        redraw();
}

// RecordingStatus is destroyed first, so its changed signal can no longer reach overlayChanged.
// The filters are then removed, so the widget and the slider stop calling eventFilter on this
// object.
PlotAnalysis::~PlotAnalysis() {
    recording_.reset();
    surface_.widget().removeEventFilter(this);
    surface_.slider().removeEventFilter(this);
}

// The silence warning measures time on the session's clock, so it agrees with the session's own
// times.
std::int64_t PlotAnalysis::now() const { return session_.nowMs(); }

// A value of zero or less means no frequency is known. The cursor read-out and the CSV export then
// fall back to point numbers.
double PlotAnalysis::maxFreq() const { return session_.poll().Params.MaxFreq; }

// ---- The menu and the keys ---------------------------------------------------------------------

QAction* PlotAnalysis::action(const char* name) const {
    // Finds an action by the object name that addAction set. It gives null before buildMenu runs
    // or for a name that was never set, for example "peakCount9".
    return menu_ ? menu_->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

// The order of the calls here is the order of the menu entries. Actions made by addAction are
// children of menu_, even those shown in submenus, so action() finds every one of them.
void PlotAnalysis::buildMenu() {
    menu_ = new QMenu(&surface_.widget());
    menu_->setObjectName(QStringLiteral("AnalysisMenu"));
    addAction(menu_, "analysisView", QCoreApplication::translate("spectr", "Вид анализа"), QKeySequence(Qt::Key_A), [this] {
        settings_.view = !settings_.view;
        // The cursor position belongs to one view, so it is dropped to keep a crosshair from being
        // drawn at an old position after the switch.
        cursor_.reset();
        apply();
    }, [this] { return settings_.view; });
    menu_->addSeparator();

    addPeaksMenu();
    addScaleMenu();
    addTracesMenu();
    addReferenceMenu();
    addCompareMenu();
    addAction(menu_, "resetZoom", QCoreApplication::translate("spectr", "Показать весь спектр"), QKeySequence(Qt::Key_Home), [this] { resetZoom(); });
    // Esc resets the zoom like Home but has no menu entry. It is attached only to the widget, with
    // window context, and sliderKeepsKey lets a focused slider take Esc first.
    auto* esc = new QAction(menu_);
    esc->setShortcut(QKeySequence(Qt::Key_Escape));
    esc->setShortcutContext(Qt::WindowShortcut);
    connect(esc, &QAction::triggered, this, [this] { resetZoom(); });
    surface_.widget().addAction(esc);
    menu_->addSeparator();
    // Windows of their own. Their keys are bound where the windows live; the menu only shows them.
    QAction* overview = addAction(menu_, "overview", QCoreApplication::translate("spectr", "Обзор лога\tO"), {}, [this] { surface_.showOverview(); });
    QAction* bar = addAction(menu_, "recordBar", QCoreApplication::translate("spectr", "Панель записи\tB"), {}, [this] { surface_.toggleRecordBar(); },
                       [this] { return surface_.recordBarShown(); });
    addAction(menu_, "traffic", QCoreApplication::translate("spectr", "Обмен с прибором\tT"), {}, [this] { surface_.showTraffic(); });
    // Viewing a log and the visibility of the controls can change without any signal reaching this
    // object, so both enabled states are worked out again each time the menu opens.
    connect(menu_, &QMenu::aboutToShow, this, [this, overview, bar] {
        overview->setEnabled(surface_.viewing());
        bar->setEnabled(surface_.viewing() && surface_.controlsVisible());
    });
    menu_->addSeparator();
    addDiagnosisEntries();
    menu_->addSeparator();
    addOutputEntries();
}

// The baseline dialogs are modeless and delete themselves when closed. When a baseline is stored
// or the list changes, the verify window, if one is open, reloads its baselines.
void PlotAnalysis::addDiagnosisEntries() {
    addAction(menu_, "verifyMeter", QCoreApplication::translate("spectr", "Проверка прибора..."), QKeySequence(Qt::Key_D),
              [this] { ShowVerifyWindow(session_, surface_, timers_); });
    addAction(menu_, "rememberBaseline", QCoreApplication::translate("spectr", "Запомнить как эталон..."), {}, [this] {
        auto* d = new RememberBaselineDialog(session_, timers_, &surface_.widget());
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &RememberBaselineDialog::stored, this, [] {
            if (VerifyWindow* w = CurrentVerifyWindow())
                w->refreshBaselines();
        });
        d->show();
    });
    addAction(menu_, "baselines", QCoreApplication::translate("spectr", "Эталоны..."), {}, [this] {
        auto* d = new BaselineListDialog(&surface_.widget());
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &BaselineListDialog::changed, this, [] {
            if (VerifyWindow* w = CurrentVerifyWindow())
                w->refreshBaselines();
        });
        d->show();
    });
}

// Every action is parented to menu_ rather than to `m`, so action() can find it by name. A
// non-empty key is also added to the widget with window context. A `checked` function makes the
// action checkable. The action's `run` is called through Guarded.
QAction* PlotAnalysis::addAction(QMenu* m, const char* name, const QString& text, const QKeySequence& key,
                                 std::function<void()> run, std::function<bool()> checked) {
    auto* a = new QAction(text, menu_);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        surface_.widget().addAction(a); // the key works without the menu open
    }
    if (checked) {
        a->setCheckable(true);
        // Keys and setSettings change the settings without touching the action, so the check mark
        // is read again from the settings each time the menu opens.
        connect(menu_, &QMenu::aboutToShow, a, [a, checked] { a->setChecked(checked()); });
        a->setChecked(checked());
    }
    // `run` is captured by value, so the lambda owns its own copy for as long as the connection
    // lives.
    connect(a, &QAction::triggered, this, [run] { Guarded(run); });
    m->addAction(a);
    return a;
}

// The five count entries form one exclusive QActionGroup. Choosing a count also turns peak marks
// on, so picking "3" while peaks are off shows three peaks at once.
void PlotAnalysis::addPeaksMenu() {
    QMenu* peaks = menu_->addMenu(QCoreApplication::translate("spectr", "Пики"));
    addAction(peaks, "peaks", QCoreApplication::translate("spectr", "Отмечать пики"), QKeySequence(Qt::Key_P), [this] {
        settings_.peaks = !settings_.peaks;
        apply();
    }, [this] { return settings_.peaks; });
    auto* peakGroup = new QActionGroup(menu_);
    for (int n = 1; n <= 5; ++n) {
        // The empty name is replaced just below with "peakCount1" to "peakCount5".
        QAction* a = addAction(peaks, "", QCoreApplication::translate("spectr", "Число пиков: %1").arg(n), {}, [this, n] {
            settings_.peakCount = n;
            settings_.peaks = true;
            apply();
        }, [this, n] { return settings_.peakCount == n; });
        a->setObjectName(QStringLiteral("peakCount%1").arg(n));
        peakGroup->addAction(a);
    }
}

// The index m is also the ScaleMode value: 0 per record, 1 held, 2 typed. The typed mode first
// asks for a top between 1 and 65535, and Cancel leaves both the mode and the top unchanged.
void PlotAnalysis::addScaleMenu() {
    QMenu* scale = menu_->addMenu(QCoreApplication::translate("spectr", "Масштаб"));
    const char* scaleNames[] = {"scalePerRecord", "scaleHeld", "scaleTyped"};
    const QString scaleTexts[] = {QCoreApplication::translate("spectr", "По записи"), QCoreApplication::translate("spectr", "Удерживать максимум"),
                                  QCoreApplication::translate("spectr", "Задать верх шкалы...")};
    auto* scaleGroup = new QActionGroup(menu_);
    for (int m = 0; m < 3; ++m) {
        QAction* a = addAction(scale, scaleNames[m], scaleTexts[m], m == 1 ? QKeySequence(Qt::Key_H) : QKeySequence(),
                         [this, m] {
                             if (m == 2) {
                                 const auto v = AnalysisAskNumber(&surface_.widget(), QCoreApplication::translate("spectr", "Масштаб"),
                                                                  QCoreApplication::translate("spectr", "Верх шкалы амплитуды:"),
                                                                  settings_.scaleTop, 1, 65535);
                                 if (!v)
                                     return;
                                 settings_.scaleTop = *v;
                             }
                             // H switches between held and per record.
                             settings_.scale = (m == 1 && settings_.scale == 1) ? 0 : m;
                             // A new scale changes the amplitude range, so a vertical zoom window
                             // kept from the old range is dropped.
                             zoom_.reset();
                             apply();
                         },
                         [this, m] { return settings_.scale == m; });
        scaleGroup->addAction(a);
    }
    addAction(scale, "resetScale", QCoreApplication::translate("spectr", "Сбросить удержанный максимум"), {}, [this] { resetScale(); });
}

// Each trace toggles on its own key. The count prompt limits input to 2 to 100, and apply then
// clamps it again to the table's bounds and hands it to traces_.
void PlotAnalysis::addTracesMenu() {
    QMenu* traces = menu_->addMenu(QCoreApplication::translate("spectr", "Следы"));
    addAction(traces, "maxHold", QCoreApplication::translate("spectr", "Максимум"), QKeySequence(Qt::Key_M), [this] {
        settings_.maxHold = !settings_.maxHold;
        apply();
    }, [this] { return settings_.maxHold; });
    addAction(traces, "minHold", QCoreApplication::translate("spectr", "Минимум"), QKeySequence(Qt::Key_N), [this] {
        settings_.minHold = !settings_.minHold;
        apply();
    }, [this] { return settings_.minHold; });
    addAction(traces, "average", QCoreApplication::translate("spectr", "Среднее"), QKeySequence(Qt::Key_V), [this] {
        settings_.average = !settings_.average;
        apply();
    }, [this] { return settings_.average; });
    addAction(traces, "averageCount", QCoreApplication::translate("spectr", "Записей в среднем..."), {}, [this] {
        const auto v = AnalysisAskNumber(&surface_.widget(), QCoreApplication::translate("spectr", "Среднее"), QCoreApplication::translate("spectr", "Число записей (2...100):"),
                                         settings_.averageCount, 2, 100);
        if (!v)
            return;
        settings_.averageCount = *v;
        apply();
    });
    addAction(traces, "resetTraces", QCoreApplication::translate("spectr", "Сбросить следы"), QKeySequence(Qt::Key_R), [this] { resetTraces(); });
    traces->addSeparator();
    addAction(traces, "legend", QCoreApplication::translate("spectr", "Легенда"), QKeySequence(Qt::Key_L), [this] {
        settings_.legend = !settings_.legend;
        apply();
    }, [this] { return settings_.legend; });
}

void PlotAnalysis::addReferenceMenu() {
    QMenu* ref = menu_->addMenu(QCoreApplication::translate("spectr", "Опорная кривая"));
    addAction(ref, "freezeReference", QCoreApplication::translate("spectr", "Запомнить текущую"), QKeySequence(Qt::Key_F),
        [this] { freezeReference(); });
    // Choosing a file and then a record, where Cancel at either step does nothing. Errors from
    // loadReference are shown as text, and the current reference stays.
    addAction(ref, "loadReference", QCoreApplication::translate("spectr", "Взять из лог-файла..."), {}, [this] {
        const QString path = AnalysisFileDialog(&surface_.widget(), QCoreApplication::translate("spectr", "Опорная кривая"),
                                                QCoreApplication::translate("spectr", "Данные VYSK (версия 2) (*.vy2)"), false);
        if (path.isEmpty())
            return;
        // The records with their times; the spectrum record nearest to the one chosen is taken.
        const auto index = AnalysisPickRecord(&surface_.widget(), QCoreApplication::translate("spectr", "Опорная кривая"), path);
        if (!index)
            return;
        if (const auto error = loadReference(path, static_cast<std::size_t>(*index)))
            ShowException(*error);
    });
    // Saving is refused with a message when there is no reference. Otherwise the user chooses a
    // path, and saveReference writes a one-record log with the .vy2 suffix added when none is
    // given.
    addAction(ref, "saveReference", QCoreApplication::translate("spectr", "Сохранить в лог-файл..."), {}, [this] {
        if (!reference_) {
            ShowMessage(QCoreApplication::translate("spectr", "Опорной кривой нет."));
            return;
        }
        saveAs(QCoreApplication::translate("spectr", "Опорная кривая"),
               QCoreApplication::translate("spectr", "Данные VYSK (версия 2) (*.vy2)"), ".vy2",
               [this](const QString& path) { return saveReference(path); });
    });
    addAction(ref, "showReference", QCoreApplication::translate("spectr", "Показывать"), {}, [this] {
        settings_.reference = !settings_.reference;
        apply();
    }, [this] { return settings_.reference; });
    addAction(ref, "clearReference", QCoreApplication::translate("spectr", "Убрать"), {}, [this] { clearReference(); });
}

// The difference entry can only be enabled while both A and B are stored. setDifference checks
// this again, because the action can also be triggered while the menu is closed.
void PlotAnalysis::addCompareMenu() {
    QMenu* compare = menu_->addMenu(QCoreApplication::translate("spectr", "Сравнение записей"));
    addAction(compare, "compareA", QCoreApplication::translate("spectr", "Запомнить как A"), {}, [this] { pickCompare(true); });
    addAction(compare, "compareB", QCoreApplication::translate("spectr", "Запомнить как B"), {}, [this] { pickCompare(false); });
    QAction* diff = addAction(compare, "compareDifference", QCoreApplication::translate("spectr", "Разность A−B"), {},
                        [this] { setDifference(!difference_); }, [this] { return difference_; });
    connect(menu_, &QMenu::aboutToShow, diff, [this, diff] { diff->setEnabled(compareA_ && compareB_); });
    addAction(compare, "clearCompare", QCoreApplication::translate("spectr", "Убрать A и B"), {}, [this] { clearCompare(); });
}

// Copy, save and export of what the plot shows.
void PlotAnalysis::addOutputEntries() {
    // Copying uses the standard Copy key. Saving a picture and exporting to CSV both go through
    // saveAs, which shows any error.
    addAction(menu_, "copyPicture", QCoreApplication::translate("spectr", "Копировать рисунок"), QKeySequence(QKeySequence::Copy),
        [this] { copyPicture(); });
    addAction(menu_, "savePicture", QCoreApplication::translate("spectr", "Сохранить рисунок..."), QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        saveAs(QCoreApplication::translate("spectr", "Сохранить рисунок"),
#ifdef SPECTR_HAVE_SVG
               QCoreApplication::translate("spectr", "Рисунок PNG (*.png);;Рисунок SVG (*.svg)"),
#else
               QCoreApplication::translate("spectr", "Рисунок PNG (*.png)"),
#endif
               ".png", [this](const QString& path) { return savePicture(path); });
    });
    addAction(menu_, "exportCsv", QCoreApplication::translate("spectr", "Экспорт в CSV..."), QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
        saveAs(QCoreApplication::translate("spectr", "Экспорт в CSV"), QStringLiteral("CSV (*.csv)"), ".csv",
               [this](const QString& path) { return exportCsv(path); });
    });
}

// An empty path means the dialog was cancelled. A name without a suffix gets the default one, so
// "plot" becomes "plot.png" even when the SVG filter was chosen, while "plot.svg" stays as it is.
void PlotAnalysis::saveAs(const QString& title, const QString& filter, const char* suffix,
                          const std::function<std::optional<QString>(const QString&)>& save) {
    QString path = AnalysisFileDialog(&surface_.widget(), title, filter, true);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1String(suffix);
    if (const auto error = save(path))
        ShowException(*error);
}

// Replaces the whole set at once, then goes through apply, so the new values are clamped, stored
// and drawn.
void PlotAnalysis::setSettings(const AnalysisSettings& s) {
    settings_ = s;
    apply();
}

// The single path for every settings change. The average count is handed to traces_ only when it
// differs from the current one, while the scale mode and top are set every time.
void PlotAnalysis::apply() {
    settings_.clamp();
    if (traces_.averageCount() != static_cast<std::size_t>(settings_.averageCount))
        traces_.setAverageCount(static_cast<std::size_t>(settings_.averageCount));
    scale_.setMode(static_cast<ScaleMode>(settings_.scale));
    scale_.setTyped(settings_.scaleTop);
    // An embedded run leaves the settings file alone.
    if (!surface_.embedded())
        settings_.Write(surface_.settings());
    redraw();
}

// The plot is cleared and the session's current snapshot is painted again, which brings the
// surface back into paintSpectr. Before any spectrum has been seen, a non-spectrum snapshot is
// painted as it is.
void PlotAnalysis::redraw() {
    surface_.clearPlot();
    // After a parameter reply the plot still shows the last spectrum: draw that one.
    const TMeasureRecord& shown = session_.poll().Snapshot;
    surface_.paintRecord(shown.Kind != kKindSpectrum && lastSpectrum_ ? *lastSpectrum_ : shown);
    surface_.refreshShown();
}

// Clears the held and averaged traces; the following records start them again.
void PlotAnalysis::resetTraces() {
    traces_.reset();
    redraw();
}

// Drops the zoom window so the next paint shows the full spectrum and the full amplitude range.
void PlotAnalysis::resetZoom() {
    zoom_.reset();
    redraw();
}

// After the reset, the maximum of the spectrum on screen is fed in again, so the held top starts
// from what is shown. Without a live spectrum the scale stays empty until the next record.
void PlotAnalysis::resetScale() {
    scale_.reset();
    if (live_)
        scale_.see(*std::max_element(live_->begin(), live_->end()));
    redraw();
}

// The reference becomes a copy of the live points. Because it no longer comes from a file, the
// record index is cleared. It is named by the last spectrum's time, or left unnamed when there is
// none.
void PlotAnalysis::freezeReference() {
    if (!live_) {
        ShowMessage(QCoreApplication::translate("spectr", "Нет спектра, который можно запомнить."));
        return;
    }
    reference_ = live_;
    referenceRecord_.reset();
    referenceName_ = lastSpectrum_ ? SecondsTimeText(lastSpectrum_->Time) : QString();
    redraw();
}

void PlotAnalysis::clearReference() {
    reference_.reset();
    referenceRecord_.reset();
    referenceName_.clear();
    redraw();
}

// Needs both the live points and the record they came from. The label is "A: " or "B: ", then the
// record number when a log is viewed and its slider stands on that same spectrum (same time), then
// the time. A negative slider value shows as 0.
void PlotAnalysis::pickCompare(bool a) {
    if (!live_ || !lastSpectrum_) {
        ShowMessage(QCoreApplication::translate("spectr", "Нет спектра, который можно запомнить."));
        return;
    }
    ComparedTrace t{*live_, QString()};
    QString which = a ? QStringLiteral("A: ") : QStringLiteral("B: ");
    // In a log the slider names the record when it stands on the spectrum shown.
    const TMeasureRecord& shown = session_.poll().Snapshot;
    if (surface_.viewing() && shown.Kind == kKindSpectrum && shown.Time == lastSpectrum_->Time)
        which += QCoreApplication::translate("spectr", "запись %1, ").arg(std::max(0, surface_.slider().value()));
    t.label = which + SecondsTimeText(lastSpectrum_->Time);
    (a ? compareA_ : compareB_) = std::move(t);
    // Going through apply also stores view=true in the settings file, unless embedded. In the
    // analysis view a plain redraw is enough.
    if (!settings_.view) {
        settings_.view = true; // the plain plot has no room for the legend: show the analysis view
        apply();
    } else {
        redraw();
    }
}

// Clearing A and B also turns the difference off, because it cannot be drawn without them.
void PlotAnalysis::clearCompare() {
    compareA_.reset();
    compareB_.reset();
    difference_ = false;
    redraw();
}

// Turning the difference on needs both A and B, while turning it off is always allowed. The new
// state takes effect at once through redraw.
void PlotAnalysis::setDifference(bool on) {
    if (on && !(compareA_ && compareB_)) {
        ShowMessage(QCoreApplication::translate("spectr", "Сначала запомните записи A и B."));
        return;
    }
    difference_ = on;
    redraw();
}

// Returns error text, or nullopt on success. Only the chosen record and its nearest spectrum are
// read. On success the reference is switched on and stored through apply, and referenceRecord_
// keeps the index actually taken.
std::optional<QString> PlotAnalysis::loadReference(const QString& path, std::size_t index) {
    // One record is read, whatever the file's size: the log is opened, not loaded.
    OnDemandLog log;
    const OnDemandOpen opened = log.Open(ToPath(path));
    // A log that opened empty gives the opener's message, or a generic message when the opener
    // gave none.
    if (log.empty())
        return opened.Message.empty() ? QCoreApplication::translate("spectr", "Невозможно открыть файл")
                                      : QString::fromStdString(opened.Message);
    // An index past the end is reported with the file's record count. For example, index 10 in a
    // log of 4 records says there are 4.
    if (index >= log.size())
        return QCoreApplication::translate("spectr", "В файле %1 нет записи %2: записей %3.")
            .arg(QFileInfo(path).fileName()).arg(index).arg(log.size());
    // A parameter record stands for the spectrum record nearest to it, as `vy2 plot` draws it.
    const std::optional<std::size_t> taken = ReferenceRecordFor(log, index);
    if (!taken) {
        if (!log.message().empty())
            return QString::fromStdString(log.message());
        return QCoreApplication::translate("spectr", "Запись %1 файла %2 не содержит спектра.").arg(index).arg(QFileInfo(path).fileName());
    }
    // The record can still fail to read after its index was found, for example from a damaged
    // file. The log's message is then returned.
    const std::optional<TMeasureRecord> record = log.record(*taken);
    if (!record)
        return QString::fromStdString(log.message());
    const TMeasureRecord& v = *record;
    // SpectrumPoints gives nothing for data that is not a spectrum, so this is checked as well as
    // the kind.
    const auto points = SpectrumPoints(v.ValidData());
    if (!points)
        return QCoreApplication::translate("spectr", "Запись %1 файла %2 не содержит спектра.").arg(*taken).arg(QFileInfo(path).fileName());
    reference_ = points;
    referenceRecord_ = *taken;
    referenceName_ = ReferenceRecordName(QFileInfo(path).fileName(), *taken);
    settings_.reference = true;
    apply();
    return std::nullopt;
}

// Builds one spectrum record from the reference points and writes it as a new log, replacing any
// file at the path. Each point becomes two bytes, high byte first, between the five header bytes
// and two zero bytes. The CRC is computed over all the bytes before it.
std::optional<QString> PlotAnalysis::saveReference(const QString& path) const {
    if (!reference_)
        return QCoreApplication::translate("spectr", "Опорной кривой нет.");
    // The frame of a spectrum read: address, function, byte count, 257 registers, CRC; the first
    // and the last register are not points and stay 0.
    std::vector<std::uint8_t> frame{session_.poll().NetAddr, 0x04, static_cast<std::uint8_t>((257 * 2) & 0xFF), 0, 0};
    for (std::uint16_t v : *reference_) {
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
        frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    frame.insert(frame.end(), {0, 0});
    // The link's CRC, low byte first as on the wire.
    const std::uint16_t crc = agentlink::TFormAgent::CalcCRC(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()), "SYMB", 0);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    // The device id and the time are taken from the snapshot shown now, not from the record the
    // reference came from.
    TMeasureRecord rec;
    const TMeasureRecord& shown = session_.poll().Snapshot;
    rec.SetDeviceId(shown.DeviceIdBytes());
    rec.Kind = kKindSpectrum;
    rec.Time = shown.Time;
    rec.SetData(frame);
    // LogWriter reports failures by throwing. The text of the exception becomes the returned
    // error.
    try {
        LogWriter w;
        w.Create(ToPath(path));
        w.Append(rec);
        w.Close();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

// ---- Records and drawing -----------------------------------------------------------------------

void PlotAnalysis::see(const TMeasureRecord& r) {
    // Only spectrum records with valid points count. A record with the same time and the same
    // points as the last one, for example the same record shown again, is skipped, so the held
    // traces and the average count it only once.
    if (r.Kind != kKindSpectrum)
        return;
    const auto points = SpectrumPoints(r.ValidData());
    if (!points)
        return;
    // A record shown again (the same time and points) does not count twice.
    if (live_ && r.Time == lastTime_ && *points == *live_)
        return;
    live_ = points;
    lastSpectrum_ = r;
    lastTime_ = r.Time;
    traces_.add(*points);
    // The scale sees each new record's highest point, so a held top can only grow until
    // resetScale.
    scale_.see(*std::max_element(points->begin(), points->end()));
}

PlotArea PlotAnalysis::outerArea() const { return surface_.plotArea(); }

// Collects everything a paint, report or export needs from the shared state. Traces are included
// only when switched on. The reserved rectangles of the overlay and the corner texts become
// keepClear, and reservedInfo_ is set here so that paintCornerTexts can compare against it later.
AnalysisPicture PlotAnalysis::picture(const PlotArea& outer) const {
    AnalysisPicture p;
    p.outer = outer;
    p.face = surface_.widget().palette().color(QPalette::Window);
    p.live = live_; // the spectrum the window shows
    p.maxFreq = maxFreq();
    if (settings_.maxHold) p.maxHold = traces_.maxHold();
    if (settings_.minHold) p.minHold = traces_.minHold();
    if (settings_.average) p.average = traces_.average();
    if (settings_.reference) p.reference = reference_;
    p.referenceName = referenceName_;
    p.legend = settings_.legend;
    p.averageCount = traces_.averageCount();
    for (const OverlayLine& l : overlayLines())
        p.keepClear.push_back(l.reserved);
    reservedInfo_ = infoRects();
    for (const QRect& r : reservedInfo_)
        p.keepClear.push_back(r);
    p.compareA = compareA_;
    p.compareB = compareB_;
    p.difference = difference_;
    // Per record, the top is the highest point drawn, so that a held trace is not cut off.
    double recordMax = 0;
    // Raises recordMax to the highest value of any curve that is present. For example, live at
    // most 300 and max hold at most 900 give 900. Missing curves leave recordMax unchanged.
    auto highest = [&recordMax](const auto& values) {
        if (values) recordMax = std::max(recordMax, static_cast<double>(*std::max_element(values->begin(), values->end())));
    };
    highest(p.live);
    highest(p.maxHold);
    highest(p.minHold);
    highest(p.average);
    highest(p.reference);
    // A and B are plain point lists, so they are wrapped in an optional to go through the same
    // lambda.
    for (const auto* compared : {&p.compareA, &p.compareB})
        if (*compared)
            highest(std::optional<SpectrumValues>((*compared)->points));
    // In per-record mode this top follows recordMax. The other modes use the held or typed top
    // kept in scale_.
    p.yTop = scale_.top(recordMax);
    p.x = zoom_.x();
    if (zoom_.zoomed())
        p.y = zoom_.y();
    // A count of 0 tells the painter to mark no peaks.
    p.peakCount = settings_.peaks ? static_cast<std::size_t>(settings_.peakCount) : 0;
    return p;
}

// Returns nullopt in the plain view, so the surface draws the plot in its own way. Otherwise it
// paints the whole analysis picture and returns whether a live spectrum with at least one point
// above zero was drawn.
std::optional<bool> PlotAnalysis::paintSpectr(QPainter& painter, const TMeasureRecord&) {
    if (!settings_.view)
        return std::nullopt;
    AnalysisPicture p = picture(outerArea()); // live_ is this record when it is a spectrum
    // The zoom keeps its window across records; the scale top may move under it.
    zoom_.setArea(AnalysisCurveArea(p.outer));
    // The zoom window is refreshed from this paint's curve area and scale top before the picture's
    // ranges are read from it.
    zoom_.setYTop(p.yTop);
    p.x = zoom_.x();
    p.y = zoom_.zoomed() ? std::optional<DataRange>(zoom_.y()) : std::nullopt;
    painter.setFont(surface_.widget().font());
    // The labels placed by this paint are kept for later use.
    labels_ = PaintAnalysis(painter, p);
    return p.live.has_value() && *std::max_element(p.live->begin(), p.live->end()) > 0;
}

// ---- The overlay -------------------------------------------------------------------------------

QStringList PlotAnalysis::warningLines() const {
    // The stall line is shown even while the link is stopped. The port problem, the refused line
    // settings, the silence and the last exception are added only while the link runs, in that
    // order.
    QStringList lines;
    if (stallShown_)
        lines << QCoreApplication::translate("spectr", "Агент не ответил на запрос: регистрация заново (%1)").arg(stalls_);
    const LinkHealth& health = session_.health();
    if (!health.running())
        return lines;
    if (!portProblem_.isEmpty())
        lines << portProblem_;
    // The chosen parity or stop bits did not reach the line.
    if (session_.controller().LineRefused())
        lines << QCoreApplication::translate("spectr", "Агент не поддерживает чётность и стоп-биты: связь идёт с 8N1");
    const int period = session_.link().CommandInterval();
    // silentSeconds uses the command interval to decide whether the agent counts as silent. When
    // it does, it gives the seconds shown in the warning.
    if (const auto s = health.silentSeconds(now(), period))
        lines << QCoreApplication::translate("spectr", "Нет ответа %1 с").arg(*s);
    if (const auto e = health.lastException()) {
        // Each byte is shown as two upper-case hex digits. For example, code 2 shows as "02" and
        // 0x8a as "8A".
        const auto hex = [](unsigned v) { return QString::number(v, 16).rightJustified(2, QLatin1Char('0')).toUpper(); };
        const QString request = RequestName(e->request);
        lines << QCoreApplication::translate("spectr", "Исключение %1 (%2)")
                     .arg(hex(e->code), request.isEmpty() ? QCoreApplication::translate("spectr", "функция ") + hex(e->function) : request);
    }
    return lines;
}

// Poll errors, agent exceptions and wrong-CRC replies are added into one error figure, and the
// total is that figure plus the good replies. For example, 3 errors and 97 replies read "3 of
// 100". The sum is done in long long.
QString PlotAnalysis::countsLine() const {
    const PollState& poll = session_.poll();
    const long long errors = static_cast<long long>(poll.ErrorCount) +
                             static_cast<long long>(session_.health().exceptionCount()) +
                             static_cast<long long>(session_.wrongCrcCount());
    return QCoreApplication::translate("spectr", "Ошибок: %1 из %2").arg(errors).arg(errors + poll.ReplyCount);
}

// Gives nothing outside the inner plot area, whose edges count as inside. The pointer's x is
// turned into a spectrum point through the zoom, rounded and clamped to 1..kSpectrumPoints. For
// example, 37.6 becomes point 38, which reads entry 37.
std::optional<QString> PlotAnalysis::cursorText(QPoint c) const {
    const PlotArea in = AnalysisInnerArea(outerArea());
    if (c.x() < in.PlotLeft || c.x() > in.PlotLeft + in.PlotWidth || c.y() < in.PlotBottom - in.PlotHeight ||
        c.y() > in.PlotBottom)
        return std::nullopt;
    const auto& current = live_;
    const double pt = std::clamp(std::round(zoom_.toPointX(c.x())), 1.0, static_cast<double>(kSpectrumPoints));
    const auto k = static_cast<std::size_t>(pt);
    QString t = PointLabel(pt, maxFreq());
    if (maxFreq() > 0)
        t += QCoreApplication::translate("spectr", ", т. %1").arg(k);
    if (differenceShown())
        t += QStringLiteral(", A−B = %1").arg(static_cast<int>(compareA_->points[k - 1]) - compareB_->points[k - 1]);
    else if (current)
        t += QStringLiteral(", A = %1").arg((*current)[k - 1]);
    return t;
}

// Works on a copy of the zoom, so this const read-out can set the curve area without changing the
// window that paints.
std::optional<double> PlotAnalysis::readoutFrequency(int clientX) const {
    if (!settings_.view)
        return std::nullopt;
    ZoomView view = zoom_;
    view.setArea(AnalysisCurveArea(outerArea()));
    // Left of the curve reads as its start, as in the plain view.
    const double point = std::clamp(view.toPointX(clientX), 0.0, static_cast<double>(kSpectrumPoints));
    return pointFrequency(point, maxFreq());
}

// Stacks the lines from the top of the outer area downward, each aligned to the right edge.
// `shown` fits the text itself. `reserved` is at least `reserve` wide but never wider than the
// room, and it is what the legend and labels keep clear.
std::vector<PlotAnalysis::OverlayLine> PlotAnalysis::overlayLines() const {
    std::vector<OverlayLine> out;
    const QStringList warning = warningLines();
    const bool counts = settings_.view && session_.health().running();
    const bool recording = !recording_->text().isEmpty();
    if (warning.isEmpty() && !counts && !recording)
        return out;
    const QFontMetrics fm(surface_.widget().font());
    const PlotArea o = outerArea();
    const int right = o.PlotLeft + o.PlotWidth - 2;
    // The room never drops below zero on a very narrow plot, so elidedText is never given a
    // negative width.
    const int room = std::max(o.PlotWidth - 8, 0);
    int y = o.PlotBottom - o.PlotHeight + 2;
    auto line = [&](const QString& text, const QColor& c, int reserve) {
        // A line wider than the plot (a long device path) loses its middle, not its ends.
        const QString t = fm.horizontalAdvance(text) > room ? fm.elidedText(text, Qt::ElideMiddle, room) : text;
        const int w = fm.horizontalAdvance(t);
        const QRect shown(right - w - 2, y, w + 4, fm.height());
        // For example, a text 120 pixels wide with a reserve of 160 and room of 300 reserves 160.
        // The same text with a reserve of 400 reserves only 300.
        const int rw = std::min(std::max(w, reserve), room);
        out.push_back({t, c, shown, QRect(right - rw - 2, y, rw + 4, fm.height())});
        y += fm.height();
    };
    for (const QString& t : warning)
        line(t, WarningColor(), 0);
    if (recording)
        line(recording_->fitted(fm, room), Qt::black, 0);
    if (counts) // room kept for counts that grow, so that the plot need not move for each
        line(countsLine(), Qt::black,
             fm.horizontalAdvance(QCoreApplication::translate("spectr", "Ошибок: %1 из %2").arg(8888).arg(888888)));
    return out;
}

// Only the reserved rectangles. overlayChanged compares these between calls to decide whether the
// plot must move.
std::vector<QRect> PlotAnalysis::overlayRoom() const {
    std::vector<QRect> out;
    for (const OverlayLine& l : overlayLines())
        out.push_back(l.reserved);
    return out;
}

// Lays the texts out left to right in one row at the inner area's top left. Each text gets its
// width, plus the width of "00" when reserve is set, plus 2 pixels, and the texts are separated by
// the width of two spaces.
std::vector<QRect> PlotAnalysis::cornerTextRects(const QStringList& texts, bool reserve) const {
    std::vector<QRect> out;
    // In one row inside the frame's top left corner, right of the amplitude labels.
    const QFontMetrics fm(surface_.widget().font());
    const PlotArea in = AnalysisInnerArea(outerArea());
    int x = in.PlotLeft + 3;
    const int y = in.PlotBottom - in.PlotHeight + 2;
    for (const QString& t : texts) {
        // Room kept for a time and counts that grow by a digit or two.
        const int w = fm.horizontalAdvance(t) + (reserve ? fm.horizontalAdvance(QStringLiteral("00")) : 0);
        out.push_back(QRect(x, y, w + 2, fm.height()));
        x += w + 2 + fm.horizontalAdvance(QStringLiteral("  "));
    }
    return out;
}

// Before any corner texts have been painted, sample texts of typical width ("255", "00:00:00",
// "8888 / 8888") size the room. After that, the texts last painted are measured, with the reserve
// added.
std::vector<QRect> PlotAnalysis::infoRects() const {
    // Shown all the time in the embedded panel only (elsewhere once, when the link stops).
    if (!settings_.view || !surface_.embedded())
        return {};
    const QStringList texts = cornerTexts_.isEmpty()
                                  ? QStringList{QStringLiteral("255"), QStringLiteral("00:00:00"), QStringLiteral("8888 / 8888")}
                                  : cornerTexts_;
    return cornerTextRects(texts, true);
}

// Returns false in the plain view, meaning nothing was drawn here. The texts are remembered so
// that the next infoRects measures them. In the embedded panel, any painted rectangle that does
// not fit inside the room reserved by the last picture marks the texts as outgrown.
bool PlotAnalysis::paintCornerTexts(QPainter& p, const QStringList& texts) {
    if (!settings_.view)
        return false;
    cornerTexts_ = texts;
    const std::vector<QRect> rects = cornerTextRects(texts, false);
    const QFontMetrics fm(surface_.widget().font());
    p.save();
    p.setFont(surface_.widget().font());
    bool outgrown = false;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        p.fillRect(rects[i], Qt::white);
        p.setPen(Qt::black);
        p.drawText(QPoint(rects[i].left() + 1, rects[i].top() + fm.ascent()), texts[static_cast<int>(i)]);
        if (surface_.embedded() && (i >= reservedInfo_.size() || !reservedInfo_[i].contains(rects[i])))
            outgrown = true;
    }
    p.restore();
    // Grown out of the room the legend and the labels left them: those move, once this paint
    // is over.
    if (outgrown && !redrawQueued_) {
        // The flag allows only one queued redraw at a time. The view is checked again when the
        // redraw runs, because it may have been switched off by then.
        redrawQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            redrawQueued_ = false;
            if (settings_.view)
                redraw();
        }, Qt::QueuedConnection);
    }
    return true;
}

// Nothing is drawn when there are no lines, no cursor and no band. The lines are painted on the
// window colour over whatever lies beneath. The cursor and the band are drawn only in the analysis
// view.
void PlotAnalysis::paintOverlay(QPainter& p) {
    const std::vector<OverlayLine> lines = overlayLines();
    if (lines.empty() && !(settings_.view && (cursor_ || bandFrom_)))
        return;
    p.save();
    p.setFont(surface_.widget().font());
    const QFontMetrics fm(surface_.widget().font());
    const PlotArea o = outerArea();
    for (const OverlayLine& l : lines) {
        p.fillRect(l.shown, surface_.widget().palette().color(QPalette::Window));
        p.setPen(l.color);
        p.drawText(QPoint(l.shown.left() + 2, l.shown.top() + fm.ascent()), l.text);
    }
    if (settings_.view && cursor_) {
        if (const auto text = cursorText(*cursor_)) {
            const PlotArea in = AnalysisInnerArea(o);
            const double pt = std::clamp(std::round(zoom_.toPointX(cursor_->x())), 1.0,
                                         static_cast<double>(kSpectrumPoints));
            // The vertical line snaps to the centre of the chosen point. The horizontal line
            // follows the live curve's value there, or follows the pointer while the difference is
            // shown or no spectrum exists.
            const int px = static_cast<int>(std::lround(zoom_.toPixelX(pt)));
            int py = cursor_->y();
            const auto& current = live_;
            if (current && !differenceShown())
                py = static_cast<int>(std::lround(zoom_.toPixelY((*current)[static_cast<std::size_t>(pt) - 1])));
            p.setClipRect(QRect(in.PlotLeft, in.PlotBottom - in.PlotHeight, in.PlotWidth + 1, in.PlotHeight + 1));
            p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
            p.drawLine(px, in.PlotBottom - in.PlotHeight, px, in.PlotBottom);
            p.drawLine(in.PlotLeft, py, in.PlotLeft + in.PlotWidth, py);
            const int w = fm.horizontalAdvance(*text);
            int left = px + 6;
            // The label goes right of the cross and flips to the left when it would overflow. For
            // example, with px 500, a width of 80 and a right edge at 560, the sum 500+6+80+4 =
            // 590 is too wide, so left becomes 500-10-80 = 410.
            if (left + w + 4 > in.PlotLeft + in.PlotWidth)
                left = px - 10 - w;
            // Neither side has room near the left edge of a narrow plot: as far left as it may.
            left = std::max(left, in.PlotLeft + 3);
            // Placed just above the pointer, but kept between the top of the plot and one text
            // height above its bottom.
            const int top = std::clamp(py - fm.height() - 4, in.PlotBottom - in.PlotHeight + 1, in.PlotBottom - fm.height());
            p.fillRect(QRect(left - 2, top, w + 4, fm.height()), QColor(255, 255, 225));
            p.setPen(Qt::black);
            p.drawText(QPoint(left, top + fm.ascent()), *text);
            p.setClipping(false);
        }
    }
    // The band is drawn only while both of its corners are known, and normalized so that dragging
    // up or left works too.
    if (settings_.view && bandFrom_ && bandTo_) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(*bandFrom_, *bandTo_).normalized());
    }
    p.restore();
}

// ---- Link health ---------------------------------------------------------------------------------

void PlotAnalysis::linkStarted() {
    // A port problem from an earlier run does not carry into this one.
    portProblem_.clear();
    checkTimer_->setEnabled(true);
    updateWarning();
}

// Stopping the link also stops the timer, and warningLines then drops every warning except the
// stall line.
void PlotAnalysis::linkStopped() {
    portProblem_.clear();
    checkTimer_->setEnabled(false);
    updateWarning();
}

void PlotAnalysis::tick() { updateWarning(); }

// The overlay is refreshed only when the text of the warning lines changes, so a timer tick that
// changes nothing repaints nothing.
void PlotAnalysis::updateWarning() {
    const QStringList lines = warningLines();
    if (lines == shownWarning_)
        return;
    shownWarning_ = lines;
    overlayChanged();
}

void PlotAnalysis::overlayChanged() {
    // Drawn over the shown image only, so a warning that goes leaves nothing behind. In the
    // analysis view the legend and the peak labels make room for it: the plot is drawn again
    // when the room the texts over it take changes.
    std::vector<QRect> room;
    if (settings_.view)
        for (const OverlayLine& l : overlayLines())
            room.push_back(l.reserved);
    // In the plain view the room stays empty, so the plot is redrawn only when the analysis view's
    // reserved rectangles change. Any other change only repaints the overlay over the shown image.
    if (room != overlayRoom_) {
        overlayRoom_ = room;
        if (settings_.view) {
            redraw();
            return;
        }
    }
    surface_.refreshShown();
}

// Counts every lost request and keeps the stall line until exchangeFinished clears it.
void PlotAnalysis::requestLost() {
    ++stalls_;
    stallShown_ = true;
    updateWarning();
}

// The port's reason is kept while the port keeps failing and cleared by any other outcome. The
// stall line ends on a good reply once the meter is identified, and std::exchange makes this
// update happen only when the line was actually shown. Other failed outcomes change nothing more
// here.
void PlotAnalysis::exchangeFinished(const Exchange& e) {
    const bool good = e.outcome == agentlink::ExchangeOutcome::Good;
    // The port's reason stays while every request fails to open it; any other outcome ends it.
    const QString problem = e.outcome == agentlink::ExchangeOutcome::PortFailed ? e.problem : QString();
    if (problem != portProblem_) {
        portProblem_ = problem;
        updateWarning();
    }
    // The lost request is told until a good reply (while probing: the identification).
    if (good && (e.identified || session_.poll().Identified) && std::exchange(stallShown_, false))
        updateWarning();
    if (!session_.health().running())
        return;
    if (!good && e.outcome != agentlink::ExchangeOutcome::Exception)
        return;
    updateWarning();
    if (settings_.view)
        surface_.refreshShown(); // the counts
}

// ---- Mouse ---------------------------------------------------------------------------------------

bool PlotAnalysis::eventFilter(QObject* watched, QEvent* e) {
    // Events on the slider only matter for keys. The context menu opens in either view. The wheel
    // and button presses are taken only in the analysis view and only when handled. A move is
    // never taken. A release is handled in either view, so a band or pan started before a view
    // switch still ends.
    if (watched == &surface_.slider())
        return sliderKeepsKey(e);
    if (watched != &surface_.widget())
        return false;
    switch (e->type()) {
    case QEvent::ContextMenu:
        menu_->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
        return true;
    case QEvent::Wheel:
        return settings_.view && wheel(static_cast<QWheelEvent*>(e));
    case QEvent::MouseButtonPress:
        return settings_.view && mousePress(static_cast<QMouseEvent*>(e));
    case QEvent::MouseMove:
        if (settings_.view)
            mouseMove(static_cast<QMouseEvent*>(e));
        return false; // the window still remembers the pointer for its read-out
    case QEvent::MouseButtonRelease:
        return mouseRelease(static_cast<QMouseEvent*>(e));
    case QEvent::Leave:
        if (cursor_) {
            cursor_.reset();
            surface_.refreshShown();
        }
        return false;
    default:
        return false;
    }
}

// Accepting the ShortcutOverride makes Qt deliver these keys to the slider as ordinary key presses
// instead of firing the window shortcuts for Home and Esc.
bool PlotAnalysis::sliderKeepsKey(QEvent* e) {
    // The focused slider keeps its own keys (Home, End, Esc) before any shortcut.
    if (e->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Home && key != Qt::Key_End && key != Qt::Key_Escape)
        return false;
    e->accept();
    return true;
}

// A standard notch is 120, so the factor is 1.25^(delta/120). One notch one way gives 1.25, the
// other way 0.8, and a half step of 60 gives about 1.118. Shift zooms the amplitude axis,
// otherwise the frequency axis. The area is set again first, because the window may have been
// resized.
bool PlotAnalysis::wheel(QWheelEvent* w) {
    const QPoint d = w->angleDelta();
    const int delta = d.y() != 0 ? d.y() : d.x(); // Shift turns the wheel sideways on some desktops
    if (delta == 0)
        return true;
    const double factor = std::pow(kWheelStep, delta / 120.0);
    const QPointF at = w->position();
    zoom_.setArea(AnalysisCurveArea(outerArea()));
    if (w->modifiers() & Qt::ShiftModifier)
        zoom_.zoomY(at.y(), factor);
    else
        zoom_.zoomX(at.x(), factor);
    redraw();
    return true;
}

// Ctrl with the left button starts a band and the middle button starts a pan, and both are taken
// from the window. Any other press is passed on, so a plain left click still reaches the window's
// read-out.
bool PlotAnalysis::mousePress(QMouseEvent* m) {
    const QPoint at = m->position().toPoint();
    if (m->button() == Qt::LeftButton && (m->modifiers() & Qt::ControlModifier)) {
        bandFrom_ = bandTo_ = at;
        return true; // not a click: no read-out
    }
    if (m->button() == Qt::MiddleButton) {
        panFrom_ = at;
        return true;
    }
    return false;
}

// Panning moves by the distance since the last move and then moves its origin to the pointer, so
// each step counts once. The cursor always follows the pointer, and refreshShown repaints only the
// overlay.
void PlotAnalysis::mouseMove(QMouseEvent* m) {
    const QPoint at = m->position().toPoint();
    if (bandFrom_)
        bandTo_ = at;
    if (panFrom_) {
        zoom_.pan(at.x() - panFrom_->x(), at.y() - panFrom_->y());
        panFrom_ = at;
        redraw();
    }
    cursor_ = at;
    surface_.refreshShown();
}

// Releasing the left button zooms to the band dragged and ends it. Releasing the middle button
// ends the pan. Any other release is passed on.
bool PlotAnalysis::mouseRelease(QMouseEvent* m) {
    if (m->button() == Qt::LeftButton && bandFrom_) {
        const QPoint to = m->position().toPoint();
        zoom_.setArea(AnalysisCurveArea(outerArea()));
        zoom_.zoomTo(bandFrom_->x(), bandFrom_->y(), to.x(), to.y());
        bandFrom_.reset();
        bandTo_.reset();
        redraw();
        return true;
    }
    if (m->button() == Qt::MiddleButton && panFrom_) {
        panFrom_.reset();
        return true;
    }
    return false;
}

// ---- Pictures and data ---------------------------------------------------------------------------

QStringList PlotAnalysis::caption() const {
    ReportInfo info;
    const PollState& poll = session_.poll();
    info.deviceId = Cp1251ToUtf8(poll.Snapshot.DeviceIdBytes());
    info.time = TimeText(poll.Snapshot.Time).toStdString();
    info.flow = poll.Params.FlowText;
    info.amplitude = poll.Params.AmplitudeText;
    info.freqPercent = poll.Params.FreqPercentText;
    info.serial = poll.Params.SerialText;
    // The window's language is its default locale's (put in force with the language at start).
    info.english = QLocale().language() == QLocale::English;
    const OnDemandLog& records = session_.state().Records;
    if (surface_.viewing() && !records.empty()) {
        info.record = static_cast<std::size_t>(std::max(0, surface_.slider().value()));
        // Of a log of several files, the file the record comes from.
        const LogMember* member = records.memberOf(*info.record);
        const std::filesystem::path& file = member ? member->Path : records.path();
        info.fileName = QFileInfo(QString::fromStdU16String(file.u16string())).fileName().toStdString();
    }
    QStringList c;
    for (const std::string& l : ReportCaption(info))
        c << QString::fromStdString(l);
    return c;
}

QImage PlotAnalysis::reportImage() const {
    // At least 640 x 400, otherwise the plot's size plus margins. For example, a 700 x 300 plot
    // gives a 760 x 400 image.
    const QSize size(std::max(640, outerArea().PlotWidth + 60), std::max(400, outerArea().PlotHeight + 80));
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.setFont(surface_.widget().font());
    PaintReport(p, size, picture(outerArea()), caption());
    return img;
}

void PlotAnalysis::copyPicture() const { QApplication::clipboard()->setImage(reportImage()); }

namespace {
// Passes nullopt through unchanged, and puts the path in front of any reason.
std::optional<QString> CannotWrite(const QString& path, const std::optional<QString>& reason) {
    if (!reason)
        return std::nullopt;
    return QCoreApplication::translate("spectr", "Невозможно записать файл %1: %2").arg(path, *reason);
}
} // namespace

// The file is SVG when its suffix is svg in any case, and PNG for any other suffix. For SVG the
// raster image is rendered only to take its size. Both forms are built in memory first and then
// written with WriteWholeFile.
std::optional<QString> PlotAnalysis::savePicture(const QString& path) const {
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
#ifdef SPECTR_HAVE_SVG
        const QImage probe = reportImage();
        // Drawn into memory, then written whole as every file of the window is.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(probe.size());
        svg.setViewBox(QRect(QPoint(0, 0), probe.size()));
        svg.setTitle(QCoreApplication::translate("spectr", "Спектр"));
        QPainter p;
        if (!p.begin(&svg))
            return QCoreApplication::translate("spectr", "Невозможно записать файл %1").arg(path);
        p.setFont(surface_.widget().font());
        PaintReport(p, probe.size(), picture(outerArea()), caption());
        p.end();
        return CannotWrite(path, WriteWholeFile(path, bytes));
#else
        return QCoreApplication::translate("spectr", "Рисунки SVG в этой сборке не поддерживаются.");
#endif
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!reportImage().save(&buffer, "PNG"))
        return QCoreApplication::translate("spectr", "Невозможно записать файл %1").arg(path);
    return CannotWrite(path, WriteWholeFile(path, bytes));
}

// The columns follow the picture, so only the traces switched on appear, plus A−B when
// ShowsDifference is true. The current column stays empty without a spectrum. Numbers use the C
// locale, with 3 decimals for frequency and 2 for the average, so the decimal point never depends
// on the language. There is one row for each point, 1..kSpectrumPoints.
std::optional<QString> PlotAnalysis::exportCsv(const QString& path) const {
    const AnalysisPicture pic = picture(outerArea());
    const bool hz = maxFreq() > 0;
    const bool difference = ShowsDifference(pic);
    // RFC 4180: a field with a comma (the frequency's label has one) is quoted; lines end in CRLF.
    QString out;
    const auto row = [&out](const QStringList& fields) {
        QStringList quoted;
        for (const QString& f : fields)
            quoted << QString::fromStdString(agentlink::CsvField(f.toStdString()));
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    QStringList header{hz ? QCoreApplication::translate("spectr", "Частота, Гц") : QCoreApplication::translate("spectr", "Точка"),
                       QCoreApplication::translate("spectr", "Текущая")};
    if (pic.maxHold) header << QCoreApplication::translate("spectr", "Максимум");
    if (pic.minHold) header << QCoreApplication::translate("spectr", "Минимум");
    if (pic.average) header << QCoreApplication::translate("spectr", "Среднее");
    if (pic.reference) header << QCoreApplication::translate("spectr", "Опорная");
    if (pic.compareA) header << QStringLiteral("A");
    if (pic.compareB) header << QStringLiteral("B");
    if (difference) header << QStringLiteral("A−B");
    row(header);
    const QLocale c = QLocale::c();
    for (std::size_t k = 1; k <= kSpectrumPoints; ++k) {
        QStringList fields{hz ? c.toString(pointFrequency(static_cast<double>(k), maxFreq()), 'f', 3) : QString::number(k),
                           pic.live ? QString::number((*pic.live)[k - 1]) : QString()};
        if (pic.maxHold) fields << QString::number((*pic.maxHold)[k - 1]);
        if (pic.minHold) fields << QString::number((*pic.minHold)[k - 1]);
        if (pic.average) fields << c.toString((*pic.average)[k - 1], 'f', 2);
        if (pic.reference) fields << QString::number((*pic.reference)[k - 1]);
        if (pic.compareA) fields << QString::number(pic.compareA->points[k - 1]);
        if (pic.compareB) fields << QString::number(pic.compareB->points[k - 1]);
        if (difference)
            fields << QString::number(static_cast<int>(pic.compareA->points[k - 1]) - pic.compareB->points[k - 1]);
        row(fields);
    }
    // Replaced in one step; a FIFO, a device or a folder is refused first.
    if (auto reason = NotWritableReason(path))
        return CannotWrite(path, reason);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any old file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(out.toUtf8()) < 0 || !f.commit())
        return QCoreApplication::translate("spectr", "Невозможно записать файл %1").arg(path);
    return std::nullopt;
}

} // namespace spectr
