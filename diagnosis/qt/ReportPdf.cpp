/*
 * Renders the two-page A4 verification report as a PDF at 300 dpi. Page one holds the title, the
 * meter's identity, the verdict box and the indicator table; page two holds the window's mean
 * spectrum against the baseline envelope, and below it the indicator trends drawn by
 * DrawIndicatorTrend. The small Page helper keeps the painter and the language and sizes fonts in
 * points. Its mono_ flag switches to a monospaced font for the footer. The whole file is built in
 * a memory buffer and written with WriteBytes only once the painter has ended.
 */
#include "diagnosis/qt/ReportPdf.h"

#include "display/qt/GuiApplication.h"
#include "app/core/Cp1251.h"
#include "diagnosis/qt/ReportText.h"
#include "platform/File.h"
#include "record/OleDate.h"

#include <QFileInfo>
#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace spectr::report {

namespace {

// All sizes are in device units at 300 per inch: kMm is about 11.81 units per millimetre and kPt
// about 4.17 per point, so 9 pt text is 38 px.
constexpr int kDpi = 300;
constexpr double kMm = kDpi / 25.4;
constexpr double kPt = kDpi / 72.0;

QString U(const std::string& s) { return QString::fromStdString(s); }

// An empty result from FormatIso8601 is shown as a dash. Otherwise the 'T' between date and time
// becomes a space.
QString TimeText(double ole)
{
    const std::string s = FormatIso8601(ole);
    return s.empty() ? QStringLiteral("—") : U(s).replace(QLatin1Char('T'), QLatin1Char(' '));
}

class Page {
public:
    Page(QPainter& p, Language lang) : p_(p), lang_(lang) {}

    // Font size in pixels is the points times kPt, rounded: 8.5 pt gives 35 px. The family follows
    // mono_ at the moment of the call.
    QFont font(double points, bool bold = false) const
    {
        QFont f(mono_ ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
        f.setPixelSize(static_cast<int>(std::lround(points * kPt)));
        f.setBold(bold);
        return f;
    }
    // Draws `text` in the box, elided when it does not fit; returns the box's height.
    void text(const QRectF& box, const QString& s, double points, bool bold = false,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, QColor colour = Qt::black)
    {
        const QFont f = font(points, bold);
        p_.setFont(f);
        p_.setPen(colour);
        const QFontMetricsF fm(f, p_.device());
        p_.drawText(box, align, fm.elidedText(s, Qt::ElideMiddle, box.width()));
    }

    // Draws `text` word-wrapped in the box.
    void wrapped(const QRectF& box, const QString& s, double points)
    {
        p_.setFont(font(points));
        p_.setPen(Qt::black);
        p_.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, s);
    }

    QPainter& p_;
    Language lang_;
    bool mono_ = false; // hex digits: no ligatures ("ff") that would spoil them as text
};

// The mean spectrum is each bin's sum divided by the spectrum count. Amplitudes are plotted as
// log10(1 + v), so the noise floor and the peak both show.
void DrawSpectrum(QPainter& p, const QRectF& area, const ReportContent& c, Language lang)
{
    const diag::WindowResult& w = *c.window;
    Page page(p, lang);
    const double line = 4.2 * kMm;
    page.text(QRectF(area.left(), area.top(), area.width(), line),
              Tr(lang, "Спектр окна (среднее) и огибающая эталона", "The window's spectrum (mean) and the baseline's envelope"),
              9, true);
    const QRectF plot(area.left() + 14 * kMm, area.top() + line * 1.2, area.width() - 16 * kMm,
                      area.height() - line * 2.6);
    p.fillRect(plot, QColor(250, 250, 250));

    std::vector<double> mean(diag::kPoints, 0.0);
    // Without spectra, or with a sum of the wrong length, the mean stays all zeros and the curve
    // is not drawn.
    const bool spectra = w.spectra > 0 && w.spectrumSum.size() == diag::kPoints;
    if (spectra)
        for (int k = 0; k < diag::kPoints; ++k)
            mean[static_cast<std::size_t>(k)] =
                static_cast<double>(w.spectrumSum[static_cast<std::size_t>(k)]) / static_cast<double>(w.spectra);
    const bool envelope = c.baseline && c.baseline->envelopeLow.size() == diag::kPoints &&
                          c.baseline->envelopeHigh.size() == diag::kPoints;
    // top starts at 1, so an empty plot still has a range. It also takes in the baseline's high
    // envelope, but not its doubled band, which is clipped to the plot.
    double top = 1;
    for (double m : mean)
        top = std::max(top, m);
    if (envelope)
        for (auto v : c.baseline->envelopeHigh)
            top = std::max(top, static_cast<double>(v));
    // Logarithmic amplitude, so that the noise floor shows beside the peak.
    const double yTop = std::log10(1 + top) * 1.05;
    const auto xOf = [&](double k) { return plot.left() + k / (diag::kPoints - 1) * plot.width(); };
    const auto yOf = [&](double v) { return plot.bottom() - std::log10(1 + std::max(0.0, v)) / yTop * plot.height(); };

    // Value axis: decades.
    QPen grid(QColor(215, 215, 215));
    grid.setWidthF(0.15 * kMm);
    // Grid lines are drawn at the decades 1, 10, 100 and so on, up to 1.2 times top.
    for (double d = 1; d <= top * 1.2; d *= 10) {
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), yOf(d)), QPointF(plot.right(), yOf(d)));
        page.text(QRectF(area.left(), yOf(d) - 2 * kMm, 13 * kMm, 4 * kMm), QString::number(d, 'g', 6), 7, false,
                  Qt::AlignRight | Qt::AlignVCenter);
    }
    // Frequency axis.
    const double maxFreq = w.maxFreq;
    for (int i = 0; i <= 5; ++i) {
        const double k = i * (diag::kPoints - 1) / 5.0;
        // Bin k is labelled (k + 1) · maxFreq / kPoints, so the last bin reads maxFreq. When
        // maxFreq is not above zero, the 1-based bin number is shown.
        const QString label = maxFreq > 0 ? Figure(lang, std::round((k + 1) * maxFreq / diag::kPoints)) + Tr(lang, " Гц", " Hz")
                                          : QString::number(static_cast<int>(std::lround(k + 1)));
        p.setPen(grid);
        p.drawLine(QPointF(xOf(k), plot.top()), QPointF(xOf(k), plot.bottom()));
        const double bw = 24 * kMm;
        // A label box may overhang the plot by at most 6 mm on either side.
        const double x = std::clamp(xOf(k) - bw / 2, plot.left() - 6 * kMm, plot.right() - bw + 6 * kMm);
        page.text(QRectF(x, plot.bottom() + 0.5 * kMm, bw, 4 * kMm), label, 7, false, Qt::AlignHCenter | Qt::AlignTop);
    }
    if (envelope) {
        // The band a spectrum must keep to: [low / 2, high x 2] of the baseline, and the
        // baseline's own range inside it.
        QPainterPath allowed, seen;
        for (int k = 0; k < diag::kPoints; ++k) {
            const QPointF a(xOf(k), yOf(c.baseline->envelopeHigh[static_cast<std::size_t>(k)] * 2.0));
            const QPointF b(xOf(k), yOf(c.baseline->envelopeHigh[static_cast<std::size_t>(k)]));
            k == 0 ? allowed.moveTo(a) : allowed.lineTo(a);
            k == 0 ? seen.moveTo(b) : seen.lineTo(b);
        }
        for (int k = diag::kPoints - 1; k >= 0; --k) {
            allowed.lineTo(QPointF(xOf(k), yOf(c.baseline->envelopeLow[static_cast<std::size_t>(k)] / 2.0)));
            seen.lineTo(QPointF(xOf(k), yOf(c.baseline->envelopeLow[static_cast<std::size_t>(k)])));
        }
        p.save();
        p.setClipRect(plot);
        p.setPen(Qt::NoPen);
        // The pale tolerance band is filled first and the darker baseline range on top of it, so
        // both stay visible.
        p.fillPath(allowed, QColor(220, 235, 220));
        p.fillPath(seen, QColor(170, 210, 170));
        p.restore();
    }
    if (spectra) {
        QPainterPath curve;
        for (int k = 0; k < diag::kPoints; ++k) {
            const QPointF pt(xOf(k), yOf(mean[static_cast<std::size_t>(k)]));
            k == 0 ? curve.moveTo(pt) : curve.lineTo(pt);
        }
        QPen pen(QColor(30, 90, 200));
        pen.setWidthF(0.3 * kMm);
        p.strokePath(curve, pen);
    }
    QPen frame(QColor(120, 120, 120));
    frame.setWidthF(0.15 * kMm);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    // Legend.
    const double ly = plot.bottom() + 5 * kMm;
    p.fillRect(QRectF(plot.left(), ly + 1 * kMm, 6 * kMm, 2.5 * kMm), QColor(30, 90, 200));
    QString legend = Tr(lang, "среднее окна", "window mean");
    if (envelope) {
        p.fillRect(QRectF(plot.left() + 40 * kMm, ly + 1 * kMm, 6 * kMm, 2.5 * kMm), QColor(170, 210, 170));
        p.fillRect(QRectF(plot.left() + 100 * kMm, ly + 1 * kMm, 6 * kMm, 2.5 * kMm), QColor(220, 235, 220));
        page.text(QRectF(plot.left() + 47 * kMm, ly, 52 * kMm, 4.5 * kMm), Tr(lang, "огибающая эталона", "baseline envelope"), 7);
        page.text(QRectF(plot.left() + 107 * kMm, ly, 60 * kMm, 4.5 * kMm),
                  Tr(lang, "допуск (÷2 … ×2)", "tolerance (÷2 … ×2)"), 7);
    } else {
        page.text(QRectF(plot.left() + 40 * kMm, ly, 110 * kMm, 4.5 * kMm),
                  Tr(lang, "эталона нет: огибающая не проверялась", "no baseline: envelope not checked"), 7);
    }
    page.text(QRectF(plot.left() + 7 * kMm, ly, 32 * kMm, 4.5 * kMm), legend, 7);
}

// The rule is 8 mm above the bottom of the content. The report ID box takes only 80% of the width,
// so it does not run into the right-aligned page number on the same line. mono_ is switched on for
// these lines and back off at the end.
void Footer(Page& page, const QRectF& content, const ReportContent& c, int number, int pages)
{
    const double y = content.bottom() - 8 * kMm;
    QPen pen(QColor(150, 150, 150));
    pen.setWidthF(0.15 * kMm);
    page.p_.setPen(pen);
    page.p_.drawLine(QPointF(content.left(), y), QPointF(content.right(), y));
    const Language lang = page.lang_;
    page.mono_ = true;
    page.text(QRectF(content.left(), y + 0.5 * kMm, content.width(), 3.8 * kMm),
              Tr(lang, "SHA-256 журнала: ", "Log SHA-256: ") + U(c.logSha256), 7);
    page.text(QRectF(content.left(), y + 4 * kMm, content.width() * 0.8, 3.8 * kMm),
              Tr(lang, "Протокол № ", "Report ID ") + U(c.reportId), 7);
    page.text(QRectF(content.left(), y + 4 * kMm, content.width(), 3.8 * kMm),
              Tr(lang, "Стр. %1 из %2", "Page %1 of %2").arg(number).arg(pages), 7, false,
              Qt::AlignRight | Qt::AlignVCenter);
    page.mono_ = false;
}

} // namespace

// These are the trends page two draws, in this order.
std::vector<diag::Indicator> ReportTrendIndicators()
{
    return {diag::Indicator::SnrDb, diag::Indicator::PeakAmplitude, diag::Indicator::PeakVsMeter,
            diag::Indicator::FlowRatio};
}

// Both the window and the verdict must be present; the baseline is optional, and without it the
// limits are absolute only and the envelope is not drawn.
bool WriteReportPdf(const ReportContent& c, Language lang, const std::string& path, std::string& error)
{
    if (!c.window || !c.verdict) {
        error = "nothing to report";
        return false;
    }
    const auto app = EnsureGuiApplication("a PDF report", error);
    if (!error.empty())
        return false;
    const diag::WindowResult& w = *c.window;
    const diag::Verdict& v = *c.verdict;

    // Made in memory and written in one step: a FIFO, a device or a folder is refused, and a
    // failed write leaves no cut file behind.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setResolution(kDpi);
    // The page size and margins are set first, so pdf.width() and height() below are the area
    // inside the margins, with its corner at (0, 0).
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 12, 15, 12),
                                  QPageLayout::Millimeter));
    pdf.setTitle(Tr(lang, "Протокол проверки расходомера ", "Meter verification report ") + U(c.reportId));
    pdf.setCreator(QStringLiteral("Spectr ") + U(c.toolName) + QLatin1Char(' ') + U(c.toolVersion));
    QPainter p;
    if (!p.begin(&pdf)) {
        error = "cannot write the file";
        return false;
    }
    Page page(p, lang);
    const QRectF content(QPointF(0, 0), QSizeF(pdf.width(), pdf.height()));
    double y = content.top();
    const double L = content.left(), W = content.width();

    // Title.
    page.text(QRectF(L, y, W, 9 * kMm), Tr(lang, "Протокол проверки расходомера", "Meter verification report"), 16, true);
    y += 9 * kMm;
    page.text(QRectF(L, y, W, 5 * kMm),
              Tr(lang, "№ %1 от %2", "ID %1, made %2").arg(U(c.reportId), U(c.created).replace(QLatin1Char('T'), QLatin1Char(' '))),
              9, false, Qt::AlignLeft | Qt::AlignVCenter, QColor(80, 80, 80));
    y += 8 * kMm;

    // Identity.
    const QString unknown = Tr(lang, "не известен", "unknown");
    const QString none = QStringLiteral("—");
    // The baseline's file name, creation time and record count are shown; without a baseline, only
    // absolute limits apply.
    const QString baselineText =
        c.baseline ? QFileInfo(U(c.baselinePath)).fileName() + Tr(lang, ", создан ", ", made ") +
                         U(c.baseline->created).replace(QLatin1Char('T'), QLatin1Char(' ')) +
                         Tr(lang, " из %1 записей", " from %1 records").arg(c.baseline->records)
                   : Tr(lang, "нет (только абсолютные пределы)", "none (absolute limits only)");
    // The device ID is converted from CP1251 to UTF-8. Port and baud appear only when the log
    // recorded them.
    const std::vector<std::pair<QString, QString>> identity = {
        {Tr(lang, "Прибор (ID)", "Device ID"), w.deviceId.empty() ? unknown : U(Cp1251ToUtf8(w.deviceId))},
        {Tr(lang, "Заводской номер", "Serial number"), w.serial ? QString::number(*w.serial) : unknown},
        {Tr(lang, "Порт", "Port"), c.port ? QStringLiteral("COM%1").arg(*c.port) : Tr(lang, "не записан в журнале", "not in the log")},
        {Tr(lang, "Скорость", "Baud rate"), c.baud ? Tr(lang, "%1 бит/с", "%1 bit/s").arg(*c.baud) : Tr(lang, "не записана в журнале", "not in the log")},
        {Tr(lang, "Журнал", "Log"), U(c.logPath)},
        {Tr(lang, "Период", "Time span"), TimeText(w.firstTime) + QStringLiteral(" — ") + TimeText(w.lastTime)},
        {Tr(lang, "Записей", "Records"),
         Tr(lang, "%1 (спектров %2, блоков параметров %3)", "%1 (%2 spectra, %3 parameter blocks)")
             .arg(w.records).arg(w.spectra).arg(w.params)},
        {Tr(lang, "Эталон", "Baseline"), baselineText},
        {Tr(lang, "Программа", "Tool"), QStringLiteral("Spectr ") + U(c.toolName) + QLatin1Char(' ') + U(c.toolVersion)},
    };
    for (const auto& [label, value] : identity) {
        page.text(QRectF(L, y, 40 * kMm, 5 * kMm), label, 9, true);
        page.text(QRectF(L + 40 * kMm, y, W - 40 * kMm, 5 * kMm), value.isEmpty() ? none : value, 9);
        y += 5 * kMm;
    }
    y += 3 * kMm;

    // The verdict.
    const QColor verdictColour = v.pass ? QColor(0, 120, 40) : QColor(190, 0, 0);
    const QRectF box(L, y, W, 21 * kMm);
    QPen boxPen(verdictColour);
    boxPen.setWidthF(0.5 * kMm);
    p.setPen(boxPen);
    p.setBrush(v.pass ? QColor(235, 248, 238) : QColor(253, 236, 236));
    p.drawRect(box);
    p.setBrush(Qt::NoBrush);
    const QString verdictText = VerdictHeadline(lang, v);
    page.text(QRectF(L + 3 * kMm, y + 1 * kMm, W - 6 * kMm, 8 * kMm), verdictText, 13, true,
              Qt::AlignLeft | Qt::AlignVCenter, verdictColour);
    const QString why = VerdictWhy(lang, v);
    page.wrapped(QRectF(L + 3 * kMm, y + 9.5 * kMm, W - 6 * kMm, 11 * kMm), why, 9);
    y += 21 * kMm + 5 * kMm;

    // The indicators.
    const double cols[] = {64 * kMm, 24 * kMm, 24 * kMm, 24 * kMm, W - 136 * kMm};
    // Each row is 5.2 mm tall and moves y down by that much. Only the verdict cell is coloured;
    // the first cell is left-aligned and the rest right-aligned.
    const auto row = [&](const std::array<QString, 5>& cells, bool bold, QColor colour, bool shade) {
        const double h = 5.2 * kMm;
        if (shade)
            p.fillRect(QRectF(L, y, W, h), QColor(243, 243, 243));
        double x = L;
        for (int i = 0; i < 5; ++i) {
            page.text(QRectF(x + 1 * kMm, y, cols[i] - 2 * kMm, h), cells[static_cast<std::size_t>(i)], 8.5, bold,
                      (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, i == 4 ? colour : QColor(Qt::black));
            x += cols[i];
        }
        y += h;
    };
    page.text(QRectF(L, y, W, 6 * kMm), Tr(lang, "Показатели", "Indicators"), 11, true);
    y += 7 * kMm;
    row({Tr(lang, "Показатель", "Indicator"), Tr(lang, "Значение", "Value"), Tr(lang, "Не ниже", "Low limit"),
         Tr(lang, "Не выше", "High limit"), Tr(lang, "Результат", "Verdict")},
        true, Qt::black, true);
    QPen rule(QColor(150, 150, 150));
    rule.setWidthF(0.15 * kMm);
    p.setPen(rule);
    p.drawLine(QPointF(L, y), QPointF(L + W, y));
    const auto titled = [&](diag::Indicator i) {
        const QString unit = IndicatorUnit(lang, i);
        return unit.isEmpty() ? IndicatorTitle(lang, i) : IndicatorTitle(lang, i) + QStringLiteral(", ") + unit;
    };
    bool shade = false;
    // A failed check gets the NE107 letter of its category in brackets. Row shading alternates
    // through all three groups of rows.
    for (const diag::Check& ch : v.checks) {
        row({titled(ch.indicator), Figure(lang, ch.value), ch.low ? Figure(lang, *ch.low) : none,
             ch.high ? Figure(lang, *ch.high) : none,
             ch.pass ? Tr(lang, "в норме", "pass") : Tr(lang, "ВНЕ ПРЕДЕЛОВ", "FAIL") + QStringLiteral(" (") +
                                                      U(std::string(diag::ne107Letter(ch.categoryIfFailed))) + QStringLiteral(")")},
            !ch.pass, ch.pass ? QColor(0, 120, 40) : QColor(190, 0, 0), shade);
        shade = !shade;
    }
    // The envelope row is shown only when a share was computed. Its low limit is shown as 90%, and
    // a failure carries the letter M.
    if (v.envelopeShare) {
        row({Tr(lang, "Спектры в огибающей эталона, %", "Spectra within the envelope, %"), Figure(lang, *v.envelopeShare * 100),
             Figure(lang, 90), none, v.envelopePass ? Tr(lang, "в норме", "pass") : Tr(lang, "ВНЕ ПРЕДЕЛОВ", "FAIL") + QStringLiteral(" (M)")},
            !v.envelopePass, v.envelopePass ? QColor(0, 120, 40) : QColor(190, 0, 0), shade);
        shade = !shade;
    }
    // Indicators that have values but no check are listed with their mean as reported only; those
    // without any values are left out.
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const auto ind = static_cast<diag::Indicator>(i);
        const bool judged = std::any_of(v.checks.begin(), v.checks.end(), [&](const diag::Check& ch) { return ch.indicator == ind; });
        if (judged || w[ind].n == 0)
            continue;
        row({titled(ind), Figure(lang, w[ind].mean), none, none, Tr(lang, "справочно", "reported")}, false,
            QColor(90, 90, 90), shade);
        shade = !shade;
    }
    y += 3 * kMm;
    page.text(QRectF(L, y, W, 4 * kMm),
              Tr(lang, "Значение — среднее за окно; пределы — от эталона (среднее ± k·разброс) и абсолютные.",
                 "Value: the window's mean; limits from the baseline (mean ± k·spread) and absolute ones."),
              7.5, false, Qt::AlignLeft | Qt::AlignVCenter, QColor(80, 80, 80));
    // The page count is fixed at two.
    Footer(page, content, c, 1, 2);

    // Page 2: the spectrum and the trends.
    if (!pdf.newPage()) {
        error = "cannot write the file";
        return false;
    }
    y = content.top();
    // The spectrum takes 82 mm, followed by a 4 mm gap before the trends' heading.
    DrawSpectrum(p, QRectF(L, y, W, 82 * kMm), c, lang);
    y += 86 * kMm;
    page.text(QRectF(L, y, W, 6 * kMm), Tr(lang, "Показатели во времени", "Indicators over time"), 11, true);
    y += 7 * kMm;
    // The height left above an 11 mm footer zone is shared evenly among the trends. Dividing by at
    // least 1 keeps an empty trend list from dividing by zero. For example, 160 mm and four trends
    // give 40 mm each, of which 38 mm are drawn.
    const double trendHeight = (content.bottom() - 11 * kMm - y) / std::max<std::size_t>(1, c.trends.size());
    for (const IndicatorTrend& t : c.trends) {
        // A scale of 300/96 sizes the trend's pens and fonts as they would be on a 96-dpi screen.
        DrawIndicatorTrend(p, QRectF(L, y, W, trendHeight - 2 * kMm), t, lang, kDpi / 96.0);
        y += trendHeight;
    }
    Footer(page, content, c, 2, 2);
    if (!p.end()) {
        error = "cannot write the file";
        return false;
    }
    // Nothing is written to `path` until the PDF is complete in memory.
    return WriteBytes(bytes, path, error);
}

} // namespace spectr::report
