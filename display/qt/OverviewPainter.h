#pragma once
// Painting a log's overview with Qt: the spectrogram with its frequency axis, the trend bands
// with their names and ranges, the gaps, the cursor and the time axis. Shared by the overview
// window and vy2 spectrogram / vy2 trend, so that all of them show the same picture.

#include "display/Overview.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QFontMetrics;
class QPainter;

namespace spectr {

enum class OverviewParts { All, Spectrogram, Trends };

struct OverviewPicture {
    ColourScale scale = ColourScale::Log;
    OverviewParts parts = OverviewParts::All;
    std::optional<std::uint64_t> cursor; // a record of the file, drawn when inside the range
    QColor face{255, 255, 255};
};

struct OverviewLayout {
    QRect chart;                // the columns' width, from the top of the first part to the bottom of the last
    QRect spectrogram;          // empty when not drawn
    std::array<QRect, 3> bands; // flow, amplitude, frequency %; empty when not drawn
};

// Where the parts go in `area`, leaving room on the left for the axes' labels and below for
// the time axis; the font's metrics set that room.
OverviewLayout LayoutOverview(const QRect& area, OverviewParts parts, const QFontMetrics& fm);

// The column under the centre of pixel x in the chart, and the x of a column's middle.
std::optional<std::size_t> OverviewColumnAtX(const QRect& chart, int x, std::size_t columns);
int OverviewXOfColumn(const QRect& chart, std::size_t column, std::size_t columns);

// Names of the trend bands, in their order.
QString TrendName(int band);
// The picture's title (an SVG file's): "Спектрограмма" or "Тренды", translated.
QString OverviewTitle(bool spectrogram);
// A time-axis label for OLE date `t` with ticks `stepSeconds` apart: the day for whole days,
// hours and minutes from a minute up, with seconds below.
QString TimeTickLabel(double t, double stepSeconds);
// A frequency-axis label for `value` (Hz, or points while MaxFreq is 0): kHz from a MaxFreq of
// 10 kHz up, Hz below, "т. N" while MaxFreq is not known.
QString FrequencyTickLabel(double value, double maxFreq);

// Fills `area` with the face colour and draws the picture of `data`. The painter's font sets
// the labels.
void PaintOverview(QPainter& painter, const QRect& area, const OverviewData& data, const OverviewPicture& picture);

// The x of the cursor's line for file record `record` in a picture of `data` laid out in
// `chart`; nothing when the record is outside the range. The line runs from the chart's top to
// its bottom, over everything PaintOverview draws there and over nothing outside the chart, so
// a window may keep the picture without it and draw it on top.
std::optional<int> OverviewCursorX(const QRect& chart, const OverviewData& data, std::uint64_t record);
void PaintOverviewCursor(QPainter& painter, const QRect& chart, int x);

} // namespace spectr
