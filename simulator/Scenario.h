#pragma once
// Signal faults of the simulated meter: what goes wrong with its signal, by how much, from when,
// and how fast. A scenario is a list of such faults, written on the command line or in a small
// text file. Toolkit-free.
//
// One fault is KIND AMOUNT [at=HZ] [from=TIME] [ramp=TIME]; tokens are separated by blanks or
// commas, so "shift 3 from=60 ramp=120" and "shift,3,from=60,ramp=120" are the same fault.
// TIME is seconds since the meter started, optionally with a unit: 90, 90s, 1.5m, 2h.
//
//   shift      %   the spectrum's main peak (and its harmonic) moves by AMOUNT % of its
//                  frequency; the meter's own frequency reading (R87) and flow do not follow
//   amplitude  %   the peak height changes by AMOUNT % (-50 halves it); the meter's amplitude
//                  (R88) follows
//   noise      dB  the noise floor rises by AMOUNT dB
//   interferer dB  a second peak at the fixed frequency at=HZ, AMOUNT dB against the
//                  meter's nominal peak height (-20: a tenth of it)
//   broaden    x   the peak's width is multiplied by AMOUNT (its height stays)
//   disagree   %   the flow reading (R84/R85) departs by AMOUNT % from what the frequency says
//
// A fault is absent before `from`; with a ramp it then grows linearly to its full amount over
// `ramp` seconds (a drift), otherwise it is there at once. Faults of one kind add up (shift,
// noise, disagree, amplitude in %) or multiply (broaden).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class SignalFaultKind { Shift, Amplitude, Noise, Interferer, Broaden, Disagree };

struct SignalFault {
    SignalFaultKind kind = SignalFaultKind::Shift;
    double amount = 0;    // unit per kind, see above
    double atHz = 0;      // interferer only
    double fromSeconds = 0;
    double rampSeconds = 0;

    // 0 before `from`, then up to 1 along the ramp.
    double share(double timeSeconds) const;
};

struct Scenario {
    std::vector<SignalFault> faults;
    bool empty() const { return faults.empty(); }
};

// The combined effect of a scenario at one moment, as the meter's model applies it.
struct SignalEffect {
    double peakFactor = 1;      // on the peak's position (shift)
    double amplitudeFactor = 1; // on the peak height and R88
    double noiseFactor = 1;     // on the noise floor (amplitude ratio)
    double widthFactor = 1;     // on the peak's width
    double flowFactor = 1;      // on the flow reading
    struct Peak {
        double hz;
        double height; // in register units
    };
    std::vector<Peak> interferers;
};

// The meter's nominal peak height, against which an interferer's level is given.
inline constexpr double kNominalPeakHeight = 16000.0;

SignalEffect effectAt(const Scenario& scenario, double timeSeconds);

// One fault from its text; nothing with `error` set when the text is not a fault.
std::optional<SignalFault> parseSignalFault(std::string_view text, std::string& error);

// A scenario file: one fault a line, blank lines and lines starting with '#' skipped. Nothing,
// with `error` naming the line, when a line is not a fault.
std::optional<Scenario> parseScenario(std::string_view text, std::string& error);

// The kind's name as written ("shift", ...).
std::string_view signalFaultName(SignalFaultKind kind);

} // namespace sim
