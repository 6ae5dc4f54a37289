/*
 * Paints the analysis plot with Qt: a face-coloured frame, a grid with axis labels, and the
 * spectrum traces. The traces are either the live, hold, average, reference and comparison curves,
 * or the A−B difference of two comparisons. The plot also gets peak marks with labels and a
 * legend. PaintAnalysis takes the inner area from AnalysisInnerArea and the zoom from
 * AnalysisView. It draws the grid, ticks and clipped traces, and keeps each drawn curve and mark
 * as an obstacle. It then places the legend with PlaceLegend before the peak labels with
 * PlacePeakLabels, so that the labels avoid the legend. It returns what it placed as
 * AnalysisLabels. PaintReport draws a caption above the same picture for a report.
 */
#include "display/qt/AnalysisPainter.h"

#include "display/PlotLabels.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace spectr {

namespace {

constexpr int kAxisLeft = 44;   // room for the amplitude labels
constexpr int kAxisBottom = 16; // room for the frequency labels
constexpr int kTopRoom = 6;     // half a label above the top tick
constexpr int kHeadroom = 3;    // between the frame's top line and the top of the scale
constexpr int kSampleWidth = 18; // a legend entry's line sample and the gap after it

// Decimals that show a tick step without noise: 0 for steps of 1 and more.
int DecimalsFor(double step) {
    // The negated test also sends NaN to 0 decimals.
    if (!(step > 0) || step >= 1) return 0;
    // A step of 0.2 gives ceil(0.699) = 1 decimal and 0.05 gives 2. The 1e-9 keeps an exact power
    // of ten such as 0.1 at 1 decimal despite log10 rounding. The result is capped at 6.
    return std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

// The user's decimal separator, no group separators (they crowd an axis).
QLocale NumberLocale() {
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

QString Number(double v, int decimals) { return NumberLocale().toString(v, 'f', decimals); }

template <class Values>
QPolygonF Trace(const Values& values, const ZoomView& view) {
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(kSpectrumPoints));
    // Point k sits at x = k in data units, and its value is element k - 1.
    for (std::size_t k = 1; k <= kSpectrumPoints; ++k)
        line.append(QPointF(view.toPixelX(static_cast<double>(k)),
                            view.toPixelY(static_cast<double>(values[k - 1]))));
    return line;
}

} // namespace

PlotArea AnalysisInnerArea(const PlotArea& outer) {
    PlotArea a;
    a.PlotLeft = outer.PlotLeft + kAxisLeft;
    // Leaves 44 px on the left for the amplitude labels and 4 px on the right. The max(1, ...)
    // keeps the sizes positive in a tiny window; an outer width of 100 gives 52.
    a.PlotWidth = std::max(1, outer.PlotWidth - kAxisLeft - 4);
    a.PlotBottom = outer.PlotBottom - kAxisBottom;
    a.PlotHeight = std::max(1, outer.PlotHeight - kAxisBottom - kTopRoom);
    return a;
}

PlotArea AnalysisCurveArea(const PlotArea& outer) {
    PlotArea a = AnalysisInnerArea(outer);
    // The curves stop 3 px below the inner area's top, so the top of the scale stays under the
    // frame's top line.
    a.PlotHeight = std::max(1, a.PlotHeight - kHeadroom);
    return a;
}

QString ReferenceRecordName(const QString& fileName, std::size_t record) {
    return QCoreApplication::translate("spectr", "%1, запись %2").arg(fileName).arg(record);
}

std::array<double, kSpectrumPoints> CompareDifference(const SpectrumValues& a, const SpectrumValues& b) {
    std::array<double, kSpectrumPoints> d{};
    for (std::size_t k = 0; k < kSpectrumPoints; ++k)
        d[k] = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    return d;
}

namespace {

// Half the height of the difference view's axis: the largest |A - B|, at least 1.
double DifferenceHalfRange(const AnalysisPicture& p) {
    // Starting at 1 keeps the axis from collapsing to zero height when A and B are equal
    // everywhere.
    double m = 1;
    // This needs both compareA and compareB; AnalysisView calls it only when ShowsDifference
    // holds.
    for (double v : CompareDifference(p.compareA->points, p.compareB->points))
        m = std::max(m, std::fabs(v));
    return m;
}

} // namespace

ZoomView AnalysisView(const AnalysisPicture& picture) {
    if (ShowsDifference(picture)) {
        // -m..m drawn as 0..2m: the view keeps its x zoom, the amplitude axis is the whole range.
        const double m = DifferenceHalfRange(picture);
        // With m = 50 the view runs 0..100: a difference of -50 is drawn at 0 and a difference of
        // 0 at 50.
        ZoomView view(AnalysisCurveArea(picture.outer), 2 * m);
        view.setRanges(picture.x, DataRange{0, 2 * m});
        return view;
    }
    ZoomView view(AnalysisCurveArea(picture.outer), picture.yTop);
    // Without a stored amplitude range, the amplitude axis runs from 0 to yTop.
    view.setRanges(picture.x, picture.y.value_or(DataRange{0, picture.yTop}));
    return view;
}

QString PointLabel(double point, double maxFreq) {
    // Once MaxFreq is known, the label is the point's frequency with one decimal and the unit.
    // Before that, it is the point number rounded to an integer.
    if (maxFreq > 0)
        return NumberLocale().toString(pointFrequency(point, maxFreq), 'f', 1) + QCoreApplication::translate("spectr", " Гц");
    return QCoreApplication::translate("spectr", "т. ") + QString::number(static_cast<long long>(std::lround(point)));
}

// Whole values show no decimals and any other value shows one: 12 gives "12", 12.25 gives "12.3"
// in the user's separator.
QString AmplitudeLabel(double value) { return NumberLocale().toString(value, 'f', value == std::floor(value) ? 0 : 1); }

AnalysisLabels PaintAnalysis(QPainter& painter, const AnalysisPicture& pic) {
    const PlotArea& o = pic.outer;
    const PlotArea in = AnalysisInnerArea(o);
    const ZoomView view = AnalysisView(pic);
    const bool difference = ShowsDifference(pic);
    // The difference view draws value v at v + shift, so that its axis runs -m..m.
    const double shift = difference ? view.y().hi / 2 : 0;
    const QFontMetrics fm = painter.fontMetrics();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Fills 4 px beyond the outer area on each side with the face colour, erasing whatever was
    // painted there before.
    painter.fillRect(QRect(o.PlotLeft - 4, o.PlotBottom - o.PlotHeight - 4, o.PlotWidth + 9, o.PlotHeight + 9), pic.face);
    // The extra pixel lets the frame drawn at the end, with adjusted(0, 0, -1, -1), fall on the
    // inner area's edges.
    const QRect plotRect(in.PlotLeft, in.PlotBottom - in.PlotHeight, in.PlotWidth + 1, in.PlotHeight + 1);
    painter.fillRect(plotRect, Qt::white);

    // Amplitude axis.
    const std::size_t yMax = static_cast<std::size_t>(std::clamp(in.PlotHeight / 28, 2, 10));
    // Ticks are chosen in shown values, so the difference view lists -m..m, and each tick is drawn
    // at v + shift.
    const std::vector<double> yTicks = axisTicks(view.y().lo - shift, view.y().hi - shift, yMax);
    const int yDecimals = DecimalsFor(niceTickStep(view.y().hi - view.y().lo, yMax));
    painter.setPen(GridColor());
    for (double v : yTicks) {
        const int py = static_cast<int>(std::lround(view.toPixelY(v + shift)));
        painter.drawLine(in.PlotLeft, py, in.PlotLeft + in.PlotWidth, py);
    }
    // Frequency axis: ticks in Hz once MaxFreq is known, point numbers before.
    const bool hz = pic.maxFreq > 0;
    // Converts point numbers to Hz, with point 255 at MaxFreq: a MaxFreq of 5100 gives 20 Hz per
    // point. Without MaxFreq the scale is 1, so the ticks are point numbers.
    const double scale = hz ? pic.maxFreq / static_cast<double>(kSpectrumPoints) : 1.0;
    // About one frequency tick per 64 px, between 2 and 12.
    const std::size_t xMax = static_cast<std::size_t>(std::clamp(in.PlotWidth / 64, 2, 12));
    const std::vector<double> xTicks = axisTicks(view.x().lo * scale, view.x().hi * scale, xMax);
    const int xDecimals = DecimalsFor(niceTickStep((view.x().hi - view.x().lo) * scale, xMax));
    for (double f : xTicks) {
        // Dividing by scale turns the tick back into point units before the pixel mapping.
        const int px = static_cast<int>(std::lround(view.toPixelX(f / scale)));
        painter.drawLine(px, in.PlotBottom - in.PlotHeight, px, in.PlotBottom);
    }

    painter.setPen(Qt::black);
    const QString unit = hz ? QCoreApplication::translate("spectr", "Гц") : QCoreApplication::translate("spectr", "точка");
    // The unit text is right-aligned to the inner area's right edge.
    const int unitLeft = in.PlotLeft + in.PlotWidth - fm.horizontalAdvance(unit);
    const int labelTop = in.PlotBottom + 2;
    painter.drawText(QPoint(unitLeft, labelTop + fm.ascent()), unit);
    for (double f : xTicks) {
        const QString t = Number(f, xDecimals);
        const int w = fm.horizontalAdvance(t);
        const int px = static_cast<int>(std::lround(view.toPixelX(f / scale)));
        // Each tick label is centred under its tick but never starts left of the outer area.
        const int left = std::max(o.PlotLeft, px - w / 2);
        if (left + w + 4 > unitLeft) continue; // the unit keeps its place
        painter.drawText(QPoint(left, labelTop + fm.ascent()), t);
    }
    for (double v : yTicks) {
        const QString t = Number(v, yDecimals);
        const int py = static_cast<int>(std::lround(view.toPixelY(v + shift)));
        // Right-aligned 4 px left of the axis and centred vertically on its grid line.
        painter.drawText(QPoint(in.PlotLeft - 4 - fm.horizontalAdvance(t), py - fm.height() / 2 + fm.ascent()), t);
    }

    // The curves, clipped to the plot: behind the live curve, from the reference up.
    painter.setClipRect(plotRect);
    std::vector<PixelCurve> drawn; // where the legend should not stand
    // Draws the polyline and records it as a PixelCurve, so that PlaceLegend can count the columns
    // the legend would cover.
    auto draw = [&](const QColor& c, const QPolygonF& line) {
        painter.setPen(QPen(c, 1));
        painter.drawPolyline(line);
        PixelCurve curve;
        curve.reserve(static_cast<std::size_t>(line.size()));
        for (const QPointF& pt : line)
            curve.push_back({pt.x(), pt.y()});
        drawn.push_back(std::move(curve));
    };
    struct LegendEntry {
        QColor color;
        QString text, shortText;
        // In the difference view A and B have no curve of their own; their texts are drawn in
        // their colour without a sample line.
        bool sample = true; // its line is drawn
    };
    std::vector<LegendEntry> entries;
    if (difference) {
        painter.setPen(QPen(GridColor().darker(130), 1));
        const int zero = static_cast<int>(std::lround(view.toPixelY(shift)));
        painter.drawLine(in.PlotLeft, zero, in.PlotLeft + in.PlotWidth, zero);
        std::array<double, kSpectrumPoints> d = CompareDifference(pic.compareA->points, pic.compareB->points);
        // Shifting the values lets the same view map them, with 0 on the zero line drawn at shift.
        for (double& v : d) v += shift;
        draw(DifferenceColor(), Trace(d, view));
        entries.push_back({DifferenceColor(), QCoreApplication::translate("spectr", "Разность A−B"), QStringLiteral("A−B")});
        entries.push_back({CompareAColor(), pic.compareA->label, QStringLiteral("A"), false});
        entries.push_back({CompareBColor(), pic.compareB->label, QStringLiteral("B"), false});
    } else {
        // Curves are drawn back to front, so the live curve ends up on top; the entries below list
        // them in the opposite order.
        if (pic.reference) draw(ReferenceColor(), Trace(*pic.reference, view));
        if (pic.compareB) draw(CompareBColor(), Trace(pic.compareB->points, view));
        if (pic.compareA) draw(CompareAColor(), Trace(pic.compareA->points, view));
        if (pic.average) draw(AverageColor(), Trace(*pic.average, view));
        if (pic.minHold) draw(MinHoldColor(), Trace(*pic.minHold, view));
        if (pic.maxHold) draw(MaxHoldColor(), Trace(*pic.maxHold, view));
        if (pic.live) draw(LiveColor(), Trace(*pic.live, view));
        // Named from the front curve back.
        if (pic.live) entries.push_back({LiveColor(), QCoreApplication::translate("spectr", "Текущая"), QCoreApplication::translate("spectr", "тек.")});
        if (pic.maxHold) entries.push_back({MaxHoldColor(), QCoreApplication::translate("spectr", "Максимум"), QCoreApplication::translate("spectr", "макс.")});
        if (pic.minHold) entries.push_back({MinHoldColor(), QCoreApplication::translate("spectr", "Минимум"), QCoreApplication::translate("spectr", "мин.")});
        if (pic.average)
            entries.push_back({AverageColor(),
                               pic.averageCount > 0 ? QCoreApplication::translate("spectr", "Среднее (%1)").arg(pic.averageCount) : QCoreApplication::translate("spectr", "Среднее"),
                               QCoreApplication::translate("spectr", "сред.")});
        if (pic.reference)
            entries.push_back({ReferenceColor(),
                               pic.referenceName.isEmpty() ? QCoreApplication::translate("spectr", "Опорная") : QCoreApplication::translate("spectr", "Опорная: %1").arg(pic.referenceName),
                               QCoreApplication::translate("spectr", "опорн.")});
        if (pic.compareA) entries.push_back({CompareAColor(), pic.compareA->label, QStringLiteral("A")});
        if (pic.compareB) entries.push_back({CompareBColor(), pic.compareB->label, QStringLiteral("B")});
    }
    painter.setClipping(false);

    AnalysisLabels out;
    // Texts stay inside the frame.
    out.plot = plotRect.adjusted(1, 1, -1, -1);
    const LabelRect inside{out.plot.left(), out.plot.top(), out.plot.width(), out.plot.height()};
    const auto toLabel = [](const QRect& r) { return LabelRect{r.left(), r.top(), r.width(), r.height()}; };
    const auto toRect = [](const LabelRect& r) { return QRect(r.left, r.top, r.width, r.height); };
    std::vector<LabelRect> keepClear;
    for (const QRect& r : pic.keepClear)
        keepClear.push_back(toLabel(r));

    // The peaks of the live curve inside the visible window, and their marks.
    struct Mark {
        Peak peak;
        QPointF at; // the tip
    };
    std::vector<Mark> marks;
    if (!difference && pic.live && pic.peakCount > 0) {
        for (const Peak& pk : findPeaks(*pic.live, pic.peakCount)) {
            const double pt = static_cast<double>(pk.point);
            if (pt < view.x().lo || pt > view.x().hi) continue;
            // Peaks outside the visible x window are skipped. The tip is held at least 8 px below
            // the plot's top so that the 8-px-tall mark above it stays inside.
            marks.push_back({pk, QPointF(view.toPixelX(pt), std::max(view.toPixelY(pk.value), double(plotRect.top() + 8)))});
            // The 9 x 7 rectangle covers the triangle drawn later, from x - 4 to x + 4 and from y
            // - 8 to y - 2.
            out.marks.push_back(QRect(static_cast<int>(std::lround(marks.back().at.x())) - 4,
                                      static_cast<int>(std::lround(marks.back().at.y())) - 8, 9, 7));
        }
    }
    std::vector<LabelRect> markRects;
    for (const QRect& r : out.marks)
        markRects.push_back(toLabel(r));

    // The legend, once there is more than the current curve to tell apart.
    if (pic.legend && (entries.size() > 1 || (entries.size() == 1 && !pic.live))) {
        LegendRequest q;
        q.plot = inside;
        q.keepClear = keepClear;
        // Adding the marks keeps the legend from covering them.
        q.keepClear.insert(q.keepClear.end(), markRects.begin(), markRects.end());
        q.curves = drawn;
        q.lineHeight = fm.height();
        q.sampleWidth = kSampleWidth;
        for (const LegendEntry& e : entries)
            q.entries.push_back({fm.horizontalAdvance(e.text), fm.horizontalAdvance(e.shortText)});
        // When PlaceLegend finds no place, no legend is drawn and out.legend stays empty, so the
        // peak labels have nothing extra to avoid.
        if (const std::optional<LegendLayout> l = PlaceLegend(q)) {
            out.legend = toRect(l->box);
            out.legendShort = l->shortForm;
            painter.fillRect(*out.legend, Qt::white);
            painter.setPen(GridColor().darker(120));
            painter.drawRect(out.legend->adjusted(0, 0, -1, -1));
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const QRect r = toRect(l->entries[i]);
                const QString text = l->shortForm ? entries[i].shortText : entries[i].text;
                if (entries[i].sample) {
                    const int y = r.top() + r.height() / 2;
                    painter.setPen(QPen(entries[i].color, 2));
                    // The sample runs from left + 1 to left + 13, leaving a 5 px gap before the
                    // text at left + kSampleWidth.
                    painter.drawLine(r.left() + 1, y, r.left() + kSampleWidth - 5, y);
                }
                painter.setPen(entries[i].sample ? QColor(Qt::black) : entries[i].color);
                painter.drawText(QPoint(r.left() + kSampleWidth, r.top() + fm.ascent()), text);
                out.legendEntries.push_back({r, text, entries[i].color});
            }
        }
    }

    // The marks, then their labels where they fit: moved, shortened to the frequency or left out,
    // the lowest peaks first.
    if (!marks.empty()) {
        painter.setPen(PeakColor());
        painter.setBrush(PeakColor());
        std::vector<PeakLabelRequest> requests;
        std::vector<QString> full, brief;
        for (const Mark& m : marks) {
            const QPointF& at = m.at;
            // A downward triangle whose point is 2 px above the tip.
            painter.drawPolygon(QPolygonF({at + QPointF(0, -2), at + QPointF(-4, -8), at + QPointF(4, -8)}));
            const double pt = static_cast<double>(m.peak.point);
            brief.push_back(PointLabel(pt, pic.maxFreq));
            full.push_back(brief.back() + QStringLiteral("; ") + AmplitudeLabel(m.peak.value));
            // A label is anchored at the top of its mark, 8 px above the tip.
            requests.push_back({{at.x(), at.y() - 8}, fm.horizontalAdvance(full.back()), fm.horizontalAdvance(brief.back())});
        }
        painter.setBrush(Qt::NoBrush);
        std::vector<LabelRect> obstacles = keepClear;
        // The legend, when drawn, becomes an obstacle for the peak labels.
        if (out.legend) obstacles.push_back(toLabel(*out.legend));
        const auto placed = PlacePeakLabels(inside, obstacles, markRects, requests, fm.height());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            // Labels that fit nowhere are skipped, so out.peakLabels can hold fewer items than
            // there are marks, and its indices need not match theirs.
            if (!placed[i]) continue;
            const QRect r = toRect(placed[i]->rect);
            const QString& t = placed[i]->shortForm ? brief[i] : full[i];
            painter.drawText(QPoint(r.left(), r.top() + fm.ascent()), t);
            out.peakLabels.push_back({r, t, PeakColor()});
        }
    }
    painter.setPen(Qt::black);
    // The frame is drawn last, over the curves, legend and labels.
    painter.drawRect(plotRect.adjusted(0, 0, -1, -1));
    // Restoring undoes the pen, brush, clipping and antialiasing changes made above.
    painter.restore();
    return out;
}

AnalysisLabels PaintReport(QPainter& painter, const QSize& size, AnalysisPicture pic, const QStringList& caption) {
    const QFontMetrics fm = painter.fontMetrics();
    painter.fillRect(QRect(QPoint(0, 0), size), pic.face);
    int y = 4;
    painter.setPen(Qt::black);
    for (const QString& line : caption) {
        painter.drawText(QPoint(6, y + fm.ascent()), line);
        y += fm.height();
    }
    // The plot fills what the caption leaves, 4 px from each edge, with a 12 px gap below the
    // caption. For an 800 x 600 image with two 16-px lines, y is 36, the height is 552 and the
    // bottom is at 596.
    pic.outer = PlotArea{4, size.height() - 4, size.width() - 8, size.height() - y - 12};
    // pic is taken by value, so clearing it does not touch the caller's picture.
    pic.keepClear.clear(); // the window's texts over its plot are not in the picture
    return PaintAnalysis(painter, pic);
}

} // namespace spectr
