/*
 * A check window: a RecordSourcePicker chooses the records, a RecordCollector gathers them, and
 * collected() passes the result to showVerdict. showVerdict loads the chosen baseline, runs
 * diag::verify with options_, and fills the verdict label, summary and table. The combo's item
 * data encodes the choice: "*" for the meter's own baseline by ID and serial, a path for that
 * file, and empty for none. The PDF and JSON saves take the verdict, the collector's result and a
 * report identity that hashes the log when the report is saved. ShowVerifyWindow keeps one such
 * window open at a time. The prompt functions here are the ones the baseline dialogs call.
 */
#include "app/diagnosis/VerifyWindow.h"

#include "app/analysis/PlotAnalysis.h"
#include "app/core/Cp1251.h"
#include "app/diagnosis/BaselineDialogs.h"
#include "app/diagnosis/RecordCollector.h"
#include "app/session/Session.h"
#include "app/surface/PlotSurface.h"
#include "diagnosis/qt/DiagnosisJson.h"
#include "diagnosis/qt/IndicatorChart.h"
#include "diagnosis/qt/ReportPdf.h"
#include "diagnosis/qt/ReportText.h"
#include "record/OleDate.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#ifndef SPECTR_VERSION
// Used when the build defines no version; it goes into every saved report's identity.
#define SPECTR_VERSION "0"
#endif

namespace spectr {

// Stored as a std::function so other code can assign a different prompt; the default is a Yes/No
// message box that counts only Yes as consent.
std::function<bool(QWidget*, const QString&, const QString&)> DiagnosisConfirm =
    [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
    };

// nullopt only when the dialog is cancelled; confirming an empty field gives an empty string.
std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)> DiagnosisAskText =
    [](QWidget* parent, const QString& title, const QString& label, const QString& text) -> std::optional<QString> {
    bool ok = false;
    const QString v = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return v;
};

std::function<void(QWidget*, const QString&, const QString&)> DiagnosisMessage =
    [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::information(parent, title, text); };

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }

// QPointer turns null when the window is deleted on close, so ShowVerifyWindow then builds a new
// one.
QPointer<VerifyWindow> Current;

const QColor kPass(0, 120, 40);
const QColor kFail(190, 0, 0);

} // namespace

Language WindowLanguage() { return report::TranslatedLanguage(); }

VerifyWindow::VerifyWindow(Session& session, PlotSurface& surface, platform::TimerService& timers)
    : QWidget(&surface.widget(), Qt::Window), session_(session), surface_(surface), timers_(timers) {
    setObjectName(QStringLiteral("VerifyWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Проверка прибора — ") + surface_.widget().windowTitle());
    collector_ = new RecordCollector(session_, timers_, this);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(6, 6, 6, 6);
    top->setSpacing(4);
    picker_ = new RecordSourcePicker(session_, this);
    top->addWidget(picker_);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Эталон:"), this));
    baselineBox_ = new QComboBox(this);
    baselineBox_->setObjectName(QStringLiteral("baselineChoice"));
    // Keeps long baseline file names from widening the window; the combo shows about ten
    // characters at least.
    baselineBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    baselineBox_->setMinimumContentsLength(10);
    row->addWidget(baselineBox_, 1);
    checkButton_ = new QPushButton(tr("Проверить"), this);
    checkButton_->setObjectName(QStringLiteral("checkButton"));
    checkButton_->setDefault(true);
    cancelButton_ = new QPushButton(tr("Отмена"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(checkButton_);
    row->addWidget(cancelButton_);
    top->addLayout(row);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("checkProgress"));
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    // The progress bar sits in the picker's live row, as in the remember dialog.
    picker_->addToLiveRow(progress_);

    verdictLabel_ = new QLabel(tr("Выберите записи и нажмите «Проверить»."), this);
    verdictLabel_->setObjectName(QStringLiteral("verdict"));
    verdictLabel_->setWordWrap(true);
    QFont bold = verdictLabel_->font();
    bold.setBold(true);
    verdictLabel_->setFont(bold);
    top->addWidget(verdictLabel_);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(summary_);

    table_ = new QTableWidget(0, 5, this);
    table_->setObjectName(QStringLiteral("checks"));
    table_->setHorizontalHeaderLabels({tr("Показатель"), tr("Значение"), tr("Не ниже"), tr("Не выше"), tr("Итог")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < 5; ++c)
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_->setMinimumHeight(60);
    top->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    pdfButton_ = new QPushButton(tr("PDF..."), this);
    pdfButton_->setObjectName(QStringLiteral("savePdf"));
    pdfButton_->setToolTip(tr("Сохранить отчёт о проверке в PDF"));
    jsonButton_ = new QPushButton(tr("JSON..."), this);
    jsonButton_->setObjectName(QStringLiteral("saveJson"));
    jsonButton_->setToolTip(tr("Сохранить отчёт о проверке в JSON"));
    auto* remember = new QPushButton(tr("Запомнить эталон..."), this);
    remember->setObjectName(QStringLiteral("rememberBaseline"));
    remember->setToolTip(tr("Запомнить как эталон: записи исправного прибора"));
    auto* manage = new QPushButton(tr("Эталоны..."), this);
    manage->setObjectName(QStringLiteral("manageBaselines"));
    buttons->addWidget(pdfButton_);
    buttons->addWidget(jsonButton_);
    buttons->addStretch(1);
    buttons->addWidget(remember);
    buttons->addWidget(manage);
    top->addLayout(buttons);

    connect(checkButton_, &QPushButton::clicked, this, [this] { check(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { collector_->cancel(); });
    connect(collector_, &RecordCollector::progressed, progress_, &QProgressBar::setValue);
    connect(collector_, &RecordCollector::finished, this, &VerifyWindow::collected);
    // Choosing another baseline re-judges the records already collected without reading them
    // again, but only when there is a result with records and no run is going.
    connect(baselineBox_, &QComboBox::activated, this, [this] {
        if (collector_->result().records > 0 && !collector_->running())
            showVerdict();
    });
    // The file dialog's path gets the format's suffix when the name has none; any error message
    // returned by the save is shown to the user.
    auto save = [this](const QString& title, const QString& filter, const char* suffix, bool pdf) {
        QString path = AnalysisFileDialog(this, title, filter, true);
        if (path.isEmpty())
            return;
        if (QFileInfo(path).suffix().isEmpty())
            path += QLatin1String(suffix);
        if (const auto error = pdf ? savePdf(path) : saveJson(path))
            DiagnosisMessage(this, title, *error);
    };
    connect(pdfButton_, &QPushButton::clicked, this,
            [save] { save(tr("Сохранить отчёт"), tr("PDF (*.pdf)"), ".pdf", true); });
    connect(jsonButton_, &QPushButton::clicked, this,
            [save] { save(tr("Сохранить отчёт"), tr("JSON (*.json)"), ".json", false); });
    // The dialog starts on the same source kind as this window; when it stores a baseline, the
    // list here is reloaded so the new file can be chosen.
    connect(remember, &QPushButton::clicked, this, [this] {
        auto* d = new RememberBaselineDialog(session_, timers_, this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->source().setLive(picker_->live());
        connect(d, &RememberBaselineDialog::stored, this, [this] { refreshBaselines(); });
        d->show();
    });
    // Renames and removals in the list dialog reload the baseline choice here.
    connect(manage, &QPushButton::clicked, this, [this] {
        auto* d = new BaselineListDialog(this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &BaselineListDialog::changed, this, [this] { refreshBaselines(); });
        d->show();
    });
    refreshBaselines();
    // No verdict exists yet, so this leaves PDF and JSON disabled.
    setRunning(false);
    resize(640, 560);
}

VerifyWindow::~VerifyWindow() = default;

void VerifyWindow::showEvent(QShowEvent* e) {
    // The log span is read again on each show, so a log opened since then is offered; this is
    // skipped during a run, while the picker is locked.
    if (!collector_->running())
        picker_->refresh();
    QWidget::showEvent(e);
}

void VerifyWindow::refreshBaselines() {
    // The meter's own baseline by default; the choice made stays while its file does.
    const bool first = baselineBox_->count() == 0;
    const QString chosen = baselineBox_->currentData().toString();
    baselineBox_->clear();
    baselineBox_->addItem(tr("этого прибора (по ID и номеру)"), QStringLiteral("*"));
    // Only readable baselines are offered; the data is the full path, while the text is the file
    // name that chooseBaseline looks up.
    for (const report::StoredBaseline& s : report::ListBaselines(report::BaselineFolder()))
        if (s.baseline)
            baselineBox_->addItem(U(s.file), U(report::BaselineFolder() + "/" + s.file));
    baselineBox_->addItem(tr("нет (только абсолютные пределы)"), QString());
    const int i = first ? 0 : baselineBox_->findData(chosen);
    baselineBox_->setCurrentIndex(i >= 0 ? i : 0);
}

// An empty argument picks the last item, which means no baseline; an unknown name falls back to
// the meter's own.
void VerifyWindow::chooseBaseline(const QString& fileOrEmpty) {
    if (fileOrEmpty.isEmpty()) {
        baselineBox_->setCurrentIndex(baselineBox_->count() - 1);
        return;
    }
    const int i = baselineBox_->findText(fileOrEmpty);
    baselineBox_->setCurrentIndex(i >= 0 ? i : 0);
}

void VerifyWindow::setRunning(bool running) {
    checkButton_->setEnabled(!running);
    cancelButton_->setEnabled(running);
    picker_->setEnabled(!running);
    // Reports can be saved only when a verdict exists and no run is changing it.
    pdfButton_->setEnabled(!running && verdict_.has_value());
    jsonButton_->setEnabled(!running && verdict_.has_value());
}

void VerifyWindow::check() {
    QString error;
    const auto source = picker_->source(error);
    if (!source) {
        DiagnosisMessage(this, tr("Проверка прибора"), error);
        return;
    }
    // The previous verdict is dropped first, so a failed or cancelled run leaves nothing to save.
    verdict_.reset();
    baseline_.reset();
    table_->setRowCount(0);
    summary_->clear();
    verdictLabel_->setStyleSheet(QString());
    verdictLabel_->setText(source->live ? tr("Идёт сбор записей прибора...") : tr("Чтение журнала..."));
    setRunning(true);
    collector_->start(*source);
}

void VerifyWindow::collected(bool ok) {
    if (!ok) {
        verdictLabel_->setText(collector_->error().isEmpty() ? tr("Проверка отменена.")
                                                             : tr("Журнал не читается: ") + collector_->error());
        setRunning(false);
        return;
    }
    // The verdict is shown before setRunning so that the PDF and JSON buttons see verdict_.
    showVerdict();
    setRunning(false);
    emit checkFinished();
}

void VerifyWindow::showVerdict() {
    const diag::WindowResult& w = collector_->result();
    const Language lang = WindowLanguage();
    // The baseline, as vy2 verify takes it: the chosen file, or the one kept for this meter.
    baseline_.reset();
    baselinePath_.clear();
    baselineNote_.clear();
    const QString choice = baselineBox_->currentData().toString();
    std::string error;
    // The own baseline is looked up from the collected device ID and serial. If that file is
    // missing, the check runs against the absolute limits only, and the note says so.
    if (choice == QLatin1String("*")) {
        const std::string own = report::BaselinePathFor(w.deviceId, w.serial);
        std::error_code ec;
        if (std::filesystem::is_regular_file(own, ec)) {
            baseline_ = report::ReadBaselineFile(own, error);
            baselinePath_ = own;
        } else {
            baselineNote_ = tr("Эталона этого прибора нет (%1): только абсолютные пределы.")
                                .arg(QFileInfo(U(own)).fileName());
        }
    } else if (!choice.isEmpty()) {
        baseline_ = report::ReadBaselineFile(choice.toStdString(), error);
        baselinePath_ = choice.toStdString();
    }
    // A read failure clears the path and replaces any note, so the summary shows no baseline file
    // name.
    if (!error.empty()) {
        baselinePath_.clear();
        baselineNote_ = tr("Эталон не читается (%1): только абсолютные пределы.").arg(U(error));
    }
    // A baseline picked by file may come from another meter; the warning then overrides the note,
    // but the check still uses that baseline.
    if (baseline_ && (baseline_->deviceId != w.deviceId || baseline_->serial != w.serial))
        baselineNote_ = tr("Внимание: эталон снят с другого прибора (%1, № %2).")
                            .arg(U(Cp1251ToUtf8(baseline_->deviceId)),
                                 baseline_->serial ? QString::number(*baseline_->serial) : QStringLiteral("?"));

    verdict_ = diag::verify(w, baseline(), options_);
    const diag::Verdict& v = *verdict_;
    verdictLabel_->setText(report::VerdictHeadline(lang, v) + QLatin1Char('\n') + report::VerdictWhy(lang, v));
    // The headline and reason are coloured by the overall pass.
    verdictLabel_->setStyleSheet(QStringLiteral("color: %1").arg((v.pass ? kPass : kFail).name()));

    QStringList lines;
    lines << tr("Записей: %1 (спектров %2, блоков параметров %3), %4 — %5")
                 .arg(w.records).arg(w.spectra).arg(w.params)
                 .arg(SecondsTimeText(w.firstTime), SecondsTimeText(w.lastTime));
    lines << tr("Прибор: %1, заводской № %2; эталон: %3")
                 .arg(w.deviceId.empty() ? QStringLiteral("?") : U(Cp1251ToUtf8(w.deviceId)),
                      w.serial ? QString::number(*w.serial) : QStringLiteral("?"),
                      baseline_ ? QFileInfo(U(baselinePath_)).fileName() : tr("нет"));
    if (!baselineNote_.isEmpty())
        lines << baselineNote_;
    summary_->setText(lines.join(QLatin1Char('\n')));

    // The table: the judged indicators, the envelope, then those only reported.
    table_->setRowCount(0);
    const QString none = QStringLiteral("—");
    auto addRow = [&](const QString& name, const QString& value, const QString& low, const QString& high,
                      const QString& result, const QColor& colour) {
        const int r = table_->rowCount();
        table_->insertRow(r);
        const QString cells[] = {name, value, low, high, result};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]); // a narrow window elides the names
            item->setTextAlignment((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
            if (c == 4)
                item->setForeground(colour);
            table_->setItem(r, c, item);
        }
    };
    // "title, unit", or the title alone when the indicator has no unit.
    auto titled = [&](diag::Indicator i) {
        const QString unit = report::IndicatorUnit(lang, i);
        return unit.isEmpty() ? report::IndicatorTitle(lang, i) : report::IndicatorTitle(lang, i) + QStringLiteral(", ") + unit;
    };
    // A failed check shows the NE107 letter of the category it falls into.
    for (const diag::Check& ch : v.checks)
        addRow(titled(ch.indicator), report::Figure(lang, ch.value), ch.low ? report::Figure(lang, *ch.low) : none,
               ch.high ? report::Figure(lang, *ch.high) : none,
               ch.pass ? report::Tr(lang, "в норме", "pass")
                       : report::Tr(lang, "ВНЕ ПРЕДЕЛОВ", "FAIL") + QStringLiteral(" (") +
                             QString::fromLatin1(diag::ne107Letter(ch.categoryIfFailed).data()) + QLatin1Char(')'),
               ch.pass ? kPass : kFail);
    // The envelope row appears only when a share was computed; the share and its minimum are shown
    // as percent, for example 0.97 as 97.
    if (v.envelopeShare)
        addRow(report::Tr(lang, "Спектры в огибающей эталона, %", "Spectra within the envelope, %"),
               report::Figure(lang, *v.envelopeShare * 100), report::Figure(lang, options_.envelopeShareMin * 100), none,
               v.envelopePass ? report::Tr(lang, "в норме", "pass") : report::Tr(lang, "ВНЕ ПРЕДЕЛОВ", "FAIL") + QStringLiteral(" (M)"),
               v.envelopePass ? kPass : kFail);
    // Indicators with samples that no check judged are listed last, in grey, with their mean and
    // no limits.
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const auto ind = static_cast<diag::Indicator>(i);
        const bool judged = std::any_of(v.checks.begin(), v.checks.end(), [&](const diag::Check& ch) { return ch.indicator == ind; });
        if (!judged && w[ind].n > 0)
            addRow(titled(ind), report::Figure(lang, w[ind].mean), none, none, report::Tr(lang, "справочно", "reported"),
                   QColor(90, 90, 90));
    }
}

QString VerifyWindow::verdictText() const { return verdictLabel_->text(); }

// Needs a verdict. For a log it hashes the file at the time of saving; live records leave the log
// path and hash empty.
std::optional<report::ReportIdentity> VerifyWindow::reportIdentity(QString& problem) {
    if (!verdict_) {
        problem = tr("Сначала проверьте прибор.");
        return std::nullopt;
    }
    report::ReportIdentity id{{}, {}, baselinePath_, SPECTR_VERSION, report::NowIso()};
    const RecordSource& s = collector_->source();
    if (!s.live) {
        std::string error;
        const auto hash = report::Sha256OfFile(s.log.string(), error);
        if (!hash) {
            problem = tr("Журнал не читается: ") + U(error);
            return std::nullopt;
        }
        id.log = s.log.string();
        id.logSha256 = *hash;
    }
    return id;
}

std::optional<QString> VerifyWindow::saveJson(const QString& path) {
    QString problem;
    const auto id = reportIdentity(problem);
    if (!id)
        return problem;
    const std::string text = report::VerdictToJson(collector_->result(), *verdict_, baseline(), *id);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !f.commit())
        return tr("Не удалось записать %1: %2").arg(path, f.errorString());
    return std::nullopt;
}

std::optional<QString> VerifyWindow::savePdf(const QString& path) {
    QString problem;
    const auto identity = reportIdentity(problem);
    if (!identity)
        return problem;
    const report::ReportIdentity& id = *identity;
    report::ReportContent content;
    // Pointers into the collector's result and verdict_; both live in this window and outlive the
    // WriteReportPdf call.
    content.window = &collector_->result();
    content.verdict = &*verdict_;
    content.baseline = baseline();
    content.toolName = "spectr";
    content.toolVersion = id.toolVersion;
    // A live source has no log file, so the report names the meter instead.
    content.logPath = id.log.empty() ? tr("прибор, записи без журнала").toStdString() : id.log;
    content.logSha256 = id.logSha256;
    content.baselinePath = baselinePath_;
    content.reportId = report::ReportId(id);
    content.created = id.created;
    if (collector_->source().live) {
        // Live records came over the link as it stands.
        content.port = session_.link().Port();
        content.baud = static_cast<int>(session_.link().BaudRate());
    }
    // One trend for each indicator the report draws, built from the kept analysis and the same
    // baseline and options as the verdict.
    for (const diag::Indicator ind : report::ReportTrendIndicators())
        content.trends.push_back(report::MakeTrend(collector_->analysis(), collector_->result(), baseline(), options_, ind));
    std::string error;
    if (!report::WriteReportPdf(content, WindowLanguage(), path.toStdString(), error))
        return tr("Не удалось записать %1: %2").arg(path, U(error));
    return std::nullopt;
}

// When a window already exists it is raised and returned, and the arguments are not used.
VerifyWindow* ShowVerifyWindow(Session& session, PlotSurface& surface, platform::TimerService& timers) {
    if (Current) {
        Current->raise();
        Current->activateWindow();
        return Current;
    }
    Current = new VerifyWindow(session, surface, timers);
    Current->show();
    return Current;
}

VerifyWindow* CurrentVerifyWindow() { return Current; }

} // namespace spectr
