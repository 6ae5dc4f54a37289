#pragma once
// The log overview window: the whole open log at a glance, a max-per-column spectrogram above
// trend bands of flow, amplitude and frequency %, gaps in the polling marked in red in a strip of
// their own, a time axis, the colour map's scale, and a cursor on the record the main window's
// slider selects. A line at the bottom reads out what is under the mouse. Clicking selects the record under
// the click; moving the slider moves the cursor. The wheel (around the mouse) and a dragged band
// zoom into a range of records, Home or Esc shows the whole log again; L switches the colour
// scale between log and linear (remembered in spectr.ini). Each view is computed by a worker
// thread, with a progress bar, and drawn while it fills in. Opened with key O in the viewing mode.
// Key I offers any indicator of the meter's health (diagnosis/) to show under the overview as a
// trend band of the records shown, with the limits of its kept baseline and the records outside
// them marked, as `vy2 trend --indicator` draws it; none by default.

#include "app/overview/OverviewSettings.h"
#include "diagnosis/qt/IndicatorChart.h"

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QRubberBand;
class QTimer;

namespace spectr {

class OverviewScan;
class PlotSurface;
class Session;

class OverviewWindow final : public QWidget {
    Q_OBJECT

public:
    // Columns of the spectrogram: about a screen's width; memory is columns x 255 values.
    static constexpr std::size_t kColumns = 1024;
    // The narrowest view a zoom goes to.
    static constexpr std::uint64_t kMinViewRecords = 16;

    // `paths`: the log's files in record order (one, or the members of a set).
    OverviewWindow(Session& session, PlotSurface& surface, std::vector<std::filesystem::path> paths,
                   std::uint64_t records);
    ~OverviewWindow() override;

    // Waits for the pass to end and shows its result (tests).
    void waitForScan();
    // The drawing area: spectrogram and trends share its width.
    QRect chartRect() const;
    // The x of the middle of the column that shows `record`; -1 outside the view.
    int xOfRecord(std::uint64_t record) const;
    // The record the cursor stands on (the slider's).
    int cursorRecord() const { return cursor_; }
    const OverviewScan& scan() const { return *scan_; }
    // The records shown: [first, first + count).
    std::uint64_t viewFirst() const { return viewFirst_; }
    std::uint64_t viewCount() const { return viewCount_; }
    // Shows `count` records from `first` (kept within the log and at least kMinViewRecords).
    void setView(std::uint64_t first, std::uint64_t count);
    void showWholeLog() { setView(0, records_); }
    bool logScale() const { return settings_.logScale; }
    void setLogScale(bool on);
    // The indicator shown under the overview (nothing: none, the overview alone).
    const std::optional<diag::Indicator>& indicator() const { return indicator_; }
    void setIndicator(std::optional<diag::Indicator> indicator);
    // The menu of indicators (key I), over the chart.
    void chooseIndicator();
    // Where its band is drawn (empty when none is shown).
    QRect indicatorRect() const;
    // Once its pass is done: its values, limits (from the meter's kept baseline, if any) and the
    // baseline's file; nothing before.
    struct IndicatorBand {
        report::IndicatorTrend trend;
        std::string baselinePath; // empty: no baseline kept for the meter, absolute limits only
        std::size_t outside = 0;  // values outside the limits
    };
    const IndicatorBand* indicatorBand() const;
    // The read-out under the picture: what the mouse points to (empty when it is not over the
    // picture's parts), whole even where the line has to shorten it.
    QString readout() const;
    // Where the overview is drawn: the window above the read-out line (and the progress bar and
    // the indicator's band while they show).
    QRect pictureRect() const { return overviewArea(); }
    // Where the picture's parts are.
    QRect spectrogramRect() const;
    QRect gapStripRect() const;
    QRect colourBarRect() const;
    QRect bandRect(int band) const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void startScan();
    void stopScan();
    void startIndicator();
    void stopIndicator();
    // The area the overview itself is drawn in: the picture area above the indicator's band.
    QRect overviewArea() const;
    void poll();
    // The record at x in the current view (the first of its column).
    std::optional<std::uint64_t> recordAtX(int x) const;
    // Where the picture goes: the window above the progress bar while it shows.
    QRect pictureArea() const;
    // The x of the cursor's line; nothing when it is outside the view.
    std::optional<int> cursorX() const;
    // The slider moved: only the columns of the old and the new cursor are repainted.
    void moveCursor(int record);
    // The read-out for the mouse at `at`; nothing: the mouse left.
    void updateReadout(std::optional<QPoint> at);
    Session& session_;
    PlotSurface& surface_;
    std::vector<std::filesystem::path> path_;
    std::uint64_t records_;
    std::uint64_t viewFirst_ = 0, viewCount_ = 0;
    double maxFreq_ = 0; // from the whole log's pass, for a zoomed view that starts past the parameter records
    OverviewSettings settings_;
    QString title_;
    std::unique_ptr<OverviewScan> scan_;
    std::thread worker_;
    QProgressBar* progress_ = nullptr;
    QLabel* readout_ = nullptr;
    QString readoutText_; // the read-out whole; the line shows it shortened to its width
    std::optional<QPoint> mouseAt_; // the last place of the mouse over the window, for the read-out
    QTimer* poller_ = nullptr;
    QRubberBand* band_ = nullptr;
    std::optional<QPoint> pressAt_;
    int cursor_ = -1; // record under the cursor
    // The picture without the cursor, drawn once for what it shows: a cursor move repaints the
    // cursor's columns from it. Redrawn when the data (another pass, or the pass filling in),
    // the size, the colour scale or the font changes.
    struct PictureKey {
        QSize size;
        qreal dpr = 0;
        bool logScale = false;
        std::uint64_t scanNumber = 0;
        std::uint64_t changes = 0;
        bool operator==(const PictureKey&) const = default;
    };
    QImage picture_;
    PictureKey pictureKey_;
    std::uint64_t scanNumber_ = 0; // counts the passes started
    // The indicator's pass over the records shown, on a thread of its own.
    std::optional<diag::Indicator> indicator_;
    struct IndicatorPass;
    std::shared_ptr<IndicatorPass> indicatorPass_;
    std::thread indicatorWorker_;
};

// Opens (or brings forward) the overview of the log the window has open; nothing without one.
void ShowLogOverview(Session& session, PlotSurface& surface);
// Closes the overview, if open: the log it shows is no longer the window's.
void CloseLogOverview();

} // namespace spectr
