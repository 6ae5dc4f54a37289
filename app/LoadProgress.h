#pragma once
// The progress window of a long log-file load.
//
// A load reports after every piece it has read (logfiles' LoadProgress). Short loads show
// nothing; once a load has run for half a second, a modal progress window appears with a
// cancel button, and from then on every report repaints it and lets the event loop run, so
// the window stays alive and the user can cancel.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

namespace spectr {

// Milliseconds of a steady clock. Tests replace it to step time by hand.
extern std::function<std::int64_t()> LoadClockMs;

class LoadProgressWindow {
public:
    static constexpr std::int64_t kShowAfterMs = 500;

    LoadProgressWindow(QWidget* parent, QString fileName);
    ~LoadProgressWindow();
    LoadProgressWindow(const LoadProgressWindow&) = delete;
    LoadProgressWindow& operator=(const LoadProgressWindow&) = delete;

    // The load's progress callback: done of total bytes read. Returns false once the user has
    // cancelled.
    bool Step(std::uint64_t done, std::uint64_t total);

    // The window, once shown (its object name is "LoadProgress").
    QProgressDialog* Dialog() const { return dialog_.get(); }

private:
    QWidget* parent_;
    QString fileName_;
    std::int64_t start_;
    std::unique_ptr<QProgressDialog> dialog_;
};

} // namespace spectr
