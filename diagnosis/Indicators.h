#pragma once
// Health indicators of the meter, per record and over a window of records. Toolkit-free.
// Definitions and units: docs/diagnosis.md.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spectr {
class RecordView;
}

namespace diag {

inline constexpr int kPoints = 255;
using Spectrum = std::array<std::uint16_t, kPoints>; // [0] is point 1, [254] point 255

// Points 1..255 of a spectrum reply frame (bytes 5..514); nothing when the frame is shorter.
std::optional<Spectrum> spectrumPoints(std::span<const std::uint8_t> frame);

// What one spectrum says. Frequencies need the spectrum's upper frequency (MaxFreq, from the
// parameter block); with 0 they are 0 and only the point figures count.
struct SpectrumIndicators {
    bool valid = false;          // false: all points 0, nothing to judge
    double peakPoint = 0;        // main peak, interpolated between points (1..255)
    double peakHz = 0;           // peakPoint x maxFreq / 255
    double peakAmplitude = 0;    // interpolated height of the main peak, register units
    double noiseFloor = 0;       // median of the points away from the peak and its harmonics
    double snrDb = 0;            // 20 log10(peakAmplitude / noiseFloor)
    double widthPoints = 0;      // full width at -3 dB (1/sqrt 2 of the height), in points
    double widthHz = 0;
    double secondPeakDb = 0;     // the highest other peak above its local floor against the main
                                 // peak above the floor, dB; kNoSecondPeakDb when there is none
    double secondPeakPoint = 0;
};

inline constexpr double kNoSecondPeakDb = -99.0;

SpectrumIndicators analyseSpectrum(const Spectrum& points, double maxFreqHz);

// What one parameter block says (R2, R84/R85, R87, R88 and MaxFreq).
struct ParamIndicators {
    double flow = 0;          // m3/h
    double meterAmplitude = 0; // R88
    double freqPercent = 0;   // R87 / 327.68
    double meterHz = 0;       // freqPercent / 100 x maxFreq: the peak frequency the meter reports
    double flowRatio = 0;     // flow per kHz of meterHz, (m3/h)/kHz; 0 when meterHz is 0
    double maxFreq = 0;       // Hz
    std::uint16_t serial = 0; // R2
};

ParamIndicators analyseParams(std::span<const std::uint8_t> frame, std::int32_t clockHz, double previousMaxFreq);

// The indicators judged over a window.
enum class Indicator : int {
    PeakHz,
    PeakAmplitude,
    NoiseFloor,
    SnrDb,
    PeakWidthHz,
    SecondPeakDb,
    PeakVsMeter,
    FlowRatio,
    MeterAmplitude,
    MeterFreqPercent,
    Flow,
    FlowSpread,
    NoAnswerShare,
    BadCrcShare,
    ExceptionShare,
    Count
};
inline constexpr std::size_t kIndicatorCount = static_cast<std::size_t>(Indicator::Count);

struct IndicatorInfo {
    std::string_view name; // as in JSON and on the command line
    std::string_view unit;
    bool perRecord;        // a mean over records (true) or a figure of the window
};
const IndicatorInfo& indicatorInfo(Indicator i);
std::optional<Indicator> indicatorByName(std::string_view name);

struct Stat {
    std::size_t n = 0;
    double mean = 0;
    double spread = 0; // sample standard deviation of the values
    double min = 0;
    double max = 0;
    // How much the mean of `blockSize` consecutive values wanders: the sample standard
    // deviation of the means of consecutive blocks (0 with fewer than kMinBlocks blocks). The
    // yardstick for the mean of another window; see docs/diagnosis.md.
    double blockSpread = 0;
    std::size_t blockSize = 0;
};

inline constexpr std::size_t kBlockSize = 30; // values; a minute of one record kind at 2 s
inline constexpr std::size_t kMinBlocks = 4;

// Exchanges the link counted while the records were made (a live check knows them; a log only
// holds the replies that came).
struct LinkCounts {
    std::uint64_t requests = 0;
    std::uint64_t noAnswer = 0;
    std::uint64_t badCrc = 0;
    std::uint64_t exception = 0;
};

// A baseline's envelope widened by a factor: a spectrum is inside when no more than
// `allowedOutside` of its points leave [low / factor, high x factor].
struct EnvelopeBounds {
    EnvelopeBounds(std::span<const std::uint16_t> low, std::span<const std::uint16_t> high, double factor,
                   std::size_t allowedOutside);
    bool holds(const Spectrum& spectrum) const;

    std::vector<double> lo, hi; // per point, as many as both bounds have (at most kPoints)
    std::size_t allowedOutside = 0;
};

// How many spectra stayed inside a baseline's envelope, of how many.
struct EnvelopeCount {
    std::size_t inside = 0, spectra = 0;
};

struct WindowResult {
    std::size_t records = 0, spectra = 0, params = 0;
    double firstTime = 0, lastTime = 0; // OLE dates of the first and last record
    std::string deviceId;               // of the last record
    double maxFreq = 0;                 // Hz at point 255, from the last parameter block; 0: none
    std::optional<std::uint16_t> serial;
    // Per indicator: per-record values' statistics (perRecord indicators) or n = 1 with the
    // window's figure in mean; n = 0 where the window does not show it.
    std::array<Stat, kIndicatorCount> stats{};
    // Per point: the lowest and highest value over the window's spectra (empty without spectra).
    std::vector<std::uint16_t> envelopeLow, envelopeHigh;
    // Kept for the envelope check against a baseline.
    std::vector<Spectrum> spectraSeen;
    // Per point, the sum of the window's spectra (empty without spectra): their mean, for the
    // report, without keeping them.
    std::vector<std::uint64_t> spectrumSum;
    // The envelope check done while the records came (WindowAnalysis::checkEnvelope).
    std::optional<EnvelopeCount> envelopeCount;

    const Stat& operator[](Indicator i) const { return stats[static_cast<std::size_t>(i)]; }
};

// Collects records in time order and summarises them. The clock of the MaxFreq formula comes
// from each record's device ID (20 MHz when unknown), as the program decodes.
class WindowAnalysis {
public:
    void addRecord(const spectr::RecordView& record);
    // Records in another form: a spectrum or a parameter frame at `oleTime`.
    void addSpectrumFrame(double oleTime, std::span<const std::uint8_t> frame, std::string_view deviceId = {});
    void addParamFrame(double oleTime, std::span<const std::uint8_t> frame, std::string_view deviceId = {});
    // Live counts; without them the no-answer share is estimated from gaps in the record times
    // and the CRC and exception shares are unknown.
    void setLinkCounts(const LinkCounts& counts) { link_ = counts; }
    // Keep the spectra (for an envelope check); off by default.
    void keepSpectra(bool keep) { keepSpectra_ = keep; }
    // Check every spectrum from here on against an envelope as it comes, instead of keeping it
    // for verify(). The figures are those verify() gives from kept spectra.
    void checkEnvelope(EnvelopeBounds bounds);

    WindowResult finish() const;
    // The same, handing the kept spectra over instead of copying them (they are gone from here
    // after it; the rest stays, for series()).
    WindowResult finishTakingSpectra();
    // Room for this many records, so that a long log is not copied as the lists grow.
    void reserve(std::size_t records);

    // The values of a per-record indicator in time order, each at its record's time (OLE date):
    // the values finish() summarises, for a trend. Empty for the figures of the window.
    struct Point {
        double time;
        double value;
    };
    std::vector<Point> series(Indicator indicator) const;

private:
    // Calls f(indicator, time, value) for every per-record value, spectra first, then
    // parameter blocks, each in time order.
    template <class F>
    void forEachValue(F&& f) const;

    // The spectra waiting for their indicators are analysed in batches, on two threads when
    // there are enough of them (each spectrum's indicators depend on its points alone), before
    // anything reads the entries.
    void analysePending() const;

    struct SpectrumEntry {
        double time;
        double maxFreq; // in force when it came; 0 when none yet
        SpectrumIndicators ind;
    };
    struct ParamEntry {
        double time;
        ParamIndicators ind;
    };
    // Entries from analysed_ on still wait for their indicators, their points in pending_.
    mutable std::vector<SpectrumEntry> spectra_;
    mutable std::vector<Spectrum> pending_;
    mutable std::size_t analysed_ = 0;
    std::vector<ParamEntry> params_;
    std::vector<double> times_;
    std::vector<Spectrum> kept_;
    std::vector<std::uint16_t> low_, high_;
    std::vector<std::uint64_t> sum_;
    std::optional<EnvelopeBounds> envelope_; // what checkEnvelope() was given
    std::optional<EnvelopeCount> envelopeCount_;
    std::optional<LinkCounts> link_;
    double maxFreq_ = 0;
    std::string deviceId_;
    bool keepSpectra_ = false;
};

} // namespace diag
