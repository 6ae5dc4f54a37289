/*
 * Lets the user pick a log record by number and shows which spectrum record that number resolves
 * to. The constructor opens the log once. Each spin-box change rebuilds the list of neighbouring
 * rows and re-resolves the record through ReferenceRecordFor, and clicking a row feeds its number
 * back into the spin box so the same rebuild runs. Ok and double-click acceptance depend on a
 * resolved record existing.
 */
#include "app/analysis/RecordPicker.h"

#include "app/OpenDialog.h"
#include "app/analysis/PlotAnalysis.h"
#include "logfiles/NearestSpectrum.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace spectr {

std::optional<std::size_t> ReferenceRecordFor(OnDemandLog& log, std::size_t index) {
    const std::size_t count = log.size();
    // A record that cannot be read counts as not a spectrum, so the search passes over it rather
    // than stopping.
    const auto isSpectrum = [&log](std::uint64_t i) {
        const std::optional<TMeasureRecord> r = log.record(static_cast<std::size_t>(i));
        return r && r->Kind == kKindSpectrum;
    };
    // The search stays within the log's count and within kReferenceSearch records of index; the
    // 64-bit position found is narrowed back to size_t.
    const auto nearest = NearestSpectrum(index, count, isSpectrum, kReferenceSearch);
    if (!nearest)
        return std::nullopt;
    return static_cast<std::size_t>(*nearest);
}

QString RecordRowText(std::size_t index, const std::optional<TMeasureRecord>& r) {
    const QString number = QString::number(index);
    if (!r)
        return QCoreApplication::translate("spectr", "%1 · не читается").arg(number);
    QString kind;
    if (r->Kind == kKindSpectrum)
        kind = QCoreApplication::translate("spectr", "спектр");
    else if (r->Kind == kKindParams)
        kind = QCoreApplication::translate("spectr", "параметры");
    else
        kind = QCoreApplication::translate("spectr", "тип %1").arg(r->Kind);
    return QStringLiteral("%1 · %2 · %3").arg(number, SecondsTimeText(r->Time), kind);
}

std::function<std::optional<std::size_t>(QWidget*, const QString&, const QString&)> AnalysisPickRecord =
    [](QWidget* parent, const QString& title, const QString& path) -> std::optional<std::size_t> {
    RecordPicker picker(path, title, parent);
    // A log with no records skips the dialog. The result is the number in the spin box, not the
    // spectrum record it resolves to, so the caller must resolve it again.
    if (!picker.isOpen() || picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.index();
};

RecordPicker::RecordPicker(const QString& path, const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    log_.Open(ToPath(path));
    auto* column = new QVBoxLayout(this);
    file_ = new QLabel(QCoreApplication::translate("spectr", "%1: записей %2")
                           .arg(QFileInfo(path).fileName(), QString::number(log_.size())),
                       this);
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(file_);
    auto* numberLabel = new QLabel(QCoreApplication::translate("spectr", "Номер записи (от 0):"), this);
    column->addWidget(numberLabel);
    number_ = new QSpinBox(this);
    // The range ends at the last record, capped at INT_MAX for the spin box. An empty log gives 0
    // to 0, and showAround then disables Ok.
    number_->setRange(0, static_cast<int>(std::min<std::size_t>(log_.empty() ? 0 : log_.size() - 1, INT_MAX)));
    numberLabel->setBuddy(number_);
    column->addWidget(number_);
    around_ = new QListWidget(this);
    around_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Room for every row: the list never scrolls, the number does.
    around_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Height for 2 * kAround + 1 = 11 text rows plus 8 pixels of frame, so the whole window of
    // rows fits.
    around_->setMinimumHeight(around_->fontMetrics().height() * (2 * kAround + 1) + 8);
    around_->setMinimumWidth(around_->fontMetrics().horizontalAdvance(QStringLiteral("0000000 · 00.00.0000 00:00:00 · параметры")) + 16);
    column->addWidget(around_, 1);
    taken_label_ = new QLabel(this);
    taken_label_->setWordWrap(true);
    column->addWidget(taken_label_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    column->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(number_, &QSpinBox::valueChanged, this, [this] { showAround(); });
    connect(around_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The clicked row becomes a record number through first_. Setting it fires valueChanged,
        // which rebuilds the list centred on that record.
        setIndex(first_ + static_cast<std::size_t>(around_->row(item)));
    });
    connect(around_, &QListWidget::itemDoubleClicked, this, [this] {
        // Accepts only when a spectrum record was found, matching the Ok button's enabled state.
        if (taken_)
            accept();
    });
    // Builds the first list for record 0, since the spin box emits no change for its starting
    // value.
    showAround();
}

RecordPicker::~RecordPicker() = default;

void RecordPicker::setIndex(std::size_t index) {
    // QSpinBox also clamps to its range, so an index past the log's end selects the last record.
    number_->setValue(static_cast<int>(std::min<std::size_t>(index, INT_MAX)));
}

std::size_t RecordPicker::index() const { return static_cast<std::size_t>(number_->value()); }

QStringList RecordPicker::rows() const {
    QStringList out;
    for (int i = 0; i < around_->count(); ++i)
        out << around_->item(i)->text();
    return out;
}

int RecordPicker::chosenRow() const { return around_->currentRow(); }

QString RecordPicker::takenText() const { return taken_label_->text(); }

// The rows around the chosen record (fewer at the ends of the log), and what it stands for.
void RecordPicker::showAround() {
    const std::size_t index = this->index();
    const QSignalBlocker quiet(around_);
    around_->clear();
    taken_.reset();
    if (log_.empty()) {
        taken_label_->setText(QString());
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    // Up to kAround rows either side, clipped at both ends. In a 14-record log, index 12 gives
    // first_ 7 and last 13, seven rows with the chosen one at row 5; index 3 gives first_ 0.
    first_ = index > static_cast<std::size_t>(kAround) ? index - kAround : 0;
    const std::size_t last = std::min(log_.size() - 1, index + kAround);
    for (std::size_t i = first_; i <= last; ++i)
        around_->addItem(RecordRowText(i, log_.record(i)));
    around_->setCurrentRow(static_cast<int>(index - first_));
    // Three label outcomes: no spectrum in reach, the chosen record is itself one, or another
    // record is taken and shown as a full row.
    taken_ = ReferenceRecordFor(log_, index);
    if (!taken_)
        taken_label_->setText(QCoreApplication::translate("spectr", "Рядом с записью %1 нет записи спектра.").arg(index));
    else if (*taken_ == index)
        taken_label_->setText(QCoreApplication::translate("spectr", "Будет взята эта запись спектра."));
    else
        taken_label_->setText(QCoreApplication::translate("spectr", "Запись %1 — не спектр: будет взята ближайшая запись спектра, %2.")
                                  .arg(QString::number(index), RecordRowText(*taken_, log_.record(*taken_))));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(taken_.has_value());
}

} // namespace spectr
