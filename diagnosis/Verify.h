#pragma once
// A baseline of a healthy meter and the verification of a window of records against it and
// against the limits physics gives. Toolkit-free; the file form (JSON) is the caller's.
// Definitions, limits and defaults: docs/diagnosis.md.

#include "diagnosis/Indicators.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

struct Baseline {
    std::string deviceId;
    std::optional<std::uint16_t> serial;
    std::string created;      // ISO 8601, when the baseline was made
    std::string sourceLog;    // the log it was made from (empty when live)
    std::string sourceSha256; // of that log, lower-case hex
    std::size_t records = 0;
    double firstTime = 0, lastTime = 0; // OLE dates of the source records
    std::array<Stat, kIndicatorCount> stats{};
    std::vector<std::uint16_t> envelopeLow, envelopeHigh; // per point, empty when none

    const Stat& operator[](Indicator i) const { return stats[static_cast<std::size_t>(i)]; }
};

// Identity, statistics and envelope of a window; the caller fills in created and the source.
Baseline baselineFrom(const WindowResult& window);

// NAMUR NE 107 status categories, most severe first.
enum class Ne107 { Failure, FunctionCheck, OutOfLimits, MaintenanceRequired, Good };
std::string_view ne107Letter(Ne107 c); // "F", "C", "S", "M", "OK"
std::string_view ne107Name(Ne107 c);   // "failure", "function check", ...

struct VerifyOptions {
    double k = 4.0;              // baseline limits: mean +- k x spread (of a window's mean)
    double envelopeFactor = 2.0; // a point is inside the envelope within [low / f, high x f]
    double envelopeShareMin = 0.9;
    std::size_t minSpectra = 10; // fewer spectra or parameter blocks: function check
    std::size_t minParams = 10;
};

struct Check {
    Indicator indicator = Indicator::PeakHz;
    double value = 0;
    std::optional<double> low, high; // effective limits (open side: none)
    bool fromBaseline = false;       // the limits come (partly) from the baseline
    bool pass = true;
    Ne107 categoryIfFailed = Ne107::MaintenanceRequired;
};

struct Verdict {
    std::vector<Check> checks;       // the indicators that were judged, in Indicator order
    std::optional<double> envelopeShare; // share of spectra inside the baseline's envelope
    bool envelopePass = true;
    bool pass = true;
    Ne107 category = Ne107::Good;
    std::string reason;              // one line: what decided the category
    std::vector<Indicator> failed() const;
};

// The limits one record's value is held to, for a trend: the baseline's mean +- k x the spread
// of single values, narrowed by the absolute limits. judged is false
// for an indicator that has no limits (reported only, or no baseline for it).
struct RecordLimits {
    bool judged = false;
    bool fromBaseline = false;
    std::optional<double> low, high;
};
RecordLimits recordLimits(Indicator indicator, const Baseline* baseline, const VerifyOptions& options = {});

// The envelope check of WindowAnalysis::checkEnvelope that verify() does with kept spectra.
void checkEnvelopeOf(WindowAnalysis& analysis, const Baseline& baseline, const VerifyOptions& options = {});

// Judges the window: every indicator with a limit (absolute, from the baseline or both) whose
// value the window shows. Without enough records the verdict is a failed function check.
Verdict verify(const WindowResult& window, const Baseline* baseline, const VerifyOptions& options = {});

} // namespace diag
