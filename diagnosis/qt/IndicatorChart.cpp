/*
 * Draws one indicator's values over time into a rectangle of any QPainter, and writes that drawing
 * alone as a PNG or SVG picture. DrawIndicatorTrend lays out the title, value grid and time
 * labels, then reduces the points to one smallest-to-largest band per column, adds a thin joining
 * line when there are few points, dashes the limits and marks values outside them in red.
 * OutsideCount and the red marks use the same Outside test, so the title's count and the marks
 * agree. WriteIndicatorTrendPicture gets a GUI application first, draws into memory and hands the
 * bytes to WriteBytes in one step. MakeTrend fills an IndicatorTrend from an analysis series, the
 * window's time span and diag::recordLimits.
 */
#include "diagnosis/qt/IndicatorChart.h"

#include "display/qt/GuiApplication.h"
#include "diagnosis/qt/ReportText.h"
#include "platform/File.h"
#include "record/OleDate.h"

#include <QFont>
#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#ifdef SPECTR_HAVE_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cmath>
#include <memory>

namespace spectr::report {

namespace {

// A missing limit never counts, and a value equal to a limit is inside. Because NaN compares false
// both ways, a NaN value is never outside.
bool Outside(const IndicatorTrend& t, double v)
{
    return (t.low && v < *t.low) || (t.high && v > *t.high);
}

// "14.12 03:12" (a span of days) or "03:12:45".
QString TimeLabel(double ole, bool withDay)
{
    // When the OLE date cannot be turned into a civil time, the raw OLE number with four decimals
    // is shown instead.
    const auto c = spectr::OleDateToCivil(ole);
    if (!c)
        return QString::number(ole, 'f', 4);
    if (withDay)
        return QString::asprintf("%02d.%02d %02d:%02d", c->day, c->month, c->hour, c->minute);
    return QString::asprintf("%02d:%02d:%02d", c->hour, c->minute, c->second);
}

// A round step for about `count` ticks over `span`.
double NiceStep(double span, int count)
{
    // A count below 1 is taken as 1. Example: span 0.37 and count 4 give raw 0.0925 and mag 0.01;
    // 0.01, 0.02 and 0.05 are too small, so the step is 0.1.
    const double raw = span / std::max(1, count);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag)
            return m * mag;
    // For a finite positive raw, raw / mag lies in [1, 10), so the loop has already returned; this
    // line is reached only when the comparisons fail, as with NaN.
    return 10 * mag;
}

} // namespace

// The red marks are thinned to one per column, so this count can be larger than the number of dots
// drawn.
std::size_t OutsideCount(const IndicatorTrend& trend)
{
    return static_cast<std::size_t>(
        std::count_if(trend.points.begin(), trend.points.end(), [&](const auto& p) { return Outside(trend, p.value); }));
}

// The painter state is saved here and restored on both exits, so the caller's font, pen, brush and
// clipping come back unchanged.
void DrawIndicatorTrend(QPainter& painter, const QRectF& area, const IndicatorTrend& t, Language language, double scale)
{
    painter.save();
    QFont font = painter.font();
    font.setFamily(QStringLiteral("DejaVu Sans"));
    // The font is 11 px times `scale`, never below 6 px: at the PDF's scale of 300/96 it is 34 px,
    // and at scale 0.4 it is held at 6.
    font.setPixelSize(std::max(6, static_cast<int>(std::lround(11 * scale))));
    painter.setFont(font);
    const QFontMetricsF fm(font, painter.device());
    const double line = fm.height();

    // Title: name, unit, the limits and how many values left them.
    QString title = IndicatorTitle(language, t.indicator);
    const QString unit = IndicatorUnit(language, t.indicator);
    if (!unit.isEmpty())
        title += QStringLiteral(", ") + unit;
    // The limits and the outside count are added only when at least one limit exists; a missing
    // side is shown as a dash.
    if (t.low || t.high) {
        title += QStringLiteral("   ") + Tr(language, "пределы записи ", "record limits ") +
                 (t.low ? Figure(language, *t.low) : QStringLiteral("—")) + QStringLiteral(" … ") +
                 (t.high ? Figure(language, *t.high) : QStringLiteral("—"));
        title += QStringLiteral("   ") + Tr(language, "вне пределов: ", "outside: ") +
                 QString::number(OutsideCount(t)) + QStringLiteral(" / ") + QString::number(t.points.size());
    }
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(title, Qt::ElideRight, area.width()));

    // Value range: the values and the limits, with a little room.
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : t.points) {
        lo = std::min(lo, p.value);
        hi = std::max(hi, p.value);
    }
    // The limits widen the range too, so their dashed lines always fall inside the plot.
    for (const auto& lim : {t.low, t.high})
        if (lim) {
            lo = std::min(lo, *lim);
            hi = std::max(hi, *lim);
        }
    // With no points and no limits, lo is still +infinity, so a range of 0 to 1 is used.
    if (!std::isfinite(lo)) {
        lo = 0;
        hi = 1;
    }
    // A flat range is widened by 1% of its size on each side (at least 1e-6). For all values equal
    // to 50: lo becomes 49.75 and hi 50.25, and the 8% padding then gives 49.71 to 50.29.
    if (hi - lo < 1e-12 * std::max(1.0, std::abs(hi)))
        lo -= 0.5 * std::max(1e-6, std::abs(lo) * 0.01), hi += 0.5 * std::max(1e-6, std::abs(hi) * 0.01);
    const double pad = (hi - lo) * 0.08;
    lo -= pad;
    hi += pad;

    // The label column is as wide as a long sample figure, so value labels do not run into the
    // plot.
    const double labelWidth = fm.horizontalAdvance(QStringLiteral("−0000,000"));
    // 1.3 lines are left above the plot for the title and 1.3 below for the time labels.
    const QRectF plot(area.left() + labelWidth + 4 * scale, area.top() + line * 1.3,
                      area.width() - labelWidth - 8 * scale, area.height() - line * 2.6);
    // When the area is too small, only the title is drawn; the painter is restored before
    // returning.
    if (plot.width() < 10 || plot.height() < 10) {
        painter.restore();
        return;
    }
    // A zero-length time span is widened by one second (1/86400 of a day), so xOf never divides by
    // zero.
    const double t0 = t.firstTime, t1 = t.lastTime > t.firstTime ? t.lastTime : t.firstTime + 1.0 / 86400;
    const auto xOf = [&](double time) { return plot.left() + (time - t0) / (t1 - t0) * plot.width(); };
    const auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

    painter.fillRect(plot, QColor(250, 250, 250));
    // Grid and value labels.
    QPen grid(QColor(215, 215, 215));
    grid.setWidthF(0.6 * scale);
    // About four grid lines. The loop starts at the first multiple of the step at or above lo.
    const double step = NiceStep(hi - lo, 4);
    for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), yOf(v)), QPointF(plot.right(), yOf(v)));
        painter.setPen(Qt::black);
        // A value within a millionth of a step of zero is printed as 0, so rounding residue does
        // not show as a tiny negative number.
        painter.drawText(QRectF(area.left(), yOf(v) - line / 2, labelWidth, line), Qt::AlignRight | Qt::AlignVCenter,
                         Figure(language, std::abs(v) < step * 1e-6 ? 0.0 : v));
    }
    // Time labels: the ends and the middle.
    const bool withDay = t1 - t0 > 0.5;
    painter.setPen(Qt::black);
    const double ty = plot.bottom() + 2 * scale;
    painter.drawText(QRectF(plot.left(), ty, plot.width() / 3, line), Qt::AlignLeft | Qt::AlignTop, TimeLabel(t0, withDay));
    painter.drawText(QRectF(plot.left() + plot.width() / 3, ty, plot.width() / 3, line), Qt::AlignHCenter | Qt::AlignTop,
                     TimeLabel((t0 + t1) / 2, withDay));
    painter.drawText(QRectF(plot.right() - plot.width() / 3, ty, plot.width() / 3, line), Qt::AlignRight | Qt::AlignTop,
                     TimeLabel(t1, withDay));

    // The band: per column the smallest and largest value.
    const int columns = std::max(1, static_cast<int>(plot.width() / scale));
    std::vector<double> cmin(static_cast<std::size_t>(columns), INFINITY), cmax(static_cast<std::size_t>(columns), -INFINITY);
    for (const auto& p : t.points) {
        // A point at exactly t1, or outside the time axis, would map past the last column; the
        // clamp keeps it in range.
        const int c = std::clamp(static_cast<int>((p.time - t0) / (t1 - t0) * columns), 0, columns - 1);
        cmin[static_cast<std::size_t>(c)] = std::min(cmin[static_cast<std::size_t>(c)], p.value);
        cmax[static_cast<std::size_t>(c)] = std::max(cmax[static_cast<std::size_t>(c)], p.value);
    }
    QPen band(QColor(30, 90, 200));
    band.setWidthF(1.0 * scale);
    band.setCapStyle(Qt::FlatCap);
    painter.setPen(band);
    // Clipping keeps the band, the joining line, the limits and the marks inside the plot.
    painter.setClipRect(plot);
    const double colWidth = plot.width() / columns;
    // Fewer values than columns: a line through them, so that the trend reads as one.
    if (t.points.size() <= static_cast<std::size_t>(columns) && t.points.size() > 1) {
        QPainterPath path;
        for (std::size_t i = 0; i < t.points.size(); ++i) {
            const QPointF pt(xOf(t.points[i].time), yOf(t.points[i].value));
            i == 0 ? path.moveTo(pt) : path.lineTo(pt);
        }
        QPen thin(QColor(30, 90, 200, 150));
        thin.setWidthF(0.6 * scale);
        painter.strokePath(path, thin);
    }
    for (int c = 0; c < columns; ++c) {
        if (!std::isfinite(cmin[static_cast<std::size_t>(c)]))
            continue;
        const double x = plot.left() + (c + 0.5) * colWidth;
        double y0 = yOf(cmin[static_cast<std::size_t>(c)]), y1 = yOf(cmax[static_cast<std::size_t>(c)]);
        // A column whose smallest and largest values nearly coincide is stretched to at least
        // `scale` tall, so a single value stays visible.
        if (std::abs(y0 - y1) < scale)
            y0 += 0.5 * scale, y1 -= 0.5 * scale;
        painter.drawLine(QPointF(x, y0), QPointF(x, y1));
    }
    // Limits.
    QPen limit(QColor(200, 0, 0));
    limit.setWidthF(1.0 * scale);
    limit.setStyle(Qt::DashLine);
    painter.setPen(limit);
    for (const auto& lim : {t.low, t.high})
        if (lim)
            painter.drawLine(QPointF(plot.left(), yOf(*lim)), QPointF(plot.right(), yOf(*lim)));
    // Values outside: a red mark each (one a column is enough to be seen).
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 0, 0));
    int lastColumn = -1;
    const double r = 1.8 * scale;
    for (const auto& p : t.points) {
        if (!Outside(t, p.value))
            continue;
        // Only an outside point in the same column as the previous outside point is skipped; a
        // later return to that column is marked again.
        const int c = static_cast<int>((xOf(p.time) - plot.left()) / colWidth);
        if (c == lastColumn)
            continue;
        lastColumn = c;
        painter.drawEllipse(QPointF(xOf(p.time), yOf(p.value)), r, r);
    }
    // Clipping is switched off before the frame is drawn, so its full pen width shows on the
    // plot's edge.
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    QPen frame(QColor(120, 120, 120));
    frame.setWidthF(0.6 * scale);
    painter.setPen(frame);
    painter.drawRect(plot);
    painter.restore();
}

bool WriteIndicatorTrendPicture(const IndicatorTrend& trend, Language language, int width, int height,
                                const std::string& path, bool svg, std::string& error)
{
    // The returned application is held until drawing is done; a non-empty `error` means no GUI
    // application could be had.
    const auto app = EnsureGuiApplication("a picture with labels", error);
    if (!error.empty())
        return false;
    // Drawn in memory and written in one step, as every picture is.
    QByteArray bytes;
    if (svg) {
#ifdef SPECTR_HAVE_SVG
        QBuffer buffer(&bytes);
        QSvgGenerator gen;
        gen.setOutputDevice(&buffer);
        gen.setSize(QSize(width, height));
        gen.setViewBox(QRect(0, 0, width, height));
        QPainter p;
        if (!p.begin(&gen)) {
            error = "cannot draw the picture";
            return false;
        }
        p.fillRect(QRect(0, 0, width, height), Qt::white);
        // The trend is drawn inside a margin of 6 px at the sides and 4 px at top and bottom.
        DrawIndicatorTrend(p, QRectF(6, 4, width - 12, height - 8), trend, language);
        if (!p.end()) {
            error = "cannot draw the picture";
            return false;
        }
#else
        error = "this build cannot write SVG";
        return false;
#endif
    } else {
        // A very large size can give a null image, which is reported as a memory error.
        QImage image(width, height, QImage::Format_RGB32);
        if (image.isNull()) {
            error = "not enough memory for a picture of this size";
            return false;
        }
        image.fill(Qt::white);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            DrawIndicatorTrend(p, QRectF(6, 4, width - 12, height - 8), trend, language);
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            error = "cannot encode the picture";
            return false;
        }
    }
    return WriteBytes(bytes, path, error);
}

} // namespace spectr::report

namespace spectr::report {

// Points come from analysis.series, the axis from the window's first and last time, and the limits
// from diag::recordLimits for this baseline and these options.
IndicatorTrend MakeTrend(const diag::WindowAnalysis& analysis, const diag::WindowResult& window,
                         const diag::Baseline* baseline, const diag::VerifyOptions& options, diag::Indicator indicator)
{
    IndicatorTrend t;
    t.indicator = indicator;
    t.points = analysis.series(indicator);
    t.firstTime = window.firstTime;
    t.lastTime = window.lastTime;
    const diag::RecordLimits limits = diag::recordLimits(indicator, baseline, options);
    t.low = limits.low;
    t.high = limits.high;
    return t;
}

} // namespace spectr::report
