/*
 * Drives the overview window. startScan runs an OverviewScan over the records in view on one
 * worker thread, and startIndicator runs an optional indicator pass on a second. A 100 ms timer
 * polls both, moving the progress bar and repainting until both are finished. Painting keeps a
 * cached image of the picture, redrawn only when its PictureKey changes, and copies just the
 * damaged region from it. Mouse, wheel and keys change the view through setView, which restarts
 * both passes, while a click instead moves the main window's slider, whose valueChanged brings the
 * cursor back here. Data the scan's thread writes is read only under the scan's lock.
 */
#include "app/overview/OverviewWindow.h"

#include "app/core/IniFile.h"
#include "app/session/Session.h"
#include "app/surface/PlotSurface.h"
#include "app/overview/OverviewScan.h"
#include "display/Overview.h"
#include "display/qt/OverviewPainter.h"
#include "diagnosis/qt/DiagnosisJson.h"
#include "diagnosis/qt/IndicatorChart.h"
#include "diagnosis/qt/LogCheck.h"
#include "diagnosis/qt/ReportText.h"
#include "logfiles/LogStream.h"

#include <QCoreApplication>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QRubberBand>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

namespace spectr {

// The thread writes band or error and then sets done; the window reads band and error only once it
// sees done, and asks the thread to stop through cancel.
struct OverviewWindow::IndicatorPass {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    IndicatorBand band; // written by the worker before done
    std::string error;
};

namespace {

// Pixels between the window's sides and the bar and line, and between the progress bar and the
// read-out line.
constexpr int kMargin = 6;
constexpr int kProgressHeight = 18;
constexpr int kDragPixels = 4;         // a press that moves less than this is a click
constexpr double kWheelZoom = 0.8;     // the view's width after one wheel step in

// The one open overview; a QPointer reads null once the window, deleted on close, is gone, so
// ShowLogOverview then opens a new one.
QPointer<OverviewWindow> Current;

} // namespace

// viewCount_ starts at records, so the first pass covers the whole log.
OverviewWindow::OverviewWindow(Session& session, PlotSurface& surface, std::vector<std::filesystem::path> path,
                               std::uint64_t records)
    : QWidget(&surface.widget(), Qt::Window), session_(session), surface_(surface), path_(std::move(path)), records_(records),
      viewCount_(records) {
    setObjectName(QStringLiteral("OverviewWindow"));
    // Closing deletes the window, and the destructor joins both threads.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // title_ is kept whole so poll can append a read error to it, or show it alone.
    title_ = QCoreApplication::translate("spectr", "Обзор журнала — ") + surface_.widget().windowTitle();
    setWindowTitle(title_);
    resize(900, 480);
    settings_ = OverviewSettings::Read(surface_.settings());
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("OverviewProgress"));
    // The bar counts in tenths of a percent: poll maps done/total onto 0..1000.
    progress_->setRange(0, 1000);
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("OverviewReadout"));
    readout_->setTextFormat(Qt::PlainText);
    // The mouse over the line reads nothing: the window sees it leave the picture.
    readout_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Move events without a button held keep the read-out following the mouse.
    setMouseTracking(true);
    band_ = new QRubberBand(QRubberBand::Rectangle, this);
    poller_ = new QTimer(this);
    poller_->setInterval(100);
    // The timer runs only while a pass is going; poll stops it once both passes are done.
    connect(poller_, &QTimer::timeout, this, [this] { poll(); });
    // The cursor starts on the slider's record and then follows it through moveCursor.
    cursor_ = surface_.slider().value();
    connect(&surface_.slider(), &QSlider::valueChanged, this, [this](int v) { moveCursor(v); });
    // startScan calls resizeEvent, so the bar and read-out line are placed before the window is
    // first shown.
    startScan();
}

// The scan thread holds a raw pointer to scan_, so it is cancelled and joined before scan_ is
// destroyed; the indicator thread is joined too, so no thread outlives the window.
OverviewWindow::~OverviewWindow() {
    stopScan();
    stopIndicator();
}

// Sets the pass's cancel flag, which the worker hands to FeedLogRange, then waits for the thread
// to end.
void OverviewWindow::stopIndicator() {
    if (indicatorPass_)
        indicatorPass_->cancel = true;
    if (indicatorWorker_.joinable())
        indicatorWorker_.join();
}

// Choosing the indicator already shown does nothing; otherwise the pass restarts and the cached
// picture is dropped so the next paint redraws it.
void OverviewWindow::setIndicator(std::optional<diag::Indicator> indicator) {
    if (indicator == indicator_)
        return;
    indicator_ = indicator;
    startIndicator();
    picture_ = QImage();
    update();
}

// Joins any running pass before starting another, so only one thread writes into a pass at a time;
// with no indicator chosen indicatorPass_ stays empty, which indicatorBand and poll read as
// nothing to wait for.
void OverviewWindow::startIndicator() {
    stopIndicator();
    indicatorPass_.reset();
    if (!indicator_)
        return;
    auto pass = std::make_shared<IndicatorPass>();
    indicatorPass_ = pass;
    // The records shown, fed to the indicators as vy2 trend --indicator feeds them, judged by the
    // limits of one record against the baseline kept for the meter.
    indicatorWorker_ = std::thread([pass, path = path_, first = viewFirst_, count = viewCount_, ind = *indicator_] {
        LogStream log;
        diag::WindowAnalysis analysis;
        // When opening or feeding the range fails, the stream's message becomes the error and
        // paint shows it in place of the band.
        if (!log.OpenSet(path, false) || !report::FeedLogRange(analysis, log, first, first + count, &pass->cancel)) {
            pass->error = log.message();
            pass->done = true;
            return;
        }
        const diag::WindowResult w = analysis.finish();
        std::optional<diag::Baseline> baseline;
        const std::string own = report::BaselinePathFor(w.deviceId, w.serial);
        std::error_code ec;
        std::string why;
        // Limits come from the baseline file kept for this meter's device id and serial when it
        // exists and reads; otherwise MakeTrend gets no baseline.
        if (std::filesystem::is_regular_file(own, ec) && (baseline = report::ReadBaselineFile(own, why)))
            pass->band.baselinePath = own;
        pass->band.trend = report::MakeTrend(analysis, w, baseline ? &*baseline : nullptr, {}, ind);
        pass->band.outside = report::OutsideCount(pass->band.trend);
        // done is written last, after band, so a reader that sees it true sees the finished band.
        pass->done = true;
    });
    // Restarted so the band is repainted when this pass ends, even if the scan has already
    // finished.
    poller_->start();
}

// Null until the pass is done, and also when it ended with an error.
const OverviewWindow::IndicatorBand* OverviewWindow::indicatorBand() const {
    return indicatorPass_ && indicatorPass_->done && indicatorPass_->error.empty() ? &indicatorPass_->band : nullptr;
}

// Nothing is shown without an indicator.
QRect OverviewWindow::indicatorRect() const {
    if (!indicator_)
        return {};
    const QRect area = pictureArea();
    // Three tenths of the picture area's height, kept between 90 and 220 pixels: an area 500 high
    // gives 150, one 200 high gives 60, raised to 90.
    const int h = std::clamp(area.height() * 3 / 10, 90, 220);
    return QRect(area.left(), area.bottom() - h + 1, area.width(), h);
}

// With an indicator chosen, the overview ends one pixel above its band.
QRect OverviewWindow::overviewArea() const {
    QRect area = pictureArea();
    if (indicator_)
        area.setBottom(indicatorRect().top() - 1);
    return area;
}

// cancel makes Run return early; the join then waits for it, so scan_ can be replaced.
void OverviewWindow::stopScan() {
    if (scan_)
        scan_->cancel();
    if (worker_.joinable())
        worker_.join();
}

void OverviewWindow::startScan() {
    stopScan();
    // A fresh scan per pass; the old one is destroyed only after stopScan has joined its thread.
    scan_ = std::make_unique<OverviewScan>(kColumns, session_.poll().ClockFreq);
    // scanNumber_ is part of PictureKey, so a new pass's picture is never mistaken for the old
    // one's when both have the same change count.
    ++scanNumber_;
    progress_->setValue(0);
    progress_->show();
    // Places the bar and line and redoes the read-out for the picture area the shown bar has made
    // smaller.
    resizeEvent(nullptr);
    poller_->start();
    // A view from record 0 reads the log's parameter records itself and starts from 0; a later
    // view starts from maxFreq_, which stays 0 until a whole-log pass has finished.
    const double maxFreq = viewFirst_ == 0 ? 0 : maxFreq_;
    // The thread keeps the raw scan pointer until stopScan joins it.
    worker_ = std::thread([scan = scan_.get(), path = path_, first = viewFirst_, count = viewCount_, maxFreq] {
        scan->Run(path, first, count, maxFreq);
    });
    // The indicator pass follows the new view as well.
    startIndicator();
    update();
}

void OverviewWindow::setView(std::uint64_t first, std::uint64_t count) {
    // count is clamped to between min(16, records) and records, then first so the view ends within
    // the log: with 1000 records, setView(990, 5) gives count 16 and first 984.
    count = std::clamp<std::uint64_t>(count, std::min(kMinViewRecords, records_), records_);
    first = std::min(first, records_ - count);
    // An unchanged view does not restart the passes.
    if (first == viewFirst_ && count == viewCount_)
        return;
    viewFirst_ = first;
    viewCount_ = count;
    startScan();
}

// Only the colours change, so no pass restarts; logScale in PictureKey makes the next paint redraw
// the picture.
void OverviewWindow::setLogScale(bool on) {
    if (settings_.logScale == on)
        return;
    settings_.logScale = on;
    // An embedded run leaves the settings file alone; a file that cannot be written costs only
    // the memory of the choice.
    if (!surface_.embedded()) {
        try {
            settings_.Write(surface_.settings());
        } catch (const EIniFileException&) {
        }
    }
    update();
}

// Joins both threads without cancelling them, so it blocks until both passes end, then polls once
// to show their final state.
void OverviewWindow::waitForScan() {
    if (worker_.joinable())
        worker_.join();
    if (indicatorWorker_.joinable())
        indicatorWorker_.join();
    poll();
}

void OverviewWindow::poll() {
    // total is at least 1, so a total of 0 gives 0 instead of a division by zero; done 250 of 1000
    // gives 250, a quarter of the bar.
    const std::uint64_t total = std::max<std::uint64_t>(scan_->total(), 1);
    progress_->setValue(static_cast<int>(scan_->done() * 1000 / total));
    const bool indicatorDone = !indicatorPass_ || indicatorPass_->done;
    // The timer keeps running until the indicator pass is done too.
    if (scan_->finished() && indicatorDone)
        poller_->stop();
    if (scan_->finished()) {
        progress_->hide();
        // Only a pass over the whole log sets maxFreq_, so a zoomed pass never replaces the value
        // later zoomed passes start from.
        if (viewFirst_ == 0 && viewCount_ == records_) {
            std::lock_guard<std::mutex> g(scan_->lock());
            maxFreq_ = scan_->data().maxFreq;
        }
        // The title shows the scan's read error while there is one, and the plain title otherwise.
        setWindowTitle(scan_->error().empty()
                           ? title_
                           : title_ + QCoreApplication::translate("spectr", " — ошибка чтения: ") + QString::fromStdString(scan_->error()));
    }
    // The picture under a still mouse fills in, or its area grew as the progress bar went.
    updateReadout(mouseAt_);
    update();
}

QRect OverviewWindow::chartRect() const {
    return LayoutOverview(overviewArea(), OverviewParts::All, fontMetrics()).chart;
}

int OverviewWindow::xOfRecord(std::uint64_t record) const {
    // Records before the view return early: the unsigned subtraction below would otherwise wrap
    // around.
    if (record < viewFirst_)
        return -1;
    const std::optional<std::size_t> c = columnOfRecord(record - viewFirst_, viewCount_, kColumns);
    // A record columnOfRecord places in no column also gives -1.
    return c ? OverviewXOfColumn(chartRect(), *c, kColumns) : -1;
}

std::optional<std::uint64_t> OverviewWindow::recordAtX(int x) const {
    const QRect chart = chartRect();
    // x is clamped into the chart, so a point left or right of it gives the view's first or last
    // column.
    const std::optional<std::size_t> c = OverviewColumnAtX(chart, std::clamp(x, chart.left(), chart.right()), kColumns);
    if (!c)
        return std::nullopt;
    const std::optional<std::uint64_t> r = recordOfColumn(*c, viewCount_, kColumns);
    // The column's first record within the view is offset by viewFirst_ into a record of the log.
    return r ? std::optional(viewFirst_ + *r) : std::nullopt;
}

namespace {
// The read-out line's height: a line of the window's font.
int ReadoutHeight(const QWidget& w) { return w.fontMetrics().height() + 4; }
} // namespace

void OverviewWindow::resizeEvent(QResizeEvent*) {
    const int line = ReadoutHeight(*this);
    // The read-out line sits on the window's bottom edge and the progress bar a margin above it;
    // both are placed even while the bar is hidden.
    readout_->setGeometry(kMargin, height() - line, width() - 2 * kMargin, line);
    progress_->setGeometry(kMargin, height() - line - kMargin - kProgressHeight, width() - 2 * kMargin, kProgressHeight);
    updateReadout(mouseAt_);
}

QRect OverviewWindow::pictureArea() const {
    // While the progress bar shows, the picture also gives up its height and a margin; the height
    // is kept at least 1.
    const int bottom = ReadoutHeight(*this) + (progress_->isVisible() ? kProgressHeight + kMargin : 0);
    return QRect(0, 0, width(), std::max(1, height() - bottom));
}

QRect OverviewWindow::spectrogramRect() const {
    // Each part's rectangle comes from LayoutOverview over overviewArea and the font, the same
    // layout updateReadout uses.
    return LayoutOverview(overviewArea(), OverviewParts::All, fontMetrics()).spectrogram;
}

QRect OverviewWindow::gapStripRect() const { return LayoutOverview(overviewArea(), OverviewParts::All, fontMetrics()).gaps; }

QRect OverviewWindow::colourBarRect() const {
    return LayoutOverview(overviewArea(), OverviewParts::All, fontMetrics()).colourBar;
}

QRect OverviewWindow::bandRect(int band) const {
    // bands.at throws for an index the layout has no band for.
    return LayoutOverview(overviewArea(), OverviewParts::All, fontMetrics()).bands.at(static_cast<std::size_t>(band));
}

QString OverviewWindow::readout() const { return readoutText_; }

void OverviewWindow::updateReadout(std::optional<QPoint> at) {
    // The mouse is remembered even outside the picture, so poll and resizeEvent can refresh the
    // line under a still mouse.
    mouseAt_ = at;
    QString text;
    if (at && overviewArea().contains(*at)) {
        const OverviewLayout layout = LayoutOverview(overviewArea(), OverviewParts::All, fontMetrics());
        // Read under the scan's lock, as the worker may be filling the data in.
        std::lock_guard<std::mutex> g(scan_->lock());
        text = OverviewReadout(layout, scan_->data(), *at);
    }
    readoutText_ = text;
    // A narrow window shortens the line rather than cut it off at the edge.
    const QString shown = readout_->fontMetrics().elidedText(text, Qt::ElideRight, readout_->width());
    // The label is set only when its shown text differs.
    if (shown != readout_->text())
        readout_->setText(shown);
}

void OverviewWindow::leaveEvent(QEvent* e) {
    // Clears the read-out and the remembered mouse.
    updateReadout(std::nullopt);
    QWidget::leaveEvent(e);
}

std::optional<int> OverviewWindow::cursorX() const {
    if (cursor_ < 0)
        return std::nullopt;
    const QRect chart = chartRect();
    // Read under the scan's lock, as the worker may be writing the data.
    std::lock_guard<std::mutex> g(scan_->lock());
    return OverviewCursorX(chart, scan_->data(), static_cast<std::uint64_t>(cursor_));
}

void OverviewWindow::moveCursor(int record) {
    const std::optional<int> before = cursorX();
    cursor_ = record;
    const std::optional<int> after = cursorX();
    // A slider step that leaves the line on the same x repaints nothing.
    if (before == after)
        return;
    // The line is one pixel wide; a pixel either side is repainted as well, for a scaled screen.
    const QRect chart = chartRect();
    for (const std::optional<int>& x : {before, after})
        if (x)
            update(QRect(*x - 1, chart.top() - 1, 3, chart.height() + 2));
}

void OverviewWindow::changeEvent(QEvent* e) {
    // A font change is not part of PictureKey, so the cached picture is dropped here and redrawn
    // with the new font.
    if (e->type() == QEvent::FontChange)
        picture_ = QImage();
    QWidget::changeEvent(e);
}

void OverviewWindow::paintEvent(QPaintEvent* e) {
    const QRect area = overviewArea();
    const qreal dpr = devicePixelRatioF();
    const QRect chart = chartRect();
    std::optional<int> cursorX;
    {
        // The cached picture and the cursor's x are both taken under one hold of the lock, so they
        // come from the same state of the data.
        std::lock_guard<std::mutex> g(scan_->lock());
        const PictureKey key{area.size(), dpr, settings_.logScale, scanNumber_, scan_->changes()};
        if (picture_.isNull() || !(key == pictureKey_)) {
            // Drawn as onto the window: its font and pen, an opaque image of the backing
            // store's format, so that the pixels are the ones a direct paint gives.
            picture_ = QImage(area.size() * dpr, QImage::Format_RGB32);
            // Sized in device pixels with the ratio set: an 800×400 area at ratio 1.5 is a
            // 1200×600 image.
            picture_.setDevicePixelRatio(dpr);
            QPainter p(&picture_);
            p.setFont(font());
            p.setPen(palette().color(foregroundRole()));
            p.setBackground(palette().brush(backgroundRole()));
            OverviewPicture pic;
            pic.scale = settings_.logScale ? ColourScale::Log : ColourScale::Linear;
            PaintOverview(p, area, scan_->data(), pic);
            pictureKey_ = key;
        }
        if (cursor_ >= 0)
            cursorX = OverviewCursorX(chart, scan_->data(), static_cast<std::uint64_t>(cursor_));
    }
    QPainter p(this);
    // Only the parts being repainted are copied: a cursor move copies two thin strips.
    for (const QRect& r : e->region()) {
        // Only the overview's area comes from the image; source coordinates are scaled by dpr into
        // its pixels.
        const QRect part = r & area;
        if (!part.isEmpty())
            p.drawImage(part, picture_, QRectF(QPointF(part.topLeft()) * dpr, QSizeF(part.size()) * dpr));
    }
    // The cursor is drawn over the copy on every paint, never into the cached image.
    if (cursorX)
        PaintOverviewCursor(p, chart, *cursorX);
    const QRect band = indicatorRect();
    // The indicator's band is drawn directly, only when the repainted region reaches it.
    if (!band.isEmpty() && e->region().intersects(band)) {
        p.fillRect(band, palette().brush(backgroundRole()));
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        const Language lang = report::TranslatedLanguage();
        if (const IndicatorBand* b = indicatorBand()) {
            report::DrawIndicatorTrend(p, QRectF(band), b->trend, lang);
        } else {
            // A finished pass with an error shows the read error; a pass still running shows the
            // indicator's title with a note that it is being computed.
            const QString text = indicatorPass_ && indicatorPass_->done
                                     ? QCoreApplication::translate("spectr", "Журнал не читается: ") +
                                           QString::fromStdString(indicatorPass_->error)
                                     : report::IndicatorTitle(lang, *indicator_) +
                                           QCoreApplication::translate("spectr", ": расчёт...");
            p.drawText(band, Qt::AlignCenter, text);
        }
    }
}

void OverviewWindow::mousePressEvent(QMouseEvent* e) {
    // Only a left press inside the chart starts a click or a drag; otherwise pressAt_ stays empty
    // and move and release leave the view and slider alone.
    if (e->button() == Qt::LeftButton && chartRect().contains(e->position().toPoint()))
        pressAt_ = e->position().toPoint();
}

void OverviewWindow::mouseMoveEvent(QMouseEvent* e) {
    updateReadout(e->position().toPoint());
    if (!pressAt_)
        return;
    const QRect chart = chartRect();
    const int x = std::clamp(e->position().toPoint().x(), chart.left(), chart.right());
    // Until the band shows, a move of less than 4 pixels from the press keeps it a click; once
    // shown it follows the mouse even back over the press point.
    if (std::abs(x - pressAt_->x()) < kDragPixels && !band_->isVisible())
        return;
    band_->setGeometry(QRect(QPoint(std::min(x, pressAt_->x()), chart.top()),
                             QPoint(std::max(x, pressAt_->x()), chart.bottom())));
    band_->show();
}

void OverviewWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressAt_ || e->button() != Qt::LeftButton)
        return;
    const QPoint from = *pressAt_;
    // Cleared first, so every return below ends the press.
    pressAt_.reset();
    if (band_->isVisible()) {
        // A dragged band: the view becomes the records of the columns it covers.
        band_->hide();
        const QRect chart = chartRect();
        // The band's ends are clamped into the chart, so a release beyond its edge takes the edge
        // column.
        const int x0 = std::clamp(std::min(from.x(), e->position().toPoint().x()), chart.left(), chart.right());
        const int x1 = std::clamp(std::max(from.x(), e->position().toPoint().x()), chart.left(), chart.right());
        const std::optional<std::size_t> c0 = OverviewColumnAtX(chart, x0, kColumns);
        const std::optional<std::size_t> c1 = OverviewColumnAtX(chart, x1, kColumns);
        if (!c0 || !c1)
            return;
        const std::uint64_t first = *recordOfColumn(*c0, viewCount_, kColumns);
        // The view runs to the first record of the column after c1, or to the view's end when c1
        // is the last column, and keeps at least one record; setView then widens it to
        // kMinViewRecords.
        const std::uint64_t end = *c1 + 1 < kColumns ? *recordOfColumn(*c1 + 1, viewCount_, kColumns) : viewCount_;
        setView(viewFirst_ + first, std::max<std::uint64_t>(end, first + 1) - first);
        return;
    }
    // While the main window replays, a click does not move the slider.
    if (surface_.replaying())
        return;
    const std::optional<std::uint64_t> record = recordAtX(from.x());
    // A record past the slider's maximum is not selected, so the int cast only sees records within
    // the slider's range.
    if (record && *record <= static_cast<std::uint64_t>(surface_.slider().maximum()))
        surface_.slider().setValue(static_cast<int>(*record));
}

void OverviewWindow::wheelEvent(QWheelEvent* e) {
    const QRect chart = chartRect();
    // One step per 120 units of angleDelta; a smaller delta gives 0 steps and the event is passed
    // on.
    const int steps = e->angleDelta().y() / 120;
    if (steps == 0 || records_ == 0) {
        e->ignore();
        return;
    }
    // The record under the mouse stays under the mouse.
    const double at = std::clamp((e->position().x() - chart.left()) / std::max(1, chart.width()), 0.0, 1.0);
    // With the view at records 0..1000, the mouse at the chart's middle and one step in: at 0.5,
    // anchor 500, count 800, first 100, so record 500 stays under the mouse; negative steps zoom
    // out by 1.25 each.
    const double anchor = static_cast<double>(viewFirst_) + at * static_cast<double>(viewCount_);
    const double count = std::clamp(static_cast<double>(viewCount_) * std::pow(kWheelZoom, steps),
                                    static_cast<double>(std::min(kMinViewRecords, records_)), static_cast<double>(records_));
    // first is clamped so the view stays within the log; count never exceeds records_, so the
    // range is never inverted.
    const double first = std::clamp(anchor - at * count, 0.0, static_cast<double>(records_) - count);
    setView(static_cast<std::uint64_t>(std::llround(first)), static_cast<std::uint64_t>(std::llround(count)));
    e->accept();
}

namespace {
bool IsOverviewKey(const QKeyEvent* e) {
    // The keypad modifier is ignored, so the same keys on the keypad count.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    return mods == Qt::NoModifier && (e->key() == Qt::Key_Home || e->key() == Qt::Key_Escape || e->key() == Qt::Key_L ||
                                      e->key() == Qt::Key_I);
}
} // namespace

bool OverviewWindow::event(QEvent* e) {
    // The main window's shortcuts on these keys (the plot's zoom) are not meant for this window.
    if (e->type() == QEvent::ShortcutOverride && IsOverviewKey(static_cast<QKeyEvent*>(e))) {
        // Accepting the override makes Qt deliver the key to keyPressEvent instead of firing the
        // main window's shortcut.
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void OverviewWindow::keyPressEvent(QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    // Home and Escape both return to the whole log.
    if (mods == Qt::NoModifier && (e->key() == Qt::Key_Home || e->key() == Qt::Key_Escape)) {
        showWholeLog();
        return;
    }
    if (mods == Qt::NoModifier && e->key() == Qt::Key_L) {
        setLogScale(!settings_.logScale);
        return;
    }
    if (mods == Qt::NoModifier && e->key() == Qt::Key_I) {
        chooseIndicator();
        return;
    }
    QWidget::keyPressEvent(e);
}

void OverviewWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* log = menu.addAction(QCoreApplication::translate("spectr", "Логарифмическая шкала цвета"));
    log->setCheckable(true);
    log->setChecked(settings_.logScale);
    log->setShortcut(QKeySequence(Qt::Key_L));
    connect(log, &QAction::toggled, this, [this](bool on) { setLogScale(on); });
    QAction* whole = menu.addAction(QCoreApplication::translate("spectr", "Весь журнал"));
    whole->setShortcut(QKeySequence(Qt::Key_Home));
    // Whole log is disabled while the whole log is already shown.
    whole->setEnabled(viewFirst_ != 0 || viewCount_ != records_);
    connect(whole, &QAction::triggered, this, [this] { showWholeLog(); });
    menu.exec(e->globalPos());
}

void OverviewWindow::chooseIndicator() {
    // The meter's health indicators, each as a band under the overview; the context menu stays
    // the overview's own.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("OverviewIndicators"));
    menu.addSection(QCoreApplication::translate("spectr", "Показатель прибора"));
    // The group makes the checks exclusive; created with the menu as parent, it goes with the
    // menu.
    auto* group = new QActionGroup(&menu);
    auto add = [&](const QString& text, std::optional<diag::Indicator> ind, const QString& name) {
        QAction* a = menu.addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        // The current choice, None included, starts checked.
        a->setChecked(ind == indicator_);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ind] { setIndicator(ind); });
    };
    add(QCoreApplication::translate("spectr", "Нет"), std::nullopt, QStringLiteral("none"));
    const Language lang = report::TranslatedLanguage();
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const auto ind = static_cast<diag::Indicator>(i);
        const diag::IndicatorInfo& info = diag::indicatorInfo(ind);
        // Only indicators marked perRecord are offered.
        if (info.perRecord)
            add(report::IndicatorTitle(lang, ind), ind, QString::fromLatin1(info.name.data(), static_cast<qsizetype>(info.name.size())));
    }
    // The menu opens over the chart's centre, whatever the mouse's position.
    menu.exec(mapToGlobal(chartRect().center()));
}

void ShowLogOverview(Session& session, PlotSurface& surface) {
    const OnDemandLog& records = session.state().Records;
    // No overview opens without records.
    if (records.empty())
        return;
    // An open overview is raised and activated, not joined by a second one.
    if (Current) {
        Current->raise();
        Current->activateWindow();
        return;
    }
    Current = new OverviewWindow(session, surface, records.paths(), records.size());
    Current->show();
}

void CloseLogOverview() {
    // Deleted at once, not closed; its destructor cancels and joins both passes before this
    // returns.
    if (Current)
        delete Current.data();
}

} // namespace spectr
