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
const QColor kStripFace(228, 228, 228);
constexpr int kMarkWidth = 3;  // the least width of a gap's mark, so that a lone pause shows
constexpr int kStripSpace = 2; // between the spectrogram's frame and the gap strip
constexpr int kBarWidth = 10;  // the colour bar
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

int BarTickY(const QRect& bar, double position) {
    return bar.bottom() - static_cast<int>(std::lround(position * std::max(1, bar.height() - 1)));
}

// The colour map from the bottom (0) to the top (the largest value) of the bar, with the values
// of its ends and round ones between them on the right.
void PaintColourBar(QPainter& painter, const QRect& r, std::uint16_t top, ColourScale scale, const QFontMetrics& fm) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const double position = static_cast<double>(r.bottom() - y) / std::max(1, r.height() - 1);
        const Rgb c = viridis(static_cast<double>(std::lround(position * 255)) / 255.0);
        painter.fillRect(QRect(r.left(), y, r.width(), 1), QColor(c.r, c.g, c.b));
    }
    painter.setPen(kAxisColour);
    painter.drawRect(r.adjusted(-1, -1, 0, 0));
    for (const OverviewLabel& l : ColourBarLabels(r, top, scale, fm)) {
        painter.drawLine(r.right() + 1, l.tickY, r.right() + kTickLength, l.tickY);
        painter.drawText(QPoint(l.rect.left(), l.rect.top() + fm.ascent()), l.text);
    }
}

// A mark for every column a pause in the polling fell into.
void PaintGapStrip(QPainter& painter, const QRect& r, const OverviewData& d) {
    painter.fillRect(r, kStripFace);
    const std::size_t columns = d.columns();
    if (columns == 0)
        return;
    for (const std::size_t c : d.gapColumns) {
        const auto [x0, x1] = gapMarkSpan(c, r.width(), columns, kMarkWidth);
        painter.fillRect(QRect(QPoint(r.left() + x0, r.top()), QPoint(r.left() + x1, r.bottom())), kGapColour);
    }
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

OverviewLayout LayoutOverview(const QRect& area, OverviewParts parts, const QFontMetrics& fm, bool colourBar) {
    const int left = std::max({fm.horizontalAdvance(QCoreApplication::translate("spectr", "0000 кГц")), fm.horizontalAdvance(QCoreApplication::translate("spectr", "0000 Гц")),
                               fm.horizontalAdvance(QStringLiteral("00.00.0000")),
                               fm.horizontalAdvance(QStringLiteral("-0000,0"))}) +
                     kTickLength + 4;
    const int bottom = kTickLength + fm.height() + 2;
    // The colour bar, its ticks and its labels (values up to 65535) on the right.
    const bool bar = colourBar && parts != OverviewParts::Trends;
    const int right = bar ? kGap + 2 + kBarWidth + kTickLength + 3 + fm.horizontalAdvance(QStringLiteral("00000")) : 0;
    // The gap strip: thin, a third of a line, and apart from the parts above and below it.
    const int strip = std::max(4, fm.height() / 3);
    const int stripRoom = strip + kStripSpace + 1;
    OverviewLayout l;
    l.chart = QRect(area.left() + left, area.top() + kGap, std::max(1, area.width() - left - kGap - right),
                    std::max(1, area.height() - kGap - bottom));
    const QRect& c = l.chart;
    const int bandCount = parts == OverviewParts::Spectrogram ? 0 : 3;
    int bandsTop = c.top();
    int bandsBottom = c.bottom();
    if (parts != OverviewParts::Trends) {
        const int h = parts == OverviewParts::All ? (c.height() - stripRoom) * 3 / 5 : c.height() - stripRoom;
        l.spectrogram = QRect(c.left(), c.top(), c.width(), std::max(1, h));
        l.gaps = QRect(c.left(), l.spectrogram.bottom() + 1 + kStripSpace + 1, c.width(), strip);
        bandsTop = l.gaps.bottom() + 1 + kGap;
        if (bar)
            l.colourBar = QRect(c.right() + 1 + kGap + 2, l.spectrogram.top(), kBarWidth, l.spectrogram.height());
    } else {
        // Only the bands: the strip under the last one, above the time axis.
        l.gaps = QRect(c.left(), c.bottom() - strip + 1, c.width(), strip);
        bandsBottom = l.gaps.top() - 1 - kStripSpace - 1;
    }
    if (bandCount) {
        const int h = std::max(1, (bandsBottom + 1 - bandsTop - (bandCount - 1) * kGap) / bandCount);
        for (int b = 0; b < bandCount; ++b)
            l.bands[static_cast<std::size_t>(b)] = QRect(c.left(), bandsTop + b * (h + kGap), c.width(), h);
    }
    return l;
}

std::optional<std::size_t> OverviewColumnAtX(const QRect& chart, int x, std::size_t columns) {
    return columnAtPixel(x - chart.left(), chart.width(), columns);
}

int OverviewXOfColumn(const QRect& chart, std::size_t column, std::size_t columns) {
    // Column c covers [c, c+1) of `columns` across the chart's width.
    return chart.left() + static_cast<int>((static_cast<double>(column) + 0.5) * chart.width() / columns);
}

void PaintOverview(QPainter& painter, const QRect& area, const OverviewData& d, const OverviewPicture& pic) {
    painter.save();
    painter.fillRect(area, pic.face);
    const QFontMetrics fm = painter.fontMetrics();
    const OverviewLayout l = LayoutOverview(area, pic.parts, fm, pic.colourBar);
    if (!l.spectrogram.isEmpty())
        PaintSpectrogram(painter, l.spectrogram, d, pic.scale, fm);
    if (!l.colourBar.isEmpty())
        PaintColourBar(painter, l.colourBar, d.spectrogram.maxValue(), pic.scale, fm);
    PaintGapStrip(painter, l.gaps, d);
    const TrendBands* bands[] = {&d.flow, &d.amplitude, &d.freqPercent};
    for (std::size_t b = 0; b < 3; ++b)
        if (!l.bands[b].isEmpty())
            PaintBand(painter, l.bands[b], *bands[b], kBandColours[b], TrendName(static_cast<int>(b)), fm);
    const std::size_t columns = d.columns();
    // The cursor over every part.
    const QRect& chart = l.chart;
    if (columns > 0) {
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

QColor OverviewGapColour() { return kGapColour; }

std::vector<OverviewLabel> ColourBarLabels(const QRect& bar, std::uint16_t top, ColourScale scale, const QFontMetrics& fm) {
    std::vector<OverviewLabel> labels;
    if (bar.isEmpty())
        return labels;
    // A label a line high, centred on its tick; the ticks two lines apart or more, so that no
    // label touches the next and the bar is not crowded. The top one may rise into the margin
    // above the bar, no further.
    const int line = fm.height();
    const std::size_t maxTicks = static_cast<std::size_t>(std::max(1, (bar.height() - 1) / (2 * line)));
    for (const ColourTick& t : colourBarTicks(top, scale, maxTicks)) {
        const QString text = QString::number(std::llround(t.value)); // cells hold whole numbers
        const int y = BarTickY(bar, t.position);
        const int labelTop = std::max(y - line / 2, bar.top() - kGap + 1);
        labels.push_back({QRect(bar.right() + kTickLength + 3, labelTop, fm.horizontalAdvance(text), line), text, y});
    }
    return labels;
}

namespace {

// "14.12.2026 03:12:45" for a column's time; a dash for a column no dated record fell into.
QString ReadoutTime(double ole) {
    const auto dt = DateTimeOf(ole);
    if (!dt)
        return QStringLiteral("—");
    return dt->date().toString(QCoreApplication::translate("spectr", "dd.MM.yyyy")) + QLatin1Char(' ') +
           dt->time().toString(QStringLiteral("HH:mm:ss"));
}

// The frequency of point k to a hundredth of a kHz (a point is some 400 Hz on a 100 kHz
// meter), in Hz for a meter under 10 kHz, with the point's number; the number alone while
// MaxFreq is not known.
QString ReadoutFrequency(std::size_t point, double maxFreq) {
    const QString number = QCoreApplication::translate("spectr", "т. ") + QString::number(point);
    if (!(maxFreq > 0))
        return number;
    const double hz = pointFrequency(static_cast<double>(point), maxFreq);
    const QString f = maxFreq >= 10000
                          ? NumberLocale().toString(hz / 1000, 'f', 2) + QCoreApplication::translate("spectr", " кГц")
                          : NumberLocale().toString(hz, 'f', 1) + QCoreApplication::translate("spectr", " Гц");
    return f + QStringLiteral(" (") + number + QLatin1Char(')');
}

} // namespace

QString OverviewReadout(const OverviewLayout& l, const OverviewData& d, QPoint at) {
    const std::size_t columns = d.columns();
    if (columns == 0 || at.x() < l.chart.left() || at.x() > l.chart.right())
        return {};
    const int x = at.x() - l.chart.left(), width = l.chart.width();
    const std::optional<std::size_t> column = columnAtPixel(x, width, columns);
    if (!column)
        return {};
    const QString sep = QStringLiteral(" · ");
    if (l.spectrogram.contains(at)) {
        const QString time = ReadoutTime(d.columnTime[*column]);
        const std::optional<std::size_t> point = pointAtRow(at.y() - l.spectrogram.top(), l.spectrogram.height());
        if (!point)
            return {};
        const QString value = d.spectrogram.filled(*column) ? QString::number(d.spectrogram.at(*column, *point))
                                                             : QCoreApplication::translate("spectr", "нет спектра");
        return time + sep + ReadoutFrequency(*point, d.maxFreq) + sep + value;
    }
    // The bands and the strip draw every column over its own pixels: a pixel shows them all,
    // from the time of the first.
    const auto [first, end] = columnsAtPixel(x, width, columns);
    const QString time = ReadoutTime(d.columnTime[first]);
    if (l.gaps.contains(at)) {
        const std::size_t gaps = gapsAtPixel(d.gapColumns, x, width, columns, kMarkWidth);
        return gaps == 0 ? time : time + sep + QCoreApplication::translate("spectr", "пропуски опроса: %1").arg(gaps);
    }
    const TrendBands* bands[] = {&d.flow, &d.amplitude, &d.freqPercent};
    for (std::size_t b = 0; b < 3; ++b) {
        if (!l.bands[b].contains(at))
            continue;
        std::optional<TrendCell> cell;
        for (std::size_t c = first; c < end; ++c) {
            const TrendCell& one = bands[b]->at(c);
            if (!one.count)
                continue;
            if (!cell)
                cell = one;
            cell->min = std::min(cell->min, one.min);
            cell->max = std::max(cell->max, one.max);
        }
        const QString value = !cell                      ? QStringLiteral("—")
                              : Number(cell->min) == Number(cell->max) ? Number(cell->min)
                                                                       : Number(cell->min) + QStringLiteral(" … ") + Number(cell->max);
        return time + sep + TrendName(static_cast<int>(b)) + QStringLiteral(": ") + value;
    }
    return {};
}

void PaintOverviewCursor(QPainter& painter, const QRect& chart, int x) {
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawLine(x, chart.top(), x, chart.bottom());
    painter.restore();
}

} // namespace spectr
