#pragma once
// Spectrum analysis maths, toolkit-free: axis ticks, peaks, hold and average traces, the zoomed
// view's transforms and the stale-link timing. The analysis view paints what these return.

#include "display/SpectrumPlot.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace spectr {

// ---- Axis ticks ----------------------------------------------------------------------------

// The "nice" step (1, 2 or 5 times a power of ten) that cuts [0, span] into at most `maxTicks`
// intervals. 0 when span is not a positive finite number or maxTicks is 0.
double niceTickStep(double span, std::size_t maxTicks);

// Multiples of niceTickStep(hi - lo, maxTicks) inside [lo, hi], ascending. A value that lies within
// a millionth of a step of a bound counts as inside (so 0 and the top of a round range appear).
std::vector<double> axisTicks(double lo, double hi, std::size_t maxTicks);

// ---- Frequency of a point --------------------------------------------------------------------

// Point k (1..255) lies at k / 255 of the plot width; the right edge is MaxFreq.
inline double pointFrequency(double point, double maxFreq) {
    return point * maxFreq / static_cast<double>(kSpectrumPoints);
}

// ---- Peaks -------------------------------------------------------------------------------------

struct Peak {
    std::size_t point = 0;      // 1..255
    std::uint16_t value = 0;
    friend bool operator==(const Peak&, const Peak&) = default;
};

// The `count` highest local maxima of the spectrum, highest first (equal heights: lower point
// first). A maximum is a point, or a run of equal points (a plateau, reported at its first point),
// whose neighbours on both sides are lower; the first and last points have one neighbour only.
// Zero never counts as a peak, so an all-zero spectrum has none.
std::vector<Peak> findPeaks(std::span<const std::uint16_t> points, std::size_t count);

// ---- Traces ------------------------------------------------------------------------------------

// Max hold, min hold and the running average of the last N spectra. The average of fewer
// records than N is the average of those seen.
class SpectrumTraces {
public:
    static constexpr std::size_t kMinAverage = 2;
    static constexpr std::size_t kMaxAverage = 100;

    explicit SpectrumTraces(std::size_t averageCount = 10);

    // N is clamped to 2..100; changing it restarts the average (the records behind it are gone).
    void setAverageCount(std::size_t n);
    std::size_t averageCount() const { return averageCount_; }

    void add(const SpectrumValues& points);
    void reset();

    std::size_t recordsSeen() const { return seen_; }
    // Empty until the first record.
    std::optional<SpectrumValues> maxHold() const;
    std::optional<SpectrumValues> minHold() const;
    std::optional<std::array<double, kSpectrumPoints>> average() const;

private:
    std::size_t averageCount_;
    std::size_t seen_ = 0;
    SpectrumValues max_{};
    SpectrumValues min_{};
    // A ring of the last N records and their running sum (exact: 100 x 65535 fits in 32 bits).
    std::vector<SpectrumValues> ring_;
    std::size_t next_ = 0;
    std::array<std::uint32_t, kSpectrumPoints> sum_{};
};

// ---- The zoomed view ---------------------------------------------------------------------------

// A visible window onto data space (x in points 0..255, y in amplitude) mapped onto a pixel
// rectangle. y grows downwards on screen, upwards in data.
struct DataRange {
    double lo = 0;
    double hi = 0;
    friend bool operator==(const DataRange&, const DataRange&) = default;
};

class ZoomView {
public:
    // The whole x range is 0..255 points; the whole y range is 0..yTop (yTop > 0).
    ZoomView(const PlotArea& area, double yTop);

    void setArea(const PlotArea& area) { area_ = area; }
    // A new full-scale top; a view that showed the whole y range keeps showing it.
    void setYTop(double yTop);

    const DataRange& x() const { return x_; }
    const DataRange& y() const { return y_; }
    bool zoomed() const;

    double toPixelX(double point) const;
    double toPixelY(double value) const;
    double toPointX(double px) const;
    double toValueY(double py) const;

    // factor > 1 zooms in, < 1 out, keeping the data under pixel `px` (or `py`) in place. The range
    // never leaves the full range and never gets narrower than 2 points / 1 unit of amplitude.
    void zoomX(double px, double factor);
    void zoomY(double py, double factor);
    // Shift by a distance in pixels (the drag), within the full range.
    void pan(double dxPixels, double dyPixels);
    // Zoom into the rectangle between two pixel positions (the rubber band); a band thinner than
    // 3 pixels in a direction leaves that direction as it is.
    void zoomTo(double px0, double py0, double px1, double py1);
    // Shows the given data ranges, held to the same limits as zooming.
    void setRanges(DataRange x, DataRange y);
    void reset();

private:
    void clampX();
    void clampY();

    PlotArea area_;
    double yTop_;
    DataRange x_;
    DataRange y_;
};

// ---- Link health -------------------------------------------------------------------------------

// While the link runs, the time since the last good reply, in whole seconds, once it is longer than
// three poll periods; nothing otherwise. Times are in milliseconds of any monotonic clock; a
// reply still to come since the link started counts from the start.
class LinkHealth {
public:
    void start(std::int64_t nowMs);
    void stop();
    // A good reply. With `request` (the index of the cycle command it answers), an exception
    // stays shown while another request is refused: a meter that answers the parameter read
    // but refuses the spectrum read must not look healthy every other second.
    void goodReply(std::int64_t nowMs);
    void goodReply(std::int64_t nowMs, int request);
    // A Modbus exception reply: the function it answered, the code and, when known, the
    // cycle command it answered (-1: unknown).
    void exceptionReply(std::int64_t nowMs, std::uint8_t function, std::uint8_t code, int request = -1);

    bool running() const { return running_; }
    std::optional<std::int64_t> silentSeconds(std::int64_t nowMs, std::int64_t pollPeriodMs) const;

    struct Exception {
        std::uint8_t function = 0;
        std::uint8_t code = 0;
        int request = -1;
    };
    // The last exception, while no good reply came after it.
    std::optional<Exception> lastException() const { return exception_; }
    // Exception replies since the link started.
    std::uint64_t exceptionCount() const { return exceptions_; }

private:
    bool running_ = false;
    std::int64_t lastGoodMs_ = 0;
    std::optional<Exception> exception_;
    std::uint64_t exceptions_ = 0;
};

// ---- Report caption ------------------------------------------------------------------------------

// What a report picture says about its spectrum; texts are UTF-8.
struct ReportInfo {
    std::string deviceId, time, flow, amplitude, freqPercent, serial;
    std::string fileName;             // empty: a live spectrum
    std::optional<std::size_t> record; // from 0, with fileName
    bool english = false;              // the labels in English: "ID: V03   Time: ..."
};

// Two lines, a third for a record of a file:
//   ID: V03   Время: 12:00:00
//   Расход, м3/ч: 12,5   Амплитуда, у.е: 777   Частота, %: 50   Сер.номер: 4321
//   Файл: log.vy2   Запись: 17
// or, `english`, "Time:", "Flow, m3/h:", "Amplitude, a.u.:", "Frequency, %:", "Serial No.:",
// "File:", "Record:".
std::vector<std::string> ReportCaption(const ReportInfo& info);

// ---- Scale -------------------------------------------------------------------------------------

enum class ScaleMode {
    PerRecord = 0, // the top of the scale is the record's highest point (the plain plot's way)
    Held = 1,      // the largest value seen since the last reset
    Typed = 2,     // a value the user typed
};

// The top of the amplitude scale. Never below 1, so that an all-zero record still has an axis.
class ScaleHold {
public:
    void setMode(ScaleMode m) { mode_ = m; }
    ScaleMode mode() const { return mode_; }
    // Typed tops below 1 become 1.
    void setTyped(double top);
    double typed() const { return typed_; }
    // A record's highest point, seen in every mode, so that switching to Held starts from it.
    void see(double recordMax);
    void reset() { held_ = 0; }
    double held() const { return held_; }
    double top(double recordMax) const;

private:
    ScaleMode mode_ = ScaleMode::PerRecord;
    double typed_ = 1000;
    double held_ = 0;
};

} // namespace spectr
