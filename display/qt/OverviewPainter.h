#pragma once
// Painting a log's overview with Qt: the spectrogram with its frequency axis and colour bar, the
// trend bands with their names and ranges, the strip of gaps, the cursor and the time axis. Shared by the overview
// window and vy2 spectrogram / vy2 trend, so that all of them show the same picture.

#include "display/Overview.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QFontMetrics;
class QPainter;

namespace spectr {

enum class OverviewParts { All, Spectrogram, Trends };

struct OverviewPicture {
    ColourScale scale = ColourScale::Log;
    OverviewParts parts = OverviewParts::All;
    std::optional<std::uint64_t> cursor; // a record of the file, drawn when inside the range
    QColor face{255, 255, 255};
    bool colourBar = true; // the colour map's scale right of the spectrogram
};

struct OverviewLayout {
    QRect chart;                // the columns' width, from the top of the first part to the bottom of the last
    QRect spectrogram;          // empty when not drawn
    std::array<QRect, 3> bands; // flow, amplitude, frequency %; empty when not drawn
    // The thin strip the gaps in the polling are marked in, under the spectrogram (under the
    // bands when there is no spectrogram), so that no mark covers the data.
    QRect gaps;
    QRect colourBar; // empty when not drawn; its labels go right of it
};

// Where the parts go in `area`, leaving room on the left for the axes' labels, below for the
// time axis and, with `colourBar` and a spectrogram, on the right for the colour bar; the
// font's metrics set that room.
OverviewLayout LayoutOverview(const QRect& area, OverviewParts parts, const QFontMetrics& fm, bool colourBar = true);

// A text of the picture and the rectangle it takes.
struct OverviewLabel {
    QRect rect;
    QString text;
    int tickY = 0; // the row its tick marks
};
// The values written right of the colour bar `bar` for cells from 0 to `top`: both ends and
// round values between, none over another.
std::vector<OverviewLabel> ColourBarLabels(const QRect& bar, std::uint16_t top, ColourScale scale, const QFontMetrics& fm);

// The colour marking a gap in the polling; nothing else in the picture has it.
QColor OverviewGapColour();
// What the mouse at `at` points to in a picture of `data` laid out as `layout`, as one line:
// over the spectrogram the column's time, the cell's frequency (point) and value; over a trend
// band the time and the band's value there (its range where several records share the
// pixel); over the gap strip the time and the gaps there. Empty elsewhere.
QString OverviewReadout(const OverviewLayout& layout, const OverviewData& data, QPoint at);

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
