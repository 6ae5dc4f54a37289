#pragma once
// Choosing the record of a log that gives the reference curve: a record number, the records
// around it with their times and kinds, and the spectrum record the choice stands for (the
// nearest one, the earlier of two as near, as `vy2 plot` draws it).

#include "logfiles/LogOnDemand.h"
#include "record/MeasureRecord.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QSpinBox;

namespace spectr {

// How far either way from the chosen record a spectrum record is looked for: a recording has
// one next to every parameter record; a stretch without any is no place for a reference.
inline constexpr std::size_t kReferenceSearch = 8 * OnDemandLog::kBlockRecords;

// The spectrum record that record `index` of `log` stands for, within kReferenceSearch;
// nothing when there is none (or `index` is beyond the log).
std::optional<std::size_t> ReferenceRecordFor(OnDemandLog& log, std::size_t index);

// "12 · 14.12.2026 23:40:01 · спектр": the number from 0, the time, the kind; a record that
// cannot be read says so.
QString RecordRowText(std::size_t index, const std::optional<TMeasureRecord>& record);

// Asks for the record of the log at `path` (already known to hold records); the chosen record
// number, or nothing when cancelled. Replaceable by tests.
extern std::function<std::optional<std::size_t>(QWidget* parent, const QString& title, const QString& path)>
    AnalysisPickRecord;

class RecordPicker final : public QDialog {
    Q_OBJECT
public:
    // Records shown either side of the chosen one.
    static constexpr int kAround = 5;

    RecordPicker(const QString& path, const QString& title, QWidget* parent = nullptr);
    ~RecordPicker() override;

    bool isOpen() const { return !log_.empty(); }
    void setIndex(std::size_t index);
    std::size_t index() const;
    // The rows shown now, and the row of the chosen record among them.
    QStringList rows() const;
    int chosenRow() const;
    // What the choice takes: the spectrum record, or why nothing.
    QString takenText() const;
    std::optional<std::size_t> taken() const { return taken_; }

private:
    void showAround();

    OnDemandLog log_;
    QLabel* file_ = nullptr;
    QSpinBox* number_ = nullptr;
    QListWidget* around_ = nullptr;
    QLabel* taken_label_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    std::size_t first_ = 0; // record of the first row
    std::optional<std::size_t> taken_;
};

} // namespace spectr
