/*
 * Shows the session's traffic log in its own window as a list with two rows per exchange, one for
 * the request and one for the answer. TrafficListModel holds only exchange numbers and formats
 * each row from the log when it is drawn. TrafficWindow calls sync() whenever the log grows,
 * unless it is paused, and rebuild() when the filter changes or the list is cleared.
 * TrafficMonitor lives with the main form, passes the session's trafficChanged signal on to the
 * window if one exists, and creates the window the first time it is opened with the T key.
 */
#include "app/traffic/TrafficWindow.h"

#include "app/Application.h"
#include "app/OpenDialog.h"
#include "app/session/Session.h"

#include <QCoreApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace spectr {

using agentlink::TrafficFilter;

// --- TrafficListModel -----------------------------------------------------------------

TrafficListModel::TrafficListModel(const agentlink::TrafficLog& log, QObject* parent)
    : QAbstractListModel(parent), log_(log) {}

// Child indexes get no rows, so the model stays a flat list.
int TrafficListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Exchange numbers in the ring rise by one with no gaps, so a number maps straight to an index.
// For example, with front number 100, number 103 is ring[3]. A number outside the ring gives null.
const agentlink::TrafficExchange* TrafficListModel::find(std::uint64_t number) const {
    const auto& ring = log_.exchanges();
    if (ring.empty() || number < ring.front().number || number > ring.back().number)
        return nullptr;
    return &ring[static_cast<std::size_t>(number - ring.front().number)];  // numbers run without gaps
}

// Rows keep only a number and a side, so each row is formatted from the current ring when it is
// drawn.
QVariant TrafficListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    // While paused the rows may outlive their exchange in the ring.
    const agentlink::TrafficExchange* e = find(r.number);
    if (!e)
        return tr("(вытеснено новыми обменами)");
    return QString::fromStdString(r.answer ? agentlink::FormatTrafficAnswer(*e) : agentlink::FormatTrafficRequest(*e));
}

// Setting the same filter again is ignored; a new filter rebuilds every row from the ring.
void TrafficListModel::setFilter(TrafficFilter filter) {
    if (filter == filter_)
        return;
    filter_ = filter;
    rebuild();
}

// Adds only the rows this exchange is still missing. For example, a pending exchange that has a
// request gets its request row (want 1, have 0). Once it is answered, the next call finds have 1
// and want 2 and adds only the answer row.
void TrafficListModel::appendRows(const agentlink::TrafficExchange& e) {
    if (!agentlink::TrafficPasses(e.outcome, filter_))
        return;
    // Rows this exchange already has sit at the end: only the newest exchange can grow.
    std::size_t have = 0;
    for (auto it = rows_.rbegin(); it != rows_.rend() && it->number == e.number; ++it)
        ++have;
    std::vector<Row> want;
    if (e.request)
        want.push_back({e.number, false});
    if (e.outcome != agentlink::TrafficOutcome::Pending)
        want.push_back({e.number, true});
    // The exchange already has every row it can have, or it has no request and is still pending.
    if (want.size() <= have)
        return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(want.size() - have) - 1);
    for (std::size_t i = have; i < want.size(); ++i)
        rows_.push_back(want[i]);
    endInsertRows();
}

// First drops the leading rows whose exchanges have left the ring, then adds rows for exchanges
// from processed_ onward.
void TrafficListModel::sync() {
    const auto& ring = log_.exchanges();
    // With an empty ring, the rows below processed_ count as gone.
    const std::uint64_t front = ring.empty() ? processed_ : ring.front().number;
    std::size_t gone = 0;
    while (gone < rows_.size() && rows_[gone].number < front)
        ++gone;
    if (gone > 0) {
        beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(gone));
        endRemoveRows();
    }
    for (const auto& e : ring)
        if (e.number >= processed_)
            appendRows(e);
    // processed_ is set to the last number, not one past it, so the next sync visits that exchange
    // again in case its answer has arrived. appendRows prevents a duplicate row.
    if (!ring.empty())
        processed_ = ring.back().number;  // the last one may still get its answer
}

// Empties the list and sets processed_ back to zero, so sync rebuilds every row from the whole
// ring under the current filter.
void TrafficListModel::rebuild() {
    beginResetModel();
    rows_.clear();
    processed_ = 0;
    endResetModel();
    sync();
}

// --- TrafficWindow ----------------------------------------------------------------------

TrafficWindow::TrafficWindow(agentlink::TrafficLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(log) {
    setWindowTitle(tr("Обмен с прибором"));
    setObjectName(QStringLiteral("TrafficWindow"));
    resize(900, 500);

    pause_ = new QPushButton(tr("Пауза"), this);
    pause_->setCheckable(true);
    auto* clearBtn = new QPushButton(tr("Очистить"), this);
    filter_ = new QComboBox(this);
    // Each item stores its filter as an int. The filter slot and setFilter read it back, so the
    // item order does not matter.
    const std::pair<QString, TrafficFilter> kinds[] = {
        {tr("Все"), TrafficFilter::All},
        {tr("Без ошибок"), TrafficFilter::Good},
        {tr("Все ошибки"), TrafficFilter::Errors},
        {tr("Нет ответа"), TrafficFilter::NoAnswer},
        {tr("Ошибка порта"), TrafficFilter::PortFailed},
        {tr("Неверная CRC"), TrafficFilter::WrongCrc},
        {tr("Исключения Modbus"), TrafficFilter::Exception},
    };
    for (const auto& [text, kind] : kinds)
        filter_->addItem(text, static_cast<int>(kind));
    auto* saveBtn = new QPushButton(tr("Сохранить…"), this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(pause_);
    bar->addWidget(clearBtn);
    bar->addWidget(new QLabel(tr("Показывать:"), this));
    bar->addWidget(filter_);
    bar->addStretch(1);
    bar->addWidget(saveBtn);

    model_ = new TrafficListModel(log_, this);
    list_ = new QListView(this);
    list_->setModel(model_);
    list_->setUniformItemSizes(true);  // long lists stay quick
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    totals_ = new QLabel(this);
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(list_, 1);
    layout->addWidget(totals_);

    // Unpausing catches up with everything recorded during the pause.
    connect(pause_, &QPushButton::toggled, this, [this](bool on) {
        if (!on)
            recorded();
    });
    connect(clearBtn, &QPushButton::clicked, this, [this] { clear(); });
    connect(filter_, &QComboBox::currentIndexChanged, this,
            [this](int) { model_->setFilter(static_cast<TrafficFilter>(filter_->currentData().toInt())); });
    connect(saveBtn, &QPushButton::clicked, this, [this] { save(); });

    // A window opened after traffic has been logged starts with the whole ring shown.
    model_->sync();
    showTotals();
    list_->scrollToBottom();
}

bool TrafficWindow::paused() const { return pause_->isChecked(); }
void TrafficWindow::setPaused(bool paused) { pause_->setChecked(paused); }

void TrafficWindow::setFilter(TrafficFilter filter) {
    const int i = filter_->findData(static_cast<int>(filter));
    if (i >= 0)
        filter_->setCurrentIndex(i);
}

// The totals update even while paused; only the list stays frozen, which is why data() allows rows
// whose exchange has left the ring.
void TrafficWindow::recorded() {
    showTotals();
    if (paused())
        return;
    // Newest last: follow the end unless the user has scrolled up to read.
    QScrollBar* sb = list_->verticalScrollBar();
    // This is checked before sync, because the new rows raise the scroll bar's maximum.
    const bool atEnd = sb->value() >= sb->maximum();
    model_->sync();
    if (atEnd)
        list_->scrollToBottom();
}

// Clears the log itself, not just the list, so the totals also start again from zero.
void TrafficWindow::clear() {
    log_.clear();
    model_->rebuild();
    showTotals();
}

QString TrafficWindow::totalsText() const { return totals_->text(); }

void TrafficWindow::showTotals() {
    totals_->setText(QString::fromStdString(agentlink::FormatTrafficTotals(log_.totals(), log_.pollRate())));
}

// The file gets the exchanges that pass the list's current filter. A failed write is shown to the
// user and returns false.
bool TrafficWindow::saveTo(const QString& path, bool csv) {
    const TrafficFilter f = model_->filter();
    const std::string text = csv ? agentlink::TrafficToCsv(log_, f) : agentlink::TrafficToText(log_, f);
    if (auto problem = WriteWholeFile(path, QByteArray::fromStdString(text))) {
        ShowException(tr("Не удалось сохранить обмен в файл %1: %2").arg(path, *problem));
        return false;
    }
    return true;
}

void TrafficWindow::save() {
    const QString csvFilter = tr("Таблица CSV (*.csv)");
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(this, tr("Сохранить обмен"), QString(),
                                                      tr("Текст (*.txt)") + QStringLiteral(";;") + csvFilter, &chosen);
    if (path.isEmpty())
        return;
    // The file is CSV if the CSV filter was picked or the name ends in .csv in any case; otherwise
    // it is plain text.
    saveTo(path, chosen == csvFilter || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
}

// --- TrafficMonitor ---------------------------------------------------------------------

std::int64_t TrafficMonitor::LocalNowMs() {
    // Local wall-clock time in milliseconds: UTC milliseconds plus the UTC offset. For example, an
    // offset of +3 h adds 10,800,000 ms.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() + std::int64_t{now.offsetFromUtc()} * 1000;
}

TrafficMonitor::TrafficMonitor(Session& session, QWidget* form) : session_(session), form_(form) {
    // The window is created only on open(), so before that the signal is dropped.
    changed_ = QObject::connect(&session_, &Session::trafficChanged, form_, [this] {
        if (window_)
            window_->recorded();
    });
    // T opens the window while the form's window is active.
    auto* key = new QShortcut(QKeySequence(Qt::Key_T), form_);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, form_, [this] { open(); });
}

TrafficMonitor::~TrafficMonitor() {
    // The lambda captures this but lives as long as form_, so it must be disconnected before the
    // monitor goes away.
    QObject::disconnect(changed_);
    delete window_.data();
}

void TrafficMonitor::setClock(Clock clock) { session_.setTrafficClock(std::move(clock)); }

const agentlink::TrafficLog& TrafficMonitor::log() const { return session_.traffic(); }

// One window is made and reused; later calls only show it and bring it to the front.
void TrafficMonitor::open() {
    if (!window_)
        window_ = new TrafficWindow(session_.traffic(), form_);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace spectr
