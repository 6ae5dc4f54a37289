/*
 * A modal dialog that runs a TScanner bus scan and lists the meters that answer. The constructor
 * builds the form, wires the buttons to startQuick, startFull and stop, and sends the scanner's
 * callbacks to the progress bar, addResult, note_ and scanEnded. run builds a TScanPlan from
 * start_ and the form, checks the addresses and lines, resets the view and starts the scanner.
 * setRunning locks the form while a scan is running. Row i of the table stands for
 * scanner_->Found()[i], and a click on a row relies on that.
 */
#include "app/scan/FindMeterDialog.h"

#include "agentlink/LineSetting.h"
#include "app/core/Cp1251.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace spectr {

namespace {

// The timer is a function-local static started on the first call, so the milliseconds count from
// that call; only differences between readings mean anything. The fraction comes from nanoseconds.
double SteadyClockMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

// The order must match the header labels and the cells array in addResult; ColCount is the number
// of columns.
enum Column { ColAddress, ColBaud, ColLine, ColCrc, ColId, ColMs, ColCount };

// An answer time with the language's decimal separator, no groups: 12,5 or 12.5.
QString msText(double ms) {
    QLocale l;
    // Without group separators a time of 1234.5 ms stays in one piece, for example 1234,5 rather
    // than 1 234,5.
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(ms, 'f', 1);
}

} // namespace

std::function<double()> FindMeterDialog::ClockMs = SteadyClockMs;

// Splits the text on commas. Each part must be a number, or a lo-hi range, of one to three digits
// with spaces allowed. "1-3, 2,5" gives {1, 2, 3, 5}: duplicates are dropped and the first-seen
// order is kept. Empty text splits into one empty part that fails the match, so it gives nothing,
// and so does "0", "248" or "10-5".
std::optional<std::vector<int>> FindMeterDialog::ParseAddresses(const QString& text) {
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d{1,3})\\s*(?:-\\s*(\\d{1,3})\\s*)?$"));
    std::vector<int> out;
    for (const QString& p : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch m = part.match(p);
        if (!m.hasMatch())
            return std::nullopt;
        const int lo = m.captured(1).toInt();
        const int hi = m.captured(2).isEmpty() ? lo : m.captured(2).toInt();
        // Since hi >= lo, checking lo against 1 and hi against 247 bounds every address in the
        // range.
        if (lo < 1 || hi > 247 || hi < lo)
            return std::nullopt;
        for (int a = lo; a <= hi; ++a)
            if (std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
    }
    return out;
}

FindMeterDialog::FindMeterDialog(platform::MessageBus& bus, platform::TimerService& timers, const Start& start,
                                 QWidget* parent)
    : QDialog(parent), start_(start) {
    setObjectName(QStringLiteral("FindMeterDialog"));
    setWindowTitle(QCoreApplication::translate("spectr", "Найти прибор"));
    setModal(true);
    // The lambda calls through the static ClockMs each time, so replacing ClockMs after the dialog
    // is built still reaches the scanner.
    scanner_ = std::make_unique<agentlink::TScanner>(bus, timers, [] { return ClockMs(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(5);

    portLabel = new QLabel(QCoreApplication::translate("spectr", "Порт %1; сначала %2 бод, %3, адрес %4")
                               .arg(start.port)
                               .arg(start.baud)
                               .arg(QString::fromStdString(start.line))
                               .arg(start.address),
                           this);
    portLabel->setObjectName(QStringLiteral("FindPortLabel"));
    portLabel->setWordWrap(true);
    layout->addWidget(portLabel);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->addWidget(new QLabel(QCoreApplication::translate("spectr", "Адреса"), this), 0, 0);
    addressEdit = new QLineEdit(QStringLiteral("1-247"), this);
    addressEdit->setObjectName(QStringLiteral("FindAddressEdit"));
    addressEdit->setToolTip(QCoreApplication::translate("spectr", "Например 1-247, 36 или 1-10,36"));
    grid->addWidget(addressEdit, 0, 1);
    grid->addWidget(new QLabel(QCoreApplication::translate("spectr", "Линия"), this), 1, 0);
    auto* lines = new QHBoxLayout;
    lines->setSpacing(8);
    const std::vector<std::string>& names = agentlink::LineSettingNames();
    // The first box is always checked, along with the one named by start.line. The box text is the
    // setting's name, which run maps back with LineSettingFrom, so that label must stay a name it
    // accepts.
    for (int i = 0; i < 4; ++i) {
        lineBoxes[i] = new QCheckBox(QString::fromStdString(names[std::size_t(i)]), this);
        lineBoxes[i]->setObjectName(QStringLiteral("FindLine") + QString::fromStdString(names[std::size_t(i)]));
        lineBoxes[i]->setChecked(i == 0 || names[std::size_t(i)] == start.line);
        lines->addWidget(lineBoxes[i]);
    }
    lines->addStretch(1);
    grid->addLayout(lines, 1, 1);
    grid->addWidget(new QLabel(QCoreApplication::translate("spectr", "Задержка"), this), 2, 0);
    auto* latency = new QHBoxLayout;
    latencyEdit = new QSpinBox(this);
    latencyEdit->setObjectName(QStringLiteral("FindLatencyEdit"));
    latencyEdit->setRange(0, 5000);
    // The default latency comes from a default TScanPlan, so the form starts where the plan does.
    latencyEdit->setValue(agentlink::TScanPlan{}.LatencyMs);
    latencyEdit->setSuffix(QCoreApplication::translate("spectr", " мс"));
    latencyEdit->setToolTip(QCoreApplication::translate("spectr", "Задержка адаптера или шлюза: добавляется к ожиданию ответа на каждый запрос"));
    latency->addWidget(latencyEdit);
    latency->addWidget(new QLabel(QCoreApplication::translate("spectr", "адаптера или шлюза, к ожиданию ответа"), this), 1);
    grid->addLayout(latency, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    quickButton = new QPushButton(QCoreApplication::translate("spectr", "Быстрый поиск"), this);
    quickButton->setObjectName(QStringLiteral("FindQuickBtn"));
    quickButton->setToolTip(QCoreApplication::translate("spectr", "Сначала текущие и обычные настройки; до первого найденного прибора"));
    fullButton = new QPushButton(QCoreApplication::translate("spectr", "Полный поиск"), this);
    fullButton->setObjectName(QStringLiteral("FindFullBtn"));
    fullButton->setToolTip(QCoreApplication::translate("spectr", "Все адреса поля «Адреса» при всех скоростях от 1200 до 115200 и отмеченных линиях"));
    stopButton = new QPushButton(QCoreApplication::translate("spectr", "Стоп"), this);
    stopButton->setObjectName(QStringLiteral("FindStopBtn"));
    for (QPushButton* b : {quickButton, fullButton, stopButton}) {
        // With autoDefault off, none of these buttons becomes the default button that Enter in the
        // address field would press.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("FindProgress"));
    // A 0..1 range at 0 shows an empty bar until the first progress report arrives.
    progress->setRange(0, 1);
    progress->setValue(0);
    layout->addWidget(progress);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("FindStatus"));
    status->setWordWrap(true);
    layout->addWidget(status);

    results = new QTableWidget(0, ColCount, this);
    results->setObjectName(QStringLiteral("FindResults"));
    results->setHorizontalHeaderLabels(
        {QCoreApplication::translate("spectr", "Адрес"), QCoreApplication::translate("spectr", "Скорость"), QCoreApplication::translate("spectr", "Линия"), QCoreApplication::translate("spectr", "CRC"), QCoreApplication::translate("spectr", "Прибор"), QCoreApplication::translate("spectr", "Ответ, мс")});
    results->horizontalHeaderItem(ColCrc)->setToolTip(QCoreApplication::translate("spectr", "Порядок байтов CRC: обычный (младший первым) или обратный"));
    results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->setSelectionMode(QAbstractItemView::SingleSelection);
    results->verticalHeader()->hide();
    results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    results->horizontalHeader()->setStretchLastSection(true);
    results->setToolTip(QCoreApplication::translate("spectr", "Щелчок по строке переносит её в настройки связи"));
    layout->addWidget(results, 1);

    auto* bottom = new QHBoxLayout;
    auto* hint = new QLabel(QCoreApplication::translate("spectr", "Щелчок по строке — в настройки связи"), this);
    hint->setObjectName(QStringLiteral("FindHint"));
    bottom->addWidget(hint, 1);
    closeButton = new QPushButton(QCoreApplication::translate("spectr", "Закрыть"), this);
    closeButton->setObjectName(QStringLiteral("FindCloseBtn"));
    closeButton->setAutoDefault(false);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    connect(quickButton, &QPushButton::clicked, this, [this] { startQuick(); });
    connect(fullButton, &QPushButton::clicked, this, [this] { startFull(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { reject(); });
    // The bounds check ignores a row that has no matching entry in Found(). The entry is copied
    // before stop() and accept(), so the emitted value does not depend on the scanner's list
    // afterwards.
    connect(results, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (row < 0 || row >= static_cast<int>(scanner_->Found().size()))
            return;
        const agentlink::TScanFound f = scanner_->Found()[std::size_t(row)];
        stop();
        emit chosen(f);
        accept();
    });
    // Closing ends the scan: its client leaves the agent.
    connect(this, &QDialog::finished, this, [this] { stop(); });

    agentlink::TScanner& s = *scanner_;
    s.OnProgress = [this](const agentlink::TScanner::TProgress& p) {
        // The maximum is at least 1, because a 0..0 range would turn the bar into a busy
        // indicator. Any notes gathered so far stay above the progress line.
        progress->setRange(0, static_cast<int>(std::max<std::size_t>(p.Total, 1)));
        progress->setValue(static_cast<int>(p.Done));
        QString text = QCoreApplication::translate("spectr", "%1 бод, %2, адрес %3 (%4 из %5)")
                           .arg(p.Baud)
                           .arg(QString::fromStdString(p.Line))
                           .arg(p.Address)
                           .arg(p.Done)
                           .arg(p.Total);
        if (!note_.isEmpty())
            text = note_ + QLatin1Char('\n') + text;
        status->setText(text);
    };
    s.OnFound = [this](const agentlink::TScanFound& f) { addResult(f); };
    s.OnNote = [this](agentlink::TScanner::TNote note, const agentlink::TScanner::TProgress& p) {
        QString text;
        if (note == agentlink::TScanner::TNote::NoExtension)
            text = QCoreApplication::translate("spectr", "Агент не поддерживает чётность и короткое ожидание: только 8N1, ожидание агента");
        else
            text = QCoreApplication::translate("spectr", "Порт %1 не открывается при %2 бод, %3").arg(start_.port).arg(p.Baud).arg(QString::fromStdString(p.Line));
        // Each distinct note is kept once, one per line. The test is a substring match against all
        // notes so far.
        if (!note_.contains(text))
            note_ = note_.isEmpty() ? text : note_ + QLatin1Char('\n') + text;
    };
    s.OnFinished = [this](agentlink::TScanner::TEnd end) { scanEnded(end); };
    // The Stop button starts disabled, and the other controls enabled.
    setRunning(false);
    resize(440, 330);
}

FindMeterDialog::~FindMeterDialog() {
    // Its events would reach a half-destroyed dialog.
    scanner_->OnFinished = nullptr;
    scanner_->OnProgress = nullptr;
    scanner_->OnFound = nullptr;
    scanner_->OnNote = nullptr;
    // The scanner is destroyed here, while the widgets its callbacks touched still exist, rather
    // than later with the members.
    scanner_.reset();
}

bool FindMeterDialog::running() const { return scanner_->Running(); }

void FindMeterDialog::startQuick() { run(true); }
void FindMeterDialog::startFull() { run(false); }

void FindMeterDialog::stop() {
    // Does nothing when idle, so finished and a row click can both call it safely.
    if (scanner_->Running())
        scanner_->Cancel();
}

void FindMeterDialog::run(bool quick) {
    agentlink::TScanPlan plan;
    plan.Port = start_.port;
    plan.Quick = quick;
    plan.PreferredAddress = start_.address;
    plan.PreferredBaud = start_.baud;
    plan.PreferredLine = start_.line;
    plan.LatencyMs = latencyEdit->value();
    const std::optional<std::vector<int>> addresses = ParseAddresses(addressEdit->text());
    // If the addresses or lines are invalid, only the status line changes: the last results stay
    // and no scan starts.
    if (!addresses) {
        status->setText(QCoreApplication::translate("spectr", "Адреса: числа от 1 до 247 или диапазоны через запятую, например 1-247 или 1-10,36"));
        return;
    }
    plan.Addresses = *addresses;
    plan.Lines.clear();
    for (QCheckBox* b : lineBoxes)
        if (b->isChecked())
            plan.Lines.push_back(*agentlink::LineSettingFrom(b->text().toStdString()));
    if (plan.Lines.empty()) {
        status->setText(QCoreApplication::translate("spectr", "Отметьте хотя бы одну линию"));
        return;
    }
    // Only a quick scan moves the current baud rate to the front, and only if it is not already
    // listed and lies within 1200 to 115200. A rate already in the list keeps its place.
    if (quick) {
        // The rate in use first, if it is not one of the usual ones.
        if (std::find(plan.BaudRates.begin(), plan.BaudRates.end(), start_.baud) == plan.BaudRates.end() &&
            start_.baud >= 1200 && start_.baud <= 115200)
            plan.BaudRates.insert(plan.BaudRates.begin(), start_.baud);
    }
    // quick_ picks the end message in scanEnded. Notes, rows and progress are cleared so that
    // nothing from the last scan carries over.
    quick_ = quick;
    note_.clear();
    results->setRowCount(0);
    progress->setRange(0, 1);
    progress->setValue(0);
    status->setText(QCoreApplication::translate("spectr", "Подключение к агенту…"));
    setRunning(true);
    scanner_->Start(plan);
}

// Appends one row per find in the order they arrive, which keeps rows lined up with Found(). A
// non-zero CrcDirection reads as reversed, and the meter's ID is converted from CP1251.
void FindMeterDialog::addResult(const agentlink::TScanFound& f) {
    const int row = results->rowCount();
    results->insertRow(row);
    const QString cells[ColCount] = {
        QString::number(f.Address),
        QString::number(f.Baud),
        QString::fromStdString(f.Line),
        f.CrcDirection ? QCoreApplication::translate("spectr", "обратный") : QCoreApplication::translate("spectr", "обычный"),
        QString::fromStdString(Cp1251ToUtf8(f.Id)),
        msText(f.Ms),
    };
    for (int c = 0; c < ColCount; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (c == ColAddress || c == ColBaud || c == ColMs)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        results->setItem(row, c, item);
    }
}

// Only Done fills the bar to the end; a cancelled or failed scan leaves it where it stopped. A
// Done with no finds suggests a full search only after a quick one. Notes go above the final line.
void FindMeterDialog::scanEnded(agentlink::TScanner::TEnd end) {
    using E = agentlink::TScanner::TEnd;
    setRunning(false);
    const std::size_t n = scanner_->Found().size();
    QString text;
    switch (end) {
    case E::Done:
        progress->setValue(progress->maximum());
        text = n == 0 ? (quick_ ? QCoreApplication::translate("spectr", "Прибор не найден. Попробуйте полный поиск.") : QCoreApplication::translate("spectr", "Прибор не найден."))
                      : QCoreApplication::translate("spectr", "Готово: найдено %1").arg(n);
        break;
    case E::Cancelled:
        text = QCoreApplication::translate("spectr", "Остановлено: найдено %1").arg(n);
        break;
    case E::NoAgent:
        text = QCoreApplication::translate("spectr", "Агент не ответил: поиск невозможен");
        break;
    case E::AgentSilent:
        text = QCoreApplication::translate("spectr", "Агент перестал отвечать");
        break;
    case E::PortUnusable:
        text = QCoreApplication::translate("spectr", "Порт %1 не открывается ни при одной настройке (причина — в журнале агента)").arg(start_.port);
        break;
    }
    if (!note_.isEmpty())
        text = note_ + QLatin1Char('\n') + text;
    status->setText(text);
}

// Every setting control and both start buttons switch together, opposite to Stop, so a plan cannot
// change during a scan.
void FindMeterDialog::setRunning(bool on) {
    quickButton->setEnabled(!on);
    fullButton->setEnabled(!on);
    addressEdit->setEnabled(!on);
    latencyEdit->setEnabled(!on);
    for (QCheckBox* b : lineBoxes)
        b->setEnabled(!on);
    stopButton->setEnabled(on);
}

} // namespace spectr
