#pragma once
// The records a check or a baseline is made of, and the place the user chooses them in: the
// open log (whole, or from one time to another) read on a worker thread, or the session's live
// records over a number of minutes. Either way they go to the indicators as vy2 feeds them
// (diagnosis/qt/LogCheck.h), with a progress and a cancel.

#include "diagnosis/Indicators.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

class QDateTimeEdit;
class QHBoxLayout;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace platform {
class Timer;
class TimerService;
} // namespace platform

namespace spectr {

class Session;
struct Exchange;
struct TMeasureRecord;

// Where the records come from.
struct RecordSource {
    bool live = false;
    int minutes = 5;                    // live: this long from the start
    std::filesystem::path log;          // a log: its records [first, end)
    std::uint64_t first = 0, end = 0;
};

class RecordCollector final : public QObject {
    Q_OBJECT
public:
    RecordCollector(Session& session, platform::TimerService& timers, QObject* parent = nullptr);
    ~RecordCollector() override;

    void start(const RecordSource& source);
    void cancel();
    bool running() const { return running_; }
    const RecordSource& source() const { return source_; }
    // Per mille of the records read, or of the minutes gone.
    int progress() const;
    // Waits for a log's worker to end and reports (tests).
    void waitForLog();

    // After finished(true): the analysis (its spectra kept for the envelope check, then handed
    // to the result) and its result.
    const diag::WindowAnalysis& analysis() const { return *analysis_; }
    const diag::WindowResult& result() const { return result_; }
    // Why the last run failed (empty when cancelled).
    const QString& error() const { return error_; }

signals:
    void progressed(int permille);
    // ok false: cancelled, or the log could not be read (error()).
    void finished(bool ok);

private:
    void poll();
    void finish(bool ok);
    void seeRecord(const TMeasureRecord& record, bool live);
    void seeExchange(const Exchange& exchange);

    Session& session_;
    RecordSource source_;
    std::unique_ptr<diag::WindowAnalysis> analysis_;
    diag::WindowResult result_;
    QString error_;
    bool running_ = false;
    // A log's pass.
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> workerDone_{false};
    std::atomic<std::uint64_t> done_{0};
    bool workerOk_ = false;
    std::string workerError_;
    QTimer* poller_ = nullptr;
    // Live records.
    std::unique_ptr<platform::Timer> liveTimer_;
    std::int64_t liveStartMs_ = 0;
    diag::LinkCounts counts_;
};

// The place of the records, chosen in a window: the open log (from and to, the whole log by
// default) or the meter live for a number of minutes.
class RecordSourcePicker final : public QWidget {
    Q_OBJECT
public:
    RecordSourcePicker(Session& session, QWidget* parent = nullptr);

    // The open log's span, read again (another log opened); live only without a log.
    void refresh();
    void setLive(bool live);
    bool live() const;
    void setMinutes(int minutes);
    // A widget shown at the end of the live row (the owner's progress bar).
    void addToLiveRow(QWidget* widget);
    // The source chosen; nothing, with `error` set, when the span holds no record or the log
    // cannot be read.
    std::optional<RecordSource> source(QString& error) const;

private:
    Session& session_;
    QRadioButton* logButton_ = nullptr;
    QRadioButton* liveButton_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QSpinBox* minutes_ = nullptr;
    QLabel* logName_ = nullptr;
    QHBoxLayout* liveRow_ = nullptr;
    double firstOle_ = 0, lastOle_ = 0;
};

} // namespace spectr
