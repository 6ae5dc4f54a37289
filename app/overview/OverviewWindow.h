#pragma once
// The log overview window: the whole open log at a glance, a max-per-column spectrogram above
// trend bands of flow, amplitude and frequency %, gaps in the polling marked in red, and a
// cursor on the record the main window's slider selects. Clicking selects the record under the
// click; moving the slider moves the cursor. Computed by a worker thread, with a progress bar,
// and drawn while it fills in. Opened with key O in the viewing mode.

#include <QWidget>

#include <filesystem>
#include <memory>
#include <thread>

class QProgressBar;
class QSlider;
class QTimer;

namespace spectr {

class OverviewScan;
class TForm1;

class OverviewWindow final : public QWidget {
    Q_OBJECT

public:
    // Columns of the spectrogram: about a screen's width; memory is columns x 255 values.
    static constexpr std::size_t kColumns = 1024;

    OverviewWindow(TForm1* form, const std::filesystem::path& path, std::uint64_t records);
    ~OverviewWindow() override;

    // Waits for the pass to end and shows its result (tests).
    void waitForScan();
    // The drawing area: spectrogram and trends share its width.
    QRect chartRect() const;
    // The x of the middle of the column that shows `record`.
    int xOfRecord(std::uint64_t record) const;
    // The record the cursor stands on (the slider's).
    int cursorRecord() const { return cursor_; }
    const OverviewScan& scan() const { return *scan_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    static QString windowTitleFromForm(TForm1* form);
    void poll();
    TForm1* form_;
    std::uint64_t records_;
    std::unique_ptr<OverviewScan> scan_;
    std::thread worker_;
    QProgressBar* progress_ = nullptr;
    QTimer* poller_ = nullptr;
    int cursor_ = -1; // record under the cursor
};

// Opens (or brings forward) the overview of the log the window has open; nothing without one.
void ShowLogOverview(TForm1* form);
// Closes the overview, if open: the log it shows is no longer the window's.
void CloseLogOverview();

} // namespace spectr
