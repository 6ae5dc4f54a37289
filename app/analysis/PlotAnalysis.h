#pragma once
// Spectrum analysis on the main window's plot: the analysis view (axes, grid, peaks, traces,
// reference, zoom, cursor), its context menu and keys, report pictures and CSV, and the
// link-health warning that every view shows while the meter is silent or refuses requests.
//
// Everything here is off by default; the plain plot stays as it is until the user asks for
// analysis through the right-button menu or a key. The maths lives in display/Analysis.h, the
// painting in display/qt/AnalysisPainter.h; this object owns the state and the user's choices.

#include "app/analysis/AnalysisSettings.h"
#include "display/Analysis.h"
#include "display/qt/AnalysisPainter.h"
#include "record/MeasureRecord.h"

#include <QObject>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QImage;
class QKeySequence;
class QMenu;
class QMouseEvent;
class QPainter;
class QSize;
class QWheelEvent;

namespace platform {
class Timer;
class TimerService;
} // namespace platform

namespace spectr {

class PlotSurface;
class RecordingStatus;
class Session;
struct Exchange;

// Milliseconds of a monotonic clock; tests put the virtual clock here.
extern std::function<std::int64_t()> AnalysisClockMs;
// A file dialog for the analysis menu: the chosen path or an empty text. Replaceable by tests.
extern std::function<QString(QWidget* parent, const QString& title, const QString& filter, bool save)>
    AnalysisFileDialog;
// Asks for a number; nothing when cancelled. Replaceable by tests.
extern std::function<std::optional<int>(QWidget* parent, const QString& title, const QString& label, int value,
                                        int min, int max)>
    AnalysisAskNumber;

// Date and time to the second (records of one log are a second or so apart); "?" for a time
// that is no date.
QString SecondsTimeText(double ole);

class PlotAnalysis final : public QObject {
    Q_OBJECT
public:
    PlotAnalysis(Session& session, PlotSurface& surface, platform::TimerService& timers);
    ~PlotAnalysis() override;

    // ---- Hooks of the plot surface ----
    // In the analysis view draws the spectrum the session showed last (the traces and the
    // held scale follow the session's records) with axes and returns whether a curve was
    // drawn; otherwise returns nothing and the plain drawing goes on.
    std::optional<bool> paintSpectr(QPainter& painter, const TMeasureRecord& record);
    // Drawn over the shown surface: the link warning, and in the analysis view the live counts,
    // the cursor and the rubber band.
    void paintOverlay(QPainter& painter);

    // ---- State, for the menu, the keys and tests ----
    const AnalysisSettings& settings() const { return settings_; }
    void setSettings(const AnalysisSettings& s);
    bool viewActive() const { return settings_.view; }
    const SpectrumTraces& traces() const { return traces_; }
    const ZoomView& zoom() const { return zoom_; }
    const std::optional<SpectrumValues>& reference() const { return reference_; }
    // The record of its log the reference was taken from; nothing for one frozen live.
    const std::optional<std::size_t>& referenceRecord() const { return referenceRecord_; }
    // Where the analysis view put its legend and peak labels when it drew the plot last.
    const AnalysisLabels& labels() const { return labels_; }
    // The warning lines shown now (empty: the link is fine or not running).
    QStringList warningLines() const;
    // The room the lines over the plot's top right corner take (warnings, recording, counts),
    // one rectangle a line: the legend and the peak labels keep clear of it.
    std::vector<QRect> overlayRoom() const;
    // The live counts line of the analysis view: errors (agent errors, exceptions, wrong CRCs) of sent.
    QString countsLine() const;
    // The recording's status, drawn under the warning lines while a recording's file is open.
    const RecordingStatus& recordingStatus() const { return *recording_; }
    // In the analysis view draws the window's corner texts (address, time, errors) in one row
    // inside the frame, clear of the axis labels, and returns true; false in the plain view,
    // which draws them in their designed place.
    bool paintCornerTexts(QPainter& painter, const QStringList& texts);
    // The cursor read-out for a client position over the plot, if it is over the plot.
    std::optional<QString> cursorText(QPoint client) const;
    // The frequency under a client x for the click read-out in the analysis view (the axes and
    // the zoom move the curve away from the plain plot's geometry); nothing in the plain view.
    std::optional<double> readoutFrequency(int clientX) const;

    QMenu* menu() const { return menu_; }
    // A menu action by its object name ("analysisView", "peaks", "maxHold", ...).
    QAction* action(const char* name) const;

    // ---- Operations of the menu ----
    void resetTraces();
    void resetZoom();
    void resetScale();
    void freezeReference();
    void clearReference();
    // Comparison of two records: the record shown now becomes A (or B), drawn with its time in
    // the analysis view, which turns on; with both, the difference A - B on request.
    void pickCompare(bool a);
    void clearCompare();
    void setDifference(bool on);
    const std::optional<ComparedTrace>& compareA() const { return compareA_; }
    const std::optional<ComparedTrace>& compareB() const { return compareB_; }
    bool differenceShown() const { return difference_ && compareA_ && compareB_; }
    // Takes the reference from record `index` (from 0) of a .vy2 file, or from the spectrum
    // record nearest to it when it is none (the earlier of two as near); an error text on failure.
    std::optional<QString> loadReference(const QString& path, std::size_t index);
    // Saves the reference as a .vy2 file of one record; an error text on failure.
    std::optional<QString> saveReference(const QString& path) const;
    // The report picture: caption on top, the analysis plot below.
    QImage reportImage() const;
    QStringList caption() const;
    std::optional<QString> savePicture(const QString& path) const; // .png or .svg
    std::optional<QString> exportCsv(const QString& path) const;
    void copyPicture() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The pointer on the plot in the analysis view: the wheel zooms (Shift: the amplitude),
    // Ctrl+drag zooms to a band, the middle button pans. True: the event is taken.
    bool wheel(QWheelEvent* w);
    bool mousePress(QMouseEvent* m);
    void mouseMove(QMouseEvent* m);
    bool mouseRelease(QMouseEvent* m);
    // The focused slider keeps Home, End and Esc before any shortcut.
    static bool sliderKeepsKey(QEvent* e);

    void buildMenu();
    // One entry of the menu (and its key, which works with the menu closed); `checked`: a
    // check mark that follows it.
    QAction* addAction(QMenu* m, const char* name, const QString& text, const QKeySequence& key,
                       std::function<void()> run, std::function<bool()> checked = {});
    void addPeaksMenu();
    void addScaleMenu();
    void addTracesMenu();
    void addReferenceMenu();
    void addCompareMenu();
    void addOutputEntries();
    // The meter's check and its baselines (app/diagnosis/).
    void addDiagnosisEntries();
    // Asks where to save, adds `suffix` to a name without one, saves and shows what went wrong.
    void saveAs(const QString& title, const QString& filter, const char* suffix,
                const std::function<std::optional<QString>(const QString&)>& save);
    void apply();          // settings changed: store them, redraw
    void redraw();         // the surface again, in the view now chosen
    void linkStarted();
    void linkStopped();
    void exchangeFinished(const Exchange& exchange);
    void tick();
    void updateWarning();
    // The texts over the plot changed: shown again, or in the analysis view drawn again when
    // the room they take changed.
    void overlayChanged();
    // The lines drawn over the plot's top right corner: warnings, the recording, the counts.
    struct OverlayLine {
        QString text;
        QColor color;
        QRect shown;    // with its background
        QRect reserved; // kept clear of the legend and the peak labels
    };
    std::vector<OverlayLine> overlayLines() const;
    // Where the corner texts stand in the analysis view while they are shown, with room to grow.
    std::vector<QRect> infoRects() const;
    std::vector<QRect> cornerTextRects(const QStringList& texts, bool reserve) const;
    double maxFreq() const;
    void requestLost();
    void see(const TMeasureRecord& record);
    AnalysisPicture picture(const PlotArea& outer) const;
    PlotArea outerArea() const;
    std::int64_t now() const;

    Session& session_;
    PlotSurface& surface_;
    platform::TimerService& timers_;
    AnalysisSettings settings_;
    SpectrumTraces traces_;
    ScaleHold scale_;
    ZoomView zoom_;
    std::optional<SpectrumValues> reference_;
    std::optional<std::size_t> referenceRecord_;
    AnalysisLabels labels_;
    QStringList cornerTexts_;              // as the window drew them last
    mutable std::vector<QRect> reservedInfo_; // the room the plot left them when drawn last
    bool redrawQueued_ = false;
    QString referenceName_; // in the legend: its file and record, or the time it was frozen
    std::optional<ComparedTrace> compareA_, compareB_;
    bool difference_ = false;
    // Requests the agent left unanswered (the link registered again), and whether the warning
    // says so: until the next good reply.
    std::uint64_t stalls_ = 0;
    bool stallShown_ = false;
    // Why the port failed, as the agent said with its last error 1, until another outcome.
    QString portProblem_;
    std::optional<SpectrumValues> live_;       // the last spectrum seen
    std::optional<TMeasureRecord> lastSpectrum_;
    double lastTime_ = -1;                      // its record time: a repaint does not count twice
    std::unique_ptr<platform::Timer> checkTimer_;
    std::unique_ptr<RecordingStatus> recording_;
    QStringList shownWarning_;
    std::vector<QRect> overlayRoom_;
    QMenu* menu_ = nullptr;
    // Mouse state of the analysis view.
    std::optional<QPoint> cursor_;
    std::optional<QPoint> bandFrom_, bandTo_;
    std::optional<QPoint> panFrom_;
};

} // namespace spectr
