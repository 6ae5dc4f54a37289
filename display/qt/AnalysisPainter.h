#pragma once
// Painting the analysis view with Qt: axes with nice ticks, a light grid, the traces, the
// reference, the live curve and its peaks. Shared by the main window, the report pictures and
// vy2 plot --analysis, so all three show the same thing.

#include "display/Analysis.h"

#include <QColor>
#include <QRect>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class QPainter;
class QSize;

namespace spectr {

// A record picked for comparison: its points and the legend line that says which record it is.
struct ComparedTrace {
    SpectrumValues points{};
    QString label;
};

struct AnalysisPicture {
    PlotArea outer;                         // the plot area the plain view would use
    std::optional<SpectrumValues> live;     // the current record's points, if it is a spectrum
    double maxFreq = 0;                     // Hz at point 255; 0: the axis counts points
    double yTop = 1;                        // the full-scale top of the amplitude axis
    DataRange x{0, static_cast<double>(kSpectrumPoints)}; // the visible window (zoom)
    std::optional<DataRange> y;             // nothing: 0 .. yTop
    std::optional<SpectrumValues> maxHold, minHold, reference;
    std::optional<std::array<double, kSpectrumPoints>> average;
    std::size_t peakCount = 0;              // 0: no peak marks
    std::optional<ComparedTrace> compareA, compareB;
    // With A and B: the plot shows A - B alone, on an amplitude axis symmetric around zero.
    bool difference = false;
    QColor face{240, 240, 240};
    // The legend names the reference after its word "Reference": its file and record, or when
    // it was frozen; nothing: the word alone.
    QString referenceName;
    std::size_t averageCount = 0;           // the records averaged, named in the legend; 0: not named
    bool legend = true;                     // a legend once more than the current curve is drawn
    // Texts drawn over the plot by others (the warning line, the counters): the legend and the
    // peak labels keep clear of them.
    std::vector<QRect> keepClear;
};

// What PaintAnalysis put where, for the tests and for what is drawn over it.
struct AnalysisLabels {
    QRect plot;                             // inside the frame: every text stays in here
    std::optional<QRect> legend;            // its frame
    bool legendShort = false;               // short names side by side: the long ones covered curves
    struct Entry {
        QRect rect;
        QString text;
        QColor color;
    };
    std::vector<Entry> legendEntries;
    std::vector<QRect> marks;               // the peaks' marks
    std::vector<Entry> peakLabels;          // the labels shown, highest peak first
};

// "file.vy2, record 12": a reference's name in the legend.
QString ReferenceRecordName(const QString& fileName, std::size_t record);

// Trace colours, also used by the legend and the CSV header order.
inline QColor LiveColor() { return QColor(0, 0, 255); }
inline QColor MaxHoldColor() { return QColor(210, 0, 0); }
inline QColor MinHoldColor() { return QColor(0, 150, 0); }
inline QColor AverageColor() { return QColor(230, 120, 0); }
inline QColor ReferenceColor() { return QColor(150, 150, 150); }
inline QColor GridColor() { return QColor(225, 225, 225); }
inline QColor PeakColor() { return QColor(200, 0, 160); }
inline QColor CompareAColor() { return QColor(0, 150, 150); }
inline QColor CompareBColor() { return QColor(160, 90, 0); }
inline QColor DifferenceColor() { return QColor(0, 0, 0); }

// Whether the picture shows the difference A - B (both picked and asked for).
inline bool ShowsDifference(const AnalysisPicture& p) { return p.difference && p.compareA && p.compareB; }
// A - B per point.
std::array<double, kSpectrumPoints> CompareDifference(const SpectrumValues& a, const SpectrumValues& b);

// The part of `outer` left for the curves once the axes have their room: the frame.
PlotArea AnalysisInnerArea(const PlotArea& outer);
// Where the amplitude scale runs inside the frame: its top a few pixels under the frame's top
// line, so that the highest point of a trace shows.
PlotArea AnalysisCurveArea(const PlotArea& outer);

// The view of `picture` mapped onto its inner area.
ZoomView AnalysisView(const AnalysisPicture& picture);

// Frequency (or point number) text of a point and the unit of the x axis.
QString PointLabel(double point, double maxFreq);
QString AmplitudeLabel(double value);

// Fills the outer area and draws everything. The painter's font sets the labels.
AnalysisLabels PaintAnalysis(QPainter& painter, const AnalysisPicture& picture);

// A report picture of `size`: the caption lines on top, the analysis plot below.
AnalysisLabels PaintReport(QPainter& painter, const QSize& size, AnalysisPicture picture, const QStringList& caption);

} // namespace spectr
