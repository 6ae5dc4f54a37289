#pragma once
// "Проверка прибора": the meter judged against its baseline in a window of its own, from the
// open log (whole or a span) or from live records over a chosen time. The indicators with value,
// limits and pass or fail, the verdict with its NAMUR NE 107 category, the share of spectra
// within the baseline's envelope, and the report saved as PDF and JSON by the writers of
// `vy2 verify` (diagnosis/qt), from the same figures (diagnosis/). Also the place to keep the
// records as a baseline and to manage the kept ones. Opened from the plot's menu or key D.

#include "app/core/Language.h"
#include "diagnosis/Verify.h"
#include "diagnosis/qt/DiagnosisJson.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace platform {
class TimerService;
}

namespace spectr {

class PlotSurface;
class RecordCollector;
class RecordSourcePicker;
class Session;

// The language the report is written in: the window's own.
Language WindowLanguage();

// Answers of the window's questions, replaceable by tests: a yes/no question, a text asked for.
extern std::function<bool(QWidget* parent, const QString& title, const QString& text)> DiagnosisConfirm;
extern std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text)>
    DiagnosisAskText;
// Messages the window shows (an error, a note), replaceable by tests.
extern std::function<void(QWidget* parent, const QString& title, const QString& text)> DiagnosisMessage;

class VerifyWindow final : public QWidget {
    Q_OBJECT
public:
    VerifyWindow(Session& session, PlotSurface& surface, platform::TimerService& timers);
    ~VerifyWindow() override;

    RecordSourcePicker& source() { return *picker_; }
    RecordCollector& collector() { return *collector_; }
    // Starts the check of the chosen records (the log's end is reported through finished()).
    void check();
    // The baseline entries: the meter's own (by its device ID and serial number), none, or a kept file.
    void chooseBaseline(const QString& fileOrEmpty);
    // After a check: its figures.
    bool checked() const { return verdict_.has_value(); }
    const diag::Verdict& verdict() const { return *verdict_; }
    const diag::Baseline* baseline() const { return baseline_ ? &*baseline_ : nullptr; }
    QString verdictText() const;
    // The JSON and PDF report of the last check; an error text on failure.
    std::optional<QString> saveJson(const QString& path);
    std::optional<QString> savePdf(const QString& path);
    // The list of kept baselines read again (after one was made, renamed or removed).
    void refreshBaselines();

signals:
    void checkFinished();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void collected(bool ok);
    void showVerdict();
    void setRunning(bool running);
    // Who and what a saved report is about: the log and its SHA-256 (none for live records).
    // Nothing, with `problem` set, before a check or when the log cannot be read.
    std::optional<report::ReportIdentity> reportIdentity(QString& problem);

    Session& session_;
    PlotSurface& surface_;
    platform::TimerService& timers_;
    RecordSourcePicker* picker_ = nullptr;
    RecordCollector* collector_ = nullptr;
    QComboBox* baselineBox_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* verdictLabel_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* pdfButton_ = nullptr;
    QPushButton* jsonButton_ = nullptr;
    std::optional<diag::Verdict> verdict_;
    std::optional<diag::Baseline> baseline_;
    std::string baselinePath_;
    QString baselineNote_;
    diag::VerifyOptions options_;
};

// Opens (or brings forward) the check of the window's meter.
VerifyWindow* ShowVerifyWindow(Session& session, PlotSurface& surface, platform::TimerService& timers);
// The check window, if open.
VerifyWindow* CurrentVerifyWindow();

} // namespace spectr
