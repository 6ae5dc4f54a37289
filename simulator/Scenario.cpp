/*
 * Turns fault text into SignalFault values and folds a scenario's faults into one SignalEffect at
 * a given moment. tokens splits a line, number and duration check each value, and kKinds gives
 * each kind's name and accepted amount range, against which parseSignalFault checks one fault;
 * parseScenario runs that over each line of a file. effectAt asks every fault for its share at t,
 * adds the scaled amounts of the percent and dB kinds, multiplies broaden's factors, and turns the
 * sums into factors at the end.
 */
#include "simulator/Scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// One row of kKinds: the kind, its written name, and the closed range [lo, hi] that its AMOUNT
// must fall in.
struct KindInfo {
    SignalFaultKind kind;
    std::string_view name;
    double lo, hi; // accepted amounts
};

// Searched by name in parseSignalFault and by kind in signalFaultName; broaden's lower bound of
// 0.1 keeps its width factor positive.
constexpr KindInfo kKinds[] = {
    {SignalFaultKind::Shift, "shift", -50, 50},
    {SignalFaultKind::Amplitude, "amplitude", -100, 1000},
    {SignalFaultKind::Noise, "noise", -60, 60},
    {SignalFaultKind::Interferer, "interferer", -80, 20},
    {SignalFaultKind::Broaden, "broaden", 0.1, 20},
    {SignalFaultKind::Disagree, "disagree", -50, 50},
};

// A whole text as a finite number.
std::optional<double> number(std::string_view text)
{
    // Needed because an empty text would pass the end check below: strtod leaves end at the start,
    // which is then also the end.
    if (text.empty())
        return std::nullopt;
    const std::string s(text);
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // errno catches a value out of range, the end test rejects trailing text such as '3x', and
    // isfinite rejects 'inf' and 'nan', which strtod accepts.
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Seconds, with an optional unit s, m or h; never negative, at most a year.
std::optional<double> duration(std::string_view text)
{
    double scale = 1;
    // Example: '1.5m' drops the 'm', parses 1.5 and gives 90 seconds; '2h' gives 7200; a bare '90'
    // keeps scale 1.
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        scale = text.back() == 'm' ? 60 : text.back() == 'h' ? 3600 : 1;
        text.remove_suffix(1);
    }
    const auto v = number(text);
    // The one-year cap is checked after scaling, so '8784h' passes and '8785h' fails; a lone unit
    // such as 'm' leaves an empty number and fails.
    if (!v || *v < 0 || *v * scale > 366.0 * 86400.0)
        return std::nullopt;
    return *v * scale;
}

std::vector<std::string_view> tokens(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // Blanks, tabs, commas and carriage returns all separate, and runs of them yield no empty
    // tokens, so 'shift,,3' gives two tokens.
    const auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
    while (i < text.size()) {
        while (i < text.size() && sep(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !sep(text[i]))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

} // namespace

std::string_view signalFaultName(SignalFaultKind kind)
{
    for (const KindInfo& k : kKinds)
        if (k.kind == kind)
            return k.name;
    // Reached only for a kind that has no row in kKinds.
    return "?";
}

double SignalFault::share(double t) const
{
    // Written as a negated comparison so that a NaN time counts as before `from` and gives 0.
    if (!(t >= fromSeconds))
        return 0;
    if (rampSeconds <= 0)
        return 1;
    // Example: from=60 ramp=120 at t=120 gives (120 - 60) / 120 = 0.5; from t=180 on the min holds
    // it at 1.
    return std::min(1.0, (t - fromSeconds) / rampSeconds);
}

SignalEffect effectAt(const Scenario& scenario, double t)
{
    SignalEffect e;
    // Sums of scaled amounts, one per additive kind, turned into factors only after every fault
    // has been seen.
    double shiftPercent = 0, amplitudePercent = 0, noiseDb = 0, disagreePercent = 0;
    for (const SignalFault& f : scenario.faults) {
        const double s = f.share(t);
        if (s <= 0)
            continue;
        switch (f.kind) {
        case SignalFaultKind::Shift: shiftPercent += s * f.amount; break;
        case SignalFaultKind::Amplitude: amplitudePercent += s * f.amount; break;
        case SignalFaultKind::Noise: noiseDb += s * f.amount; break;
        case SignalFaultKind::Disagree: disagreePercent += s * f.amount; break;
        // A half-ramped broaden of 2 gives 1 + 0.5 * (2 - 1) = 1.5, so the width moves linearly
        // from 1 to the full factor; two broadens multiply.
        case SignalFaultKind::Broaden: e.widthFactor *= 1.0 + s * (f.amount - 1.0); break;
        case SignalFaultKind::Interferer:
            // A ramp brings the interferer up from nothing to its level.
            e.interferers.push_back({f.atHz, s * kNominalPeakHeight * std::pow(10.0, f.amount / 20.0)});
            break;
        }
    }
    // Example: shift 3 at share 0.5 gives 1.015. Amplitude and flow are clamped at 0, since two
    // faults of -100 add up to -200; noise 6 dB gives about 1.995.
    e.peakFactor = 1.0 + shiftPercent / 100.0;
    e.amplitudeFactor = std::max(0.0, 1.0 + amplitudePercent / 100.0);
    e.noiseFactor = std::pow(10.0, noiseDb / 20.0);
    e.flowFactor = std::max(0.0, 1.0 + disagreePercent / 100.0);
    return e;
}

std::optional<SignalFault> parseSignalFault(std::string_view text, std::string& error)
{
    const auto words = tokens(text);
    // Fewer than two tokens means the AMOUNT is missing.
    if (words.size() < 2) {
        error = "a fault is KIND AMOUNT [at=HZ] [from=TIME] [ramp=TIME], not '" + std::string(text) + "'";
        return std::nullopt;
    }
    const KindInfo* info = nullptr;
    // Kind names are matched exactly, so 'Shift' is unknown.
    for (const KindInfo& k : kKinds)
        if (k.name == words[0])
            info = &k;
    if (!info) {
        error = "unknown fault '" + std::string(words[0])
                + "' (shift, amplitude, noise, interferer, broaden or disagree)";
        return std::nullopt;
    }
    SignalFault f;
    f.kind = info->kind;
    const auto amount = number(words[1]);
    // Both ends of the range are accepted; %g prints it as, for example, '-50 to 50'.
    if (!amount || *amount < info->lo || *amount > info->hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", info->lo, info->hi);
        error = "the amount of " + std::string(info->name) + " must be a number from " + range + ", not '"
                + std::string(words[1]) + "'";
        return std::nullopt;
    }
    f.amount = *amount;
    bool haveAt = false;
    // Settings after the amount may come in any order; a repeated key keeps its last value.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const auto eq = w.find('=');
        const std::string_view key = w.substr(0, eq);
        // A word without '=' becomes a key with an empty value, so a bare 'from' fails in duration
        // and any other bare word ends as an unknown setting.
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : w.substr(eq + 1);
        if (key == "from" || key == "ramp") {
            const auto d = duration(value);
            if (!d) {
                error = std::string(key) + "= needs a time in seconds (or with s, m, h), not '" + std::string(value)
                        + "'";
                return std::nullopt;
            }
            (key == "from" ? f.fromSeconds : f.rampSeconds) = *d;
        } else if (key == "at" && f.kind == SignalFaultKind::Interferer) {
            // Reached only for an interferer; on any other kind at= falls through to the
            // unknown-setting error. The frequency must lie above 0 and at most 1e6 Hz.
            const auto hz = number(value);
            if (!hz || *hz <= 0 || *hz > 1e6) {
                error = "at= needs a frequency in Hz above 0, not '" + std::string(value) + "'";
                return std::nullopt;
            }
            f.atHz = *hz;
            haveAt = true;
        } else {
            error = "unknown setting '" + std::string(w) + "' of the fault " + std::string(info->name);
            return std::nullopt;
        }
    }
    // from and ramp default to 0, but an interferer has no default frequency.
    if (f.kind == SignalFaultKind::Interferer && !haveAt) {
        error = "an interferer needs its frequency: at=HZ";
        return std::nullopt;
    }
    return f;
}

std::optional<Scenario> parseScenario(std::string_view text, std::string& error)
{
    Scenario s;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line needs no '\n'; a text ending in '\n' leaves an empty rest and adds no
        // extra line.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNo;
        // '\r' is skipped too, so CRLF files read the same; the '#' test looks at the first
        // non-blank character only, and a '#' later in a line is not a comment.
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        std::string why;
        auto f = parseSignalFault(line, why);
        if (!f) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return std::nullopt;
        }
        s.faults.push_back(*f);
        // Checked after each push, so the error names the line of the 1001st fault.
        if (s.faults.size() > 1000) {
            error = "line " + std::to_string(lineNo) + ": more than 1000 faults";
            return std::nullopt;
        }
    }
    return s;
}

} // namespace sim
