/*
 * Two dialogs built on the diagnosis report functions. RememberBaselineDialog lets a
 * RecordSourcePicker choose records and hands them to a RecordCollector. When the collector
 * reports finished, it turns the window result into a baseline. For a log source it adds the log's
 * hash and absolute path, keeps any earlier baseline of the same meter under a timestamped name,
 * writes the file and emits stored. BaselineListDialog rebuilds a tree of the baseline folder on
 * each refresh, renames or removes the selected file, then refreshes and emits changed so other
 * windows can reload their baseline lists.
 */
#include "app/diagnosis/BaselineDialogs.h"

#include "app/core/Cp1251.h"
#include "app/diagnosis/RecordCollector.h"
#include "app/diagnosis/VerifyWindow.h"
#include "diagnosis/qt/DiagnosisJson.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace spectr {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so text kept in Cp1251, such as device IDs, is
// converted with Cp1251ToUtf8 before it gets here.
QString U(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// ---- RememberBaselineDialog --------------------------------------------------------------------

RememberBaselineDialog::RememberBaselineDialog(Session& session, platform::TimerService& timers, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("RememberBaselineDialog"));
    setWindowTitle(tr("Запомнить как эталон"));
    // Parented to the dialog, so the collector is deleted with it; the collector's destructor
    // stops and joins any log worker.
    collector_ = new RecordCollector(session_, timers, this);
    auto* top = new QVBoxLayout(this);
    auto* note = new QLabel(tr("Эталон — записи исправного прибора, с которыми сравнивается проверка."), this);
    note->setWordWrap(true);
    top->addWidget(note);
    picker_ = new RecordSourcePicker(session_, this);
    top->addWidget(picker_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("baselineProgress"));
    // 0..1000 matches the per mille that RecordCollector::progressed reports, so the signal can
    // drive setValue directly.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    // The bar takes the place of the stretch at the end of the picker's live row.
    picker_->addToLiveRow(progress_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("baselineStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(status_);
    top->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    startButton_ = new QPushButton(tr("Запомнить"), this);
    startButton_->setObjectName(QStringLiteral("startBaseline"));
    startButton_->setDefault(true);
    cancelButton_ = new QPushButton(tr("Отмена"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelBaseline"));
    auto* close = new QPushButton(tr("Закрыть"), this);
    row->addWidget(startButton_);
    row->addWidget(cancelButton_);
    row->addWidget(close);
    top->addLayout(row);
    // Stays disabled until start() succeeds; collected() turns it off again whatever the outcome.
    cancelButton_->setEnabled(false);
    connect(startButton_, &QPushButton::clicked, this, [this] { start(); });
    // For a log this only raises the cancel flag, and collected(false) arrives once the worker
    // stops; for live records the run ends at once.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { collector_->cancel(); });
    // Any run is cancelled before the dialog goes away, so live collection does not go on behind a
    // closed dialog.
    connect(close, &QPushButton::clicked, this, [this] {
        collector_->cancel();
        reject();
    });
    connect(collector_, &RecordCollector::progressed, progress_, &QProgressBar::setValue);
    connect(collector_, &RecordCollector::finished, this, &RememberBaselineDialog::collected);
}

// A source the picker cannot build (no log, unreadable log, empty span) is reported in the status
// line, and nothing starts.
void RememberBaselineDialog::start() {
    QString error;
    const auto source = picker_->source(error);
    if (!source) {
        status_->setText(error);
        return;
    }
    // The picker is locked during the run so the chosen source cannot change under the collector.
    startButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    picker_->setEnabled(false);
    status_->setText(source->live ? tr("Идёт сбор записей прибора...") : tr("Чтение журнала..."));
    collector_->start(*source);
}

// The controls are unlocked first, so every return path below leaves the dialog ready for another
// try.
void RememberBaselineDialog::collected(bool ok) {
    startButton_->setEnabled(true);
    cancelButton_->setEnabled(false);
    picker_->setEnabled(true);
    if (!ok) {
        // The collector leaves error() empty on cancellation and fills it only when the log failed
        // to read, so the two messages can be told apart here.
        status_->setText(collector_->error().isEmpty() ? tr("Отменено: эталон не сохранён.")
                                                       : tr("Журнал не читается: ") + collector_->error());
        return;
    }
    std::string error;
    auto baseline = report::BaselineOfWindow(collector_->result(), error);
    if (!baseline) {
        status_->setText(tr("Эталон не сохранён: ") + U(error));
        return;
    }
    // The source comes from the collector, which copied it at start, not from the picker's current
    // state.
    const RecordSource& source = collector_->source();
    if (!source.live) {
        // As vy2 baseline create keeps it: the log's absolute path and its SHA-256.
        const auto sha = report::Sha256OfFile(source.log.string(), error);
        if (!sha) {
            status_->setText(tr("Журнал не читается: ") + U(error));
            return;
        }
        baseline->sourceSha256 = *sha;
        std::error_code ec;
        // If the absolute path cannot be formed, the path as picked is stored instead.
        const auto absolute = std::filesystem::absolute(source.log, ec);
        baseline->sourceLog = ec ? source.log.string() : absolute.string();
    }
    // The file name depends only on the device ID and serial, so each meter has one default
    // baseline file that a new one would overwrite.
    const std::string path = report::BaselinePathFor(baseline->deviceId, baseline->serial);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        // The meter's baseline is replaced only when asked, and the old one is kept under
        // another name.
        const QString file = QFileInfo(U(path)).fileName();
        // completeBaseName drops only the last suffix: for example, name.json is kept as
        // name-yyyyMMdd-HHmmss.json, using the local time now.
        const QString kept = QFileInfo(U(path)).completeBaseName() + QLatin1Char('-') +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                             QStringLiteral(".json");
        // DiagnosisConfirm is the replaceable Yes/No prompt defined with VerifyWindow; saying no
        // leaves both files as they were.
        if (!DiagnosisConfirm(this, windowTitle(),
                              tr("Эталон этого прибора уже есть (%1). Заменить его? Прежний сохранится как %2.")
                                  .arg(file, kept))) {
            status_->setText(tr("Эталон не сохранён: прежний оставлен."));
            return;
        }
        // The rename works on bare file names inside BaselineFolder(). If it fails, nothing is
        // written and the old baseline stays in place.
        if (!report::RenameBaseline(report::BaselineFolder(), file.toStdString(), kept.toStdString(), error)) {
            status_->setText(tr("Эталон не сохранён: ") + U(error));
            return;
        }
    }
    if (!report::WriteNewBaselineFile(path, *baseline, error)) {
        status_->setText(tr("Эталон не сохранён: ") + U(error));
        return;
    }
    // Set only after a successful write, so storedPath() keeps the last success after later
    // failures.
    stored_ = U(path);
    status_->setText(tr("Эталон сохранён: %1 (%2 записей).").arg(stored_).arg(baseline->records));
    emit stored(stored_);
}

// ---- BaselineListDialog ------------------------------------------------------------------------

BaselineListDialog::BaselineListDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("BaselineListDialog"));
    setWindowTitle(tr("Эталоны"));
    auto* top = new QVBoxLayout(this);
    folder_ = new QLabel(this);
    folder_->setWordWrap(true);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(folder_);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("baselines"));
    list_->setRootIsDecorated(false);
    // Six columns; column 5 shows only the source log's file name, and its tooltip (set below)
    // carries the full path.
    list_->setHeaderLabels({tr("Файл"), tr("Прибор"), tr("Зав. №"), tr("Записей"), tr("Создан"), tr("Источник")});
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    top->addWidget(list_, 1);
    auto* row = new QHBoxLayout;
    renameButton_ = new QPushButton(tr("Переименовать..."), this);
    renameButton_->setObjectName(QStringLiteral("renameBaseline"));
    removeButton_ = new QPushButton(tr("Удалить"), this);
    removeButton_->setObjectName(QStringLiteral("removeBaseline"));
    auto* close = new QPushButton(tr("Закрыть"), this);
    row->addWidget(renameButton_);
    row->addWidget(removeButton_);
    row->addStretch(1);
    row->addWidget(close);
    top->addLayout(row);
    connect(renameButton_, &QPushButton::clicked, this, [this] { renameSelected(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Rename and remove make sense only for a selected row, so both follow the selection.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        renameButton_->setEnabled(!selectedFile().isEmpty());
        removeButton_->setEnabled(!selectedFile().isEmpty());
    });
    // Filled before the first show; with nothing selected yet, both buttons start disabled.
    refresh();
    resize(560, 300);
}

// The selected file name is read before clear() and restored afterwards, matching column 0, so the
// choice survives a refresh when that file still exists.
void BaselineListDialog::refresh() {
    const QString selected = selectedFile();
    const std::string folder = report::BaselineFolder();
    folder_->setText(tr("Папка эталонов: %1").arg(U(folder)));
    list_->clear();
    for (const report::StoredBaseline& s : report::ListBaselines(folder)) {
        QStringList cells{U(s.file)};
        // Files that fail to parse are still listed, with the error in the second column, so they
        // can be renamed or removed.
        if (s.baseline) {
            const diag::Baseline& b = *s.baseline;
            // A missing serial shows as "?", the 'T' of the created timestamp becomes a space, and
            // an empty sourceLog marks a baseline taken from the meter live.
            cells << U(Cp1251ToUtf8(b.deviceId)) << (b.serial ? QString::number(*b.serial) : QStringLiteral("?"))
                  << QString::number(b.records) << U(b.created).replace(QLatin1Char('T'), QLatin1Char(' '))
                  << (b.sourceLog.empty() ? tr("прибор") : QFileInfo(U(b.sourceLog)).fileName());
        } else {
            cells << tr("не читается: ") + U(s.error);
        }
        auto* item = new QTreeWidgetItem(list_, cells);
        item->setToolTip(5, s.baseline ? U(s.baseline->sourceLog) : QString());
        if (cells.first() == selected)
            list_->setCurrentItem(item);
    }
    // After clear() the current item may be gone, so the buttons are re-evaluated even when no row
    // was reselected.
    renameButton_->setEnabled(!selectedFile().isEmpty());
    removeButton_->setEnabled(!selectedFile().isEmpty());
}

// A row counts only when it is both current and selected; a current row whose selection was
// cleared gives an empty name.
QString BaselineListDialog::selectedFile() const {
    const QTreeWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? item->text(0) : QString();
}

// The prompt starts from the name without its last suffix. A cancelled prompt or a blank name
// returns false without touching any file.
bool BaselineListDialog::renameSelected() {
    const QString file = selectedFile();
    if (file.isEmpty())
        return false;
    const auto name = DiagnosisAskText(this, tr("Переименовать эталон"),
                                       tr("Новое имя (эталон прибора по умолчанию — ID-номер.json):"),
                                       QFileInfo(file).completeBaseName());
    if (!name || name->trimmed().isEmpty())
        return false;
    std::string error;
    // RenameBaseline returns the name it actually used. The row is reselected by that name below,
    // not by the text typed.
    const auto renamed = report::RenameBaseline(report::BaselineFolder(), file.toStdString(), name->trimmed().toStdString(), error);
    if (!renamed) {
        DiagnosisMessage(this, tr("Переименовать эталон"), U(error));
        return false;
    }
    refresh();
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->text(0) == U(*renamed))
            list_->setCurrentItem(list_->topLevelItem(i));
    // Emitted only on success, so listeners reload their baseline choice only when the folder
    // changed.
    emit changed();
    return true;
}

// Asks first; declining or a failed removal returns false and leaves the list as it was.
bool BaselineListDialog::removeSelected() {
    const QString file = selectedFile();
    if (file.isEmpty())
        return false;
    if (!DiagnosisConfirm(this, tr("Удалить эталон"), tr("Удалить эталон %1?").arg(file)))
        return false;
    std::string error;
    if (!report::RemoveBaseline(report::BaselineFolder(), file.toStdString(), error)) {
        DiagnosisMessage(this, tr("Удалить эталон"), U(error));
        return false;
    }
    refresh();
    emit changed();
    return true;
}

} // namespace spectr
