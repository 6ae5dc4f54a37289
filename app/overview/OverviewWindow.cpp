#include "app/overview/OverviewWindow.h"

#include "app/MainWindow.h"
#include "app/overview/OverviewScan.h"
#include "display/Overview.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>

#include <algorithm>

namespace spectr {

namespace {

constexpr int kMargin = 6;
constexpr int kProgressHeight = 18;

QPointer<OverviewWindow> Current;

} // namespace

OverviewWindow::OverviewWindow(TForm1* form, const std::filesystem::path& path, std::uint64_t records)
    : QWidget(form, Qt::Window), form_(form), records_(records),
      scan_(std::make_unique<OverviewScan>(kColumns, ClockFreq)) {
    setObjectName(QStringLiteral("OverviewWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Обзор журнала — ") + windowTitleFromForm(form));
    resize(900, 480);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("OverviewProgress"));
    progress_->setRange(0, 1000);
    poller_ = new QTimer(this);
    poller_->setInterval(100);
    connect(poller_, &QTimer::timeout, this, [this] { poll(); });
    poller_->start();
    cursor_ = form->TrackBar->value();
    connect(form->TrackBar, &QSlider::valueChanged, this, [this](int v) {
        cursor_ = v;
        update();
    });
    worker_ = std::thread([scan = scan_.get(), path] { scan->Run(path); });
}

OverviewWindow::~OverviewWindow() {
    scan_->cancel();
    if (worker_.joinable())
        worker_.join();
}

QString OverviewWindow::windowTitleFromForm(TForm1* form) { return form->windowTitle(); }

void OverviewWindow::waitForScan() {
    if (worker_.joinable())
        worker_.join();
    poll();
}

void OverviewWindow::poll() {
    const std::uint64_t total = std::max<std::uint64_t>(scan_->total(), 1);
    progress_->setValue(static_cast<int>(scan_->done() * 1000 / total));
    if (scan_->finished()) {
        poller_->stop();
        progress_->hide();
        if (!scan_->error().empty())
            setWindowTitle(windowTitle() + QStringLiteral(" — ошибка чтения: ") +
                           QString::fromStdString(scan_->error()));
    }
    update();
}

QRect OverviewWindow::chartRect() const {
    const int bottom = progress_->isVisible() ? kProgressHeight + kMargin : 0;
    return QRect(kMargin, kMargin, std::max(1, width() - 2 * kMargin),
                 std::max(1, height() - 2 * kMargin - bottom));
}

int OverviewWindow::xOfRecord(std::uint64_t record) const {
    const QRect r = chartRect();
    const std::optional<std::size_t> c = columnOfRecord(record, records_, kColumns);
    if (!c)
        return -1;
    // Column c covers [c, c+1) of kColumns across the chart's width.
    return r.left() + static_cast<int>((static_cast<double>(*c) + 0.5) * r.width() / kColumns);
}

void OverviewWindow::resizeEvent(QResizeEvent*) {
    progress_->setGeometry(kMargin, height() - kMargin - kProgressHeight, width() - 2 * kMargin,
                           kProgressHeight);
}

void OverviewWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect chart = chartRect();
    const int specHeight = chart.height() * 3 / 5;
    const QRect specRect(chart.left(), chart.top(), chart.width(), specHeight);
    const int trendTop = specRect.bottom() + kMargin;
    const int trendHeight = (chart.bottom() - trendTop - 2 * kMargin) / 3;

    std::lock_guard<std::mutex> g(scan_->lock());
    const OverviewData& d = scan_->data();
    // Spectrogram: one image column per overview column, point 1 at the bottom.
    QImage img(static_cast<int>(kColumns), static_cast<int>(kSpectrumPoints), QImage::Format_RGB32);
    const double top = d.spectrogram.maxValue();
    for (std::size_t c = 0; c < kColumns; ++c) {
        const bool filled = d.spectrogram.filled(c);
        for (std::size_t k = 1; k <= kSpectrumPoints; ++k) {
            QRgb rgb = qRgb(235, 235, 235);
            if (filled) {
                const Rgb v = viridis(colourPosition(d.spectrogram.at(c, k), top, ColourScale::Log));
                rgb = qRgb(v.r, v.g, v.b);
            }
            img.setPixel(static_cast<int>(c), static_cast<int>(kSpectrumPoints - k), rgb);
        }
    }
    p.drawImage(specRect, img);

    // Trends: a band from min to max per column.
    const TrendBands* bands[] = {&d.flow, &d.amplitude, &d.freqPercent};
    const QColor colours[] = {QColor(0, 90, 200), QColor(0, 140, 60), QColor(170, 60, 0)};
    for (int b = 0; b < 3; ++b) {
        const QRect r(chart.left(), trendTop + b * (trendHeight + kMargin), chart.width(), trendHeight);
        p.fillRect(r, QColor(248, 248, 248));
        const auto range = bands[b]->range();
        if (!range)
            continue;
        const double lo = range->first, hi = range->second > range->first ? range->second : range->first + 1;
        auto yOf = [&](double v) { return r.bottom() - static_cast<int>((v - lo) / (hi - lo) * (r.height() - 1)); };
        p.setPen(colours[b]);
        for (std::size_t c = 0; c < kColumns; ++c) {
            const TrendCell& cell = bands[b]->at(c);
            if (!cell.count)
                continue;
            const int x = r.left() + static_cast<int>(static_cast<double>(c) * r.width() / kColumns);
            p.drawLine(x, yOf(cell.min), x, yOf(cell.max));
        }
    }
    // Gaps and the cursor.
    p.setPen(QPen(QColor(220, 0, 0), 1));
    for (std::size_t c : d.gapColumns) {
        const int x = chart.left() + static_cast<int>((static_cast<double>(c) + 1) * chart.width() / kColumns);
        p.drawLine(x, chart.top(), x, chart.bottom());
    }
    if (cursor_ >= 0) {
        const int x = xOfRecord(static_cast<std::uint64_t>(cursor_));
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawLine(x, chart.top(), x, chart.bottom());
    }
}

void OverviewWindow::mousePressEvent(QMouseEvent* e) {
    const QRect chart = chartRect();
    if (e->button() != Qt::LeftButton || !chart.contains(e->position().toPoint()) || Playing)
        return;
    const auto column = static_cast<std::size_t>(
        std::clamp<double>((e->position().x() - chart.left()) * kColumns / chart.width(), 0, kColumns - 1));
    const std::optional<std::uint64_t> record = recordOfColumn(column, records_, kColumns);
    if (record && *record <= static_cast<std::uint64_t>(form_->TrackBar->maximum()))
        form_->TrackBar->setValue(static_cast<int>(*record));
}

void ShowLogOverview(TForm1* form) {
    if (Records.empty())
        return;
    if (Current) {
        Current->raise();
        Current->activateWindow();
        return;
    }
    Current = new OverviewWindow(form, Records.path(), Records.size());
    Current->show();
}

void CloseLogOverview() {
    if (Current)
        delete Current.data();
}

} // namespace spectr
