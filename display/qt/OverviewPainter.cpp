#include "display/qt/OverviewPainter.h"

#include "display/Analysis.h"
#include "record/OleDate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace spectr {

namespace {

constexpr int kGap = 6;       // between the parts, and around the chart
constexpr int kTickLength = 4;
const QColor kEmptyColumn(235, 235, 235);
const QColor kBandFace(248, 248, 248);
const QColor kAxisColour(90, 90, 90);
const QColor kGapColour(220, 0, 0);
const std::array<QColor, 3> kBandColours{QColor(0, 90, 200), QColor(0, 140, 60), QColor(170, 60, 0)};

QLocale NumberLocale() {
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

QString Number(double v) {
    const double a = std::fabs(v);
    const int decimals = a == 0 || a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3;
    return NumberLocale().toString(v, 'f', decimals);
}

std::optional<QDateTime> DateTimeOf(double ole) {
    const std::optional<CivilTime> c = OleDateToCivil(ole);
    if (!c || c->year < 1 || c->year > 9999)
        return std::nullopt;
    return QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second, c->millisecond));
}

// Labels along a horizontal axis, each centred on its x, skipped where it would touch the one
// before.
void DrawAxisLabels(QPainter& painter, const QFontMetrics& fm, int y, const std::vector<std::pair<int, QString>>& labels,
                    int left, int right) {
    int lastRight = left - 1000;
    for (const auto& [x, text] : labels) {
        const int w = fm.horizontalAdvance(text);
        const int l = std::clamp(x - w / 2, left, std::max(left, right - w));
        if (l <= lastRight + 6)
            continue;
        painter.drawText(QPoint(l, y + fm.ascent()), text);
        lastRight = l + w;
    }
}

void PaintSpectrogram(QPainter& painter, const QRect& r, const OverviewData& d, ColourScale scale,
                      const QFontMetrics& fm) {
    const std::size_t columns = d.columns();
    QImage img(static_cast<int>(std::max<std::size_t>(columns, 1)), static_cast<int>(kSpectrumPoints),
               QImage::Format_RGB32);
    img.fill(kEmptyColumn);
    // The colour of every value up to the top is worked out once per picture (the map in 256
    // steps): a picture has a quarter of a million cells, repainted as the pass fills in.
    const std::uint16_t top = d.spectrogram.maxValue();
    std::array<QRgb, 256> map;
    for (std::size_t i = 0; i < map.size(); ++i) {
        const Rgb v = viridis(static_cast<double>(i) / 255.0);
        map[i] = qRgb(v.r, v.g, v.b);
    }
    std::vector<QRgb> colourOf(static_cast<std::size_t>(top) + 1);
    for (std::size_t v = 0; v <= top; ++v)
        colourOf[v] = map[static_cast<std::size_t>(std::lround(colourPosition(static_cast<double>(v), top, scale) * 255))];
    for (std::size_t k = 1; k <= kSpectrumPoints; ++k) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(kSpectrumPoints - k)));
        for (std::size_t c = 0; c < columns; ++c)
            if (d.spectrogram.filled(c))
                row[c] = colourOf[d.spectrogram.at(c, k)];
    }
    painter.drawImage(r, img);

    // Frequency (or point) axis on the left: the image's row k-1 from the bottom is point k,
    // so a value p (in points) sits p/255 of the height up.
    const bool hertz = d.maxFreq > 0;
    const double full = hertz ? d.maxFreq : static_cast<double>(kSpectrumPoints);
    const std::size_t maxTicks = static_cast<std::size_t>(std::max(2, r.height() / (fm.height() + 8)));
    painter.setPen(kAxisColour);
    for (const double v : axisTicks(0, full, maxTicks)) {
        const int y = r.bottom() - static_cast<int>(std::lround(v / full * (r.height() - 1)));
        painter.drawLine(r.left() - kTickLength, y, r.left() - 1, y);
        const QString text = FrequencyTickLabel(v, d.maxFreq);
        const int w = fm.horizontalAdvance(text);
        const int baseline = std::clamp(y + fm.ascent() / 2 - 1, r.top() + fm.ascent(), r.bottom() + fm.ascent());
        painter.drawText(QPoint(r.left() - kTickLength - 2 - w, baseline), text);
    }
    painter.drawRect(r.adjusted(-1, -1, 0, 0));
}

void PaintBand(QPainter& painter, const QRect& r, const TrendBands& band, const QColor& colour, const QString& name,
               const QFontMetrics& fm) {
    painter.fillRect(r, kBandFace);
    const std::size_t columns = band.columns();
    const auto range = band.range();
    if (range && columns > 0) {
        const double lo = range->first, hi = range->second > range->first ? range->second : range->first + 1;
        auto yOf = [&](double v) { return r.bottom() - static_cast<int>((v - lo) / (hi - lo) * (r.height() - 1)); };
        painter.setPen(colour);
        for (std::size_t c = 0; c < columns; ++c) {
            const TrendCell& cell = band.at(c);
            if (!cell.count)
                continue;
            // Every pixel a column covers, so that a wide picture has no holes between columns.
            const int x0 = r.left() + static_cast<int>(static_cast<double>(c) * r.width() / columns);
            const int x1 = std::max(x0, r.left() + static_cast<int>(static_cast<double>(c + 1) * r.width() / columns) - 1);
            const int y0 = yOf(cell.min), y1 = yOf(cell.max);
            if (x1 == x0)
                painter.drawLine(x0, y0, x0, y1);
            else
                painter.fillRect(QRect(QPoint(x0, std::min(y0, y1)), QPoint(x1, std::max(y0, y1))), colour);
        }
        // The band's range on the left.
        painter.setPen(kAxisColour);
        const QString top = Number(range->second), bottom = Number(range->first);
        painter.drawText(QPoint(r.left() - kTickLength - 2 - fm.horizontalAdvance(top), r.top() + fm.ascent()), top);
        if (r.height() >= 2 * fm.height() && bottom != top)
            painter.drawText(QPoint(r.left() - kTickLength - 2 - fm.horizontalAdvance(bottom), r.bottom()), bottom);
    }
    // The name in the top left corner, on the band's face so that a trace does not hide it.
    const int w = fm.horizontalAdvance(name);
    const QRect label(r.left() + 2, r.top() + 1, w + 6, std::min(fm.height(), r.height() - 1));
    painter.fillRect(label, QColor(248, 248, 248, 210));
    painter.setPen(colour.darker(130));
    painter.drawText(QPoint(label.left() + 3, label.top() + fm.ascent()), name);
    painter.setPen(kAxisColour);
    painter.drawRect(r.adjusted(-1, -1, 0, 0));
}

void PaintTimeAxis(QPainter& painter, const QRect& chart, const OverviewData& d, const QFontMetrics& fm) {
    painter.setPen(kAxisColour);
    const int y = chart.bottom() + 1;
    if (!std::isfinite(d.firstTime) || !std::isfinite(d.lastTime) || !(d.lastTime >= d.firstTime))
        return;
    // Seconds from the first record's midnight, so that ticks fall on round clock times.
    const double midnight = std::floor(d.firstTime);
    const double t0 = (d.firstTime - midnight) * 86400.0, t1 = (d.lastTime - midnight) * 86400.0;
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 12;
    const std::size_t maxTicks = static_cast<std::size_t>(std::max(2, chart.width() / labelWidth));
    const double step = timeTickStep(t1 - t0, maxTicks);
    std::vector<std::pair<int, QString>> labels;
    const std::size_t columns = d.columns();
    for (const double s : timeTicks(t0, t1, maxTicks)) {
        const double t = midnight + s / 86400.0;
        const std::optional<std::size_t> c = columnAtOrAfter(d.columnTime, t);
        if (!c)
            continue;
        const int x = chart.left() + static_cast<int>(static_cast<double>(*c) * chart.width() / columns);
        painter.drawLine(x, y, x, y + kTickLength - 1);
        labels.emplace_back(x, TimeTickLabel(t, step));
    }
    DrawAxisLabels(painter, fm, y + kTickLength, labels, chart.left(), chart.right());
    // The date of the first record, under the axis labels on the left.
    if (const auto dt = DateTimeOf(d.firstTime)) {
        // The date's form is the language's: 14.12.2026 in Russian, 2026-12-14 in English.
        const QString date = dt->date().toString(QCoreApplication::translate("spectr", "dd.MM.yyyy"));
        painter.drawText(QPoint(chart.left() - kTickLength - 2 - fm.horizontalAdvance(date), y + kTickLength + fm.ascent()),
                         date);
    }
}

} // namespace

QString TrendName(int band) {
    switch (band) {
    case 0: return QCoreApplication::translate("spectr", "Расход, м³/ч");
    case 1: return QCoreApplication::translate("spectr", "Амплитуда");
    default: return QCoreApplication::translate("spectr", "Частота, %");
    }
}

QString OverviewTitle(bool spectrogram) {
    return spectrogram ? QCoreApplication::translate("spectr", "Спектрограмма") : QCoreApplication::translate("spectr", "Тренды");
}

QString TimeTickLabel(double t, double stepSeconds) {
    const auto dt = DateTimeOf(t);
    if (!dt)
        return {};
    if (stepSeconds >= 86400)
        return dt->toString(QCoreApplication::translate("spectr", "dd.MM")); // 14.12, or 14 Dec
    return dt->toString(stepSeconds >= 60 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
}

QString FrequencyTickLabel(double value, double maxFreq) {
    if (maxFreq >= 10000) {
        const double k = value / 1000;
        return NumberLocale().toString(k, 'f', k == std::floor(k) ? 0 : 1) + QCoreApplication::translate("spectr", " кГц");
    }
    if (maxFreq > 0)
        return NumberLocale().toString(value, 'f', value == std::floor(value) ? 0 : 1) + QCoreApplication::translate("spectr", " Гц");
    return QCoreApplication::translate("spectr", "т. ") + QString::number(static_cast<long long>(std::lround(value)));
}

OverviewLayout LayoutOverview(const QRect& area, OverviewParts parts, const QFontMetrics& fm) {
    const int left = std::max({fm.horizontalAdvance(QCoreApplication::translate("spectr", "0000 кГц")), fm.horizontalAdvance(QCoreApplication::translate("spectr", "0000 Гц")),
                               fm.horizontalAdvance(QStringLiteral("00.00.0000")),
                               fm.horizontalAdvance(QStringLiteral("-0000,0"))}) +
                     kTickLength + 4;
    const int bottom = kTickLength + fm.height() + 2;
    OverviewLayout l;
    l.chart = QRect(area.left() + left, area.top() + kGap, std::max(1, area.width() - left - kGap),
                    std::max(1, area.height() - kGap - bottom));
    const QRect& c = l.chart;
    const int bandCount = parts == OverviewParts::Spectrogram ? 0 : 3;
    int bandsTop = c.top();
    if (parts != OverviewParts::Trends) {
        const int h = parts == OverviewParts::All ? c.height() * 3 / 5 : c.height();
        l.spectrogram = QRect(c.left(), c.top(), c.width(), std::max(1, h));
        bandsTop = l.spectrogram.bottom() + 1 + kGap;
    }
    if (bandCount) {
        const int h = std::max(1, (c.bottom() + 1 - bandsTop - (bandCount - 1) * kGap) / bandCount);
        for (int b = 0; b < bandCount; ++b)
            l.bands[static_cast<std::size_t>(b)] = QRect(c.left(), bandsTop + b * (h + kGap), c.width(), h);
    }
    return l;
}

std::optional<std::size_t> OverviewColumnAtX(const QRect& chart, int x, std::size_t columns) {
    if (columns == 0 || x < chart.left() || x > chart.right())
        return std::nullopt;
    // The column under the pixel's centre: on a chart narrower than the columns the last pixel
    // still reaches the last column.
    const auto c = static_cast<std::size_t>((static_cast<double>(x - chart.left()) + 0.5) * columns / chart.width());
    return std::min(c, columns - 1);
}

int OverviewXOfColumn(const QRect& chart, std::size_t column, std::size_t columns) {
    // Column c covers [c, c+1) of `columns` across the chart's width.
    return chart.left() + static_cast<int>((static_cast<double>(column) + 0.5) * chart.width() / columns);
}

void PaintOverview(QPainter& painter, const QRect& area, const OverviewData& d, const OverviewPicture& pic) {
    painter.save();
    painter.fillRect(area, pic.face);
    const QFontMetrics fm = painter.fontMetrics();
    const OverviewLayout l = LayoutOverview(area, pic.parts, fm);
    if (!l.spectrogram.isEmpty())
        PaintSpectrogram(painter, l.spectrogram, d, pic.scale, fm);
    const TrendBands* bands[] = {&d.flow, &d.amplitude, &d.freqPercent};
    for (std::size_t b = 0; b < 3; ++b)
        if (!l.bands[b].isEmpty())
            PaintBand(painter, l.bands[b], *bands[b], kBandColours[b], TrendName(static_cast<int>(b)), fm);
    const std::size_t columns = d.columns();
    // Gaps and the cursor over every part.
    const QRect& chart = l.chart;
    if (columns > 0) {
        painter.setPen(QPen(kGapColour, 1));
        for (const std::size_t c : d.gapColumns) {
            const int x = chart.left() + static_cast<int>((static_cast<double>(c) + 1) * chart.width() / columns);
            painter.drawLine(x, chart.top(), x, chart.bottom());
        }
        if (pic.cursor)
            if (const std::optional<int> x = OverviewCursorX(chart, d, *pic.cursor))
                PaintOverviewCursor(painter, chart, *x);
    }
    PaintTimeAxis(painter, chart, d, fm);
    painter.restore();
}

std::optional<int> OverviewCursorX(const QRect& chart, const OverviewData& d, std::uint64_t record) {
    const std::size_t columns = d.columns();
    if (columns == 0 || record < d.first || record - d.first >= d.total)
        return std::nullopt;
    const std::optional<std::size_t> c = columnOfRecord(record - d.first, d.total, columns);
    if (!c)
        return std::nullopt;
    return OverviewXOfColumn(chart, *c, columns);
}

void PaintOverviewCursor(QPainter& painter, const QRect& chart, int x) {
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawLine(x, chart.top(), x, chart.bottom());
    painter.restore();
}

} // namespace spectr
