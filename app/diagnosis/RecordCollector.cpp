/*
 * Gathers the records for a check or a baseline into a fresh diag::WindowAnalysis, one run at a
 * time. For a log, a worker thread runs report::FeedLogRange over records [first, end). The worker
 * shares only atomics (cancel_, done_, workerDone_) and two fields written before workerDone_. A
 * 100 ms GUI-thread poller reports progress and, once the worker is done, joins it and finishes.
 * For live records no thread runs: the session's recordShown and exchangeFinished signals feed
 * frames and link counts, and a platform timer ends the run when the minutes pass.
 * RecordSourcePicker turns the window's controls into a RecordSource, mapping typed times to
 * record indices.
 */
#include "app/diagnosis/RecordCollector.h"

#include "app/overview/OverviewScan.h"
#include "app/session/Session.h"
#include "diagnosis/qt/LogCheck.h"
#include "logfiles/LogStream.h"
#include "platform/Timer.h"
#include "record/OleDate.h"

#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

namespace spectr {

namespace {

// Live runs have no worker to wait for, so a half-second tick is enough for progress and for
// noticing the end of the minutes.
constexpr int kLiveTickMs = 500;


// Returns an invalid QDateTime when the OLE date cannot be converted; any fraction of a second is
// dropped.
QDateTime DateTimeOf(double ole) {
    const auto c = OleDateToCivil(ole);
    if (!c)
        return {};
    return QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second));
}

// Whole seconds only, the counterpart of DateTimeOf: the milliseconds are passed as 0.
double OleOf(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    return CivilToOleDate({d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second(), 0});
}

} // namespace

// ---- RecordCollector ---------------------------------------------------------------------------

RecordCollector::RecordCollector(Session& session, platform::TimerService& timers, QObject* parent)
    : QObject(parent), session_(session) {
    // The poller lives on the GUI thread, so finish() and every signal are emitted there and the
    // worker never touches Qt objects.
    poller_ = new QTimer(this);
    poller_->setInterval(100);
    connect(poller_, &QTimer::timeout, this, [this] { poll(); });
    liveTimer_ = timers.createTimer();
    liveTimer_->setInterval(kLiveTickMs);
    liveTimer_->setEnabled(false);
    liveTimer_->setOnTimer([this] { poll(); });
    // These stay connected for the collector's life; the slots ignore everything unless a live run
    // is going.
    connect(&session_, &Session::recordShown, this, &RecordCollector::seeRecord);
    connect(&session_, &Session::exchangeFinished, this, &RecordCollector::seeExchange);
}

RecordCollector::~RecordCollector() {
    // FeedLogRange watches this flag, so the worker can stop early instead of reading to the end;
    // a std::thread that is still joinable when destroyed would terminate the program.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

void RecordCollector::start(const RecordSource& source) {
    // A previous run is stopped and its worker joined before analysis_ is replaced, because that
    // worker holds a raw pointer to the old analysis.
    cancel();
    if (worker_.joinable())
        worker_.join();
    source_ = source;
    analysis_ = std::make_unique<diag::WindowAnalysis>();
    // Spectra are kept so the result can be checked against a baseline's envelope and trends drawn
    // later.
    analysis_->keepSpectra(true);
    result_ = {};
    error_.clear();
    running_ = true;
    done_ = 0;
    cancel_ = false;
    if (source.live) {
        // Link counts and the start time are reset only for live runs; a log run never uses them.
        counts_ = {};
        liveStartMs_ = session_.nowMs();
        liveTimer_->setEnabled(true);
        emit progressed(0);
        return;
    }
    workerDone_ = false;
    // Space for every record in the span; for example, first 100 and end 1100 reserve 1000.
    analysis_->reserve(static_cast<std::size_t>(source.end - source.first));
    // The worker gets its own copies of the path and range, and touches the collector only through
    // the atomics and the two result fields.
    worker_ = std::thread([this, path = source.log, first = source.first, end = source.end,
                           analysis = analysis_.get()] {
        LogStream log;
        bool ok = log.Open(path);
        if (ok)
            ok = report::FeedLogRange(*analysis, log, first, end, &cancel_, &done_);
        workerOk_ = ok;
        // A cancelled or successful run leaves the message empty, which is how error() tells
        // cancellation from a read failure.
        workerError_ = ok || cancel_ ? std::string() : log.message();
        // Stored last: an atomic store orders the earlier writes of workerOk_ and workerError_
        // before it, so poll() sees them once it reads true.
        workerDone_ = true;
    });
    poller_->start();
    emit progressed(0);
}

// For a log, only the flag is set, and the poller ends the run with ok false when the worker
// returns. For live records there is nothing to wait for, so the run finishes now.
void RecordCollector::cancel() {
    if (!running_)
        return;
    cancel_ = true;
    if (source_.live)
        finish(false);
}

// Joins first, so the following poll finds workerDone_ set and emits finished before returning.
void RecordCollector::waitForLog() {
    if (worker_.joinable())
        worker_.join();
    if (running_ && !source_.live)
        poll();
}

// Live: elapsed time over the minutes, for example 90 s of 5 minutes gives 90000*1000/300000 =
// 300. Log: done_ per mille of end, with end 0 treated as 1 to avoid division by zero; both are
// capped at 1000.
int RecordCollector::progress() const {
    if (!running_)
        return 1000;
    if (source_.live) {
        const std::int64_t total = std::max(1, source_.minutes) * 60000LL;
        return static_cast<int>(std::clamp<std::int64_t>((session_.nowMs() - liveStartMs_) * 1000 / total, 0, 1000));
    }
    const std::uint64_t total = std::max<std::uint64_t>(source_.end, 1);
    return static_cast<int>(std::min<std::uint64_t>(done_ * 1000 / total, 1000));
}

void RecordCollector::poll() {
    if (!running_)
        return;
    emit progressed(progress());
    if (source_.live) {
        // A live run ends by itself, successfully, when the minutes pass; a value below 1 counts
        // as one minute.
        if (session_.nowMs() - liveStartMs_ >= std::max(1, source_.minutes) * 60000LL)
            finish(true);
        return;
    }
    if (!workerDone_)
        return;
    // The worker has already set workerDone_, so this join returns promptly.
    if (worker_.joinable())
        worker_.join();
    // A read failure is reported only when it was not caused by cancellation.
    if (!workerOk_ && !cancel_)
        error_ = QString::fromStdString(workerError_);
    finish(workerOk_ && !cancel_);
}

void RecordCollector::finish(bool ok) {
    // Cleared first, so later ticks, records, exchanges and cancel() calls do nothing until the
    // next start().
    running_ = false;
    poller_->stop();
    liveTimer_->setEnabled(false);
    if (ok) {
        // Link counts apply only to live runs that saw at least one exchange; a log run never
        // calls setLinkCounts.
        if (source_.live && counts_.requests > 0)
            analysis_->setLinkCounts(counts_);
        // On failure result_ keeps the empty value set in start().
        result_ = analysis_->finishTakingSpectra();
    }
    emit finished(ok);
}

void RecordCollector::seeRecord(const TMeasureRecord& record, bool live) {
    // Records the session shows from a log, or outside a live run, are ignored; only spectrum and
    // parameter kinds feed the analysis.
    if (!running_ || !source_.live || !live)
        return;
    // The session shows each live reply once: a spectrum as it comes, a parameter block decoded.
    if (record.Kind == kKindSpectrum)
        analysis_->addSpectrumFrame(record.Time, record.ValidData(), record.DeviceIdBytes());
    else if (record.Kind == kKindParams)
        analysis_->addParamFrame(record.Time, record.ValidData(), record.DeviceIdBytes());
}

void RecordCollector::seeExchange(const Exchange& e) {
    if (!running_ || !source_.live)
        return;
    using agentlink::ExchangeOutcome;
    // Every exchange counts as a request; only the three failure outcomes below have their own
    // counters.
    ++counts_.requests;
    switch (e.outcome) {
    case ExchangeOutcome::NoAnswer: ++counts_.noAnswer; break;
    case ExchangeOutcome::WrongCrc: ++counts_.badCrc; break;
    case ExchangeOutcome::Exception: ++counts_.exception; break;
    default: break;
    }
}

// ---- RecordSourcePicker ------------------------------------------------------------------------

RecordSourcePicker::RecordSourcePicker(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    logButton_ = new QRadioButton(tr("Открытый журнал"), this);
    logButton_->setObjectName(QStringLiteral("sourceLog"));
    liveButton_ = new QRadioButton(tr("Прибор, минут:"), this);
    liveButton_->setObjectName(QStringLiteral("sourceLive"));
    logName_ = new QLabel(this);
    logName_->setObjectName(QStringLiteral("sourceLogName"));
    logName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    from_ = new QDateTimeEdit(this);
    from_->setObjectName(QStringLiteral("sourceFrom"));
    to_ = new QDateTimeEdit(this);
    to_->setObjectName(QStringLiteral("sourceTo"));
    for (QDateTimeEdit* e : {from_, to_})
        e->setDisplayFormat(QCoreApplication::translate("spectr", "dd.MM.yyyy") + QStringLiteral(" HH:mm:ss"));
    minutes_ = new QSpinBox(this);
    minutes_->setObjectName(QStringLiteral("sourceMinutes"));
    // One minute to one day; 5 by default.
    minutes_->setRange(1, 24 * 60);
    minutes_->setValue(5);
    // Three short rows, so that the window that holds it fits a small screen.
    grid->setVerticalSpacing(2);
    grid->addWidget(logButton_, 0, 0);
    grid->addWidget(logName_, 0, 1);
    auto* span = new QHBoxLayout;
    span->setContentsMargins(20, 0, 0, 0);
    span->addWidget(new QLabel(tr("с"), this));
    span->addWidget(from_);
    span->addWidget(new QLabel(tr("по"), this));
    span->addWidget(to_);
    span->addStretch(1);
    grid->addLayout(span, 1, 0, 1, 2);
    auto* live = new QHBoxLayout;
    liveRow_ = live;
    live->addWidget(liveButton_);
    live->addWidget(minutes_);
    live->addStretch(1);
    grid->addLayout(live, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // Each source's own controls are enabled only while its button is checked.
    auto sync = [this] {
        from_->setEnabled(logButton_->isChecked());
        to_->setEnabled(logButton_->isChecked());
        minutes_->setEnabled(liveButton_->isChecked());
    };
    connect(logButton_, &QRadioButton::toggled, this, sync);
    connect(liveButton_, &QRadioButton::toggled, this, sync);
    // Another log opened or the log closed: its span, or live alone.
    connect(&session_, &Session::logOpened, this, [this] { refresh(); });
    connect(&session_, &Session::logClosed, this, [this] { refresh(); });
    // Called explicitly after refresh, because checking a button that is already checked emits no
    // toggled signal.
    refresh();
    sync();
}

// Reopens the log to read its first and last record times; both stay 0 when there is no log or it
// cannot be read or is empty.
void RecordSourcePicker::refresh() {
    const OnDemandLog& records = session_.state().Records;
    const bool haveLog = !records.empty();
    logButton_->setEnabled(haveLog);
    firstOle_ = lastOle_ = 0;
    if (haveLog) {
        LogStream log;
        // The count check keeps RecordsAtOpen() - 1 from wrapping around on an empty log.
        if (log.Open(records.path()) && log.RecordsAtOpen() > 0) {
            if (auto v = log.ReadAt(0))
                firstOle_ = v->Time();
            if (auto v = log.ReadAt(log.RecordsAtOpen() - 1))
                lastOle_ = v->Time();
        }
        logName_->setText(QFileInfo(QString::fromStdString(records.path().string())).fileName());
    } else {
        logName_->setText(tr("(нет)"));
    }
    const QDateTime a = DateTimeOf(firstOle_), b = DateTimeOf(lastOle_);
    for (QDateTimeEdit* e : {from_, to_}) {
        // The upper bound is one second past the last record, so the "to" edit can reach the end
        // of that record's second.
        if (a.isValid() && b.isValid())
            e->setDateTimeRange(a, b.addSecs(1));
    }
    from_->setDateTime(a);
    // This value one second past the last record is what source() compares against to recognise an
    // untouched "to" edit.
    to_->setDateTime(b.isValid() ? b.addSecs(1) : b);
    // With a log the log is chosen, otherwise live records.
    setLive(!haveLog);
}

void RecordSourcePicker::setLive(bool live) {
    (live || !logButton_->isEnabled() ? liveButton_ : logButton_)->setChecked(true);
}

bool RecordSourcePicker::live() const { return liveButton_->isChecked(); }

void RecordSourcePicker::setMinutes(int minutes) { minutes_->setValue(minutes); }

void RecordSourcePicker::addToLiveRow(QWidget* widget) {
    // In place of the stretch that ends the row.
    delete liveRow_->takeAt(liveRow_->count() - 1);
    liveRow_->addWidget(widget, 1);
}

// The log is reopened here, so the record count is the one at this moment, not the one from the
// last refresh.
std::optional<RecordSource> RecordSourcePicker::source(QString& error) const {
    RecordSource s;
    s.minutes = minutes_->value();
    if (live()) {
        s.live = true;
        return s;
    }
    const OnDemandLog& records = session_.state().Records;
    if (records.empty()) {
        error = tr("Журнал не открыт.");
        return std::nullopt;
    }
    s.log = records.path();
    LogStream log;
    if (!log.Open(s.log)) {
        error = tr("Журнал не читается: ") + QString::fromStdString(log.message());
        return std::nullopt;
    }
    const std::uint64_t count = log.RecordsAtOpen();
    // Without edits the span is [0, count): the whole log.
    s.end = count;
    // Untouched edits mean the whole log, to the millisecond; a time typed means from its
    // second on, and up to the end of its second.
    const QDateTime whole = DateTimeOf(lastOle_).addSecs(1);
    if (from_->dateTime() != DateTimeOf(firstOle_)) {
        const auto f = FirstRecordFrom(log, count, OleOf(from_->dateTime()));
        if (!f) {
            error = tr("Журнал не читается: ") + QString::fromStdString(log.message());
            return std::nullopt;
        }
        s.first = *f;
    }
    if (to_->dateTime() != whole) {
        // The search starts at the typed second plus 0.999 s, so records anywhere in that second
        // fall before end; for example, "to" 12:30:15 searches from 12:30:15.999.
        const auto e = FirstRecordFrom(log, count, OleOf(to_->dateTime()) + 0.999 / 86400.0, true);
        if (!e) {
            error = tr("Журнал не читается: ") + QString::fromStdString(log.message());
            return std::nullopt;
        }
        s.end = *e;
    }
    // An empty span, or a "from" after the "to", is rejected before any collection starts.
    if (s.first >= s.end) {
        error = tr("В выбранном промежутке нет записей.");
        return std::nullopt;
    }
    return s;
}

} // namespace spectr
