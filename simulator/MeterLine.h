#pragma once
// Several simulated meters on one line (vyflowsim --meter 36:V03 --meter 17:V01 …): each answers
// its own address; one that was given a baud rate or parity answers only while the line runs
// with it, as a real meter hears nothing but garbage otherwise. Toolkit-free.

#include "simulator/FlowMeter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct MeterSetup {
    FlowMeterConfig config;
    std::optional<std::uint32_t> baud;  // none: any rate
    std::optional<char> parity;         // 'N', 'E' or 'O'; none: any
};

// "ADDRESS:VARIANT[:BAUD[:PARITY]]", e.g. "17:V01" or "17:V01:19200:E"; nothing (with `why`)
// when malformed. `base` gives the fields the text does not (seed, faults, CRC acceptance).
std::optional<MeterSetup> parseMeterSetup(const std::string& text, const FlowMeterConfig& base, std::string* why);

class MeterLine {
public:
    explicit MeterLine(const std::vector<MeterSetup>& meters);

    // The reply of the meter that answers `request` on a line running at `baud` with `parity`
    // (0 / '\0': unknown, every meter hears), or nothing. extraDelayMs: the fault model's delay.
    std::optional<std::vector<std::uint8_t>> respond(std::span<const std::uint8_t> request, double timeSeconds,
                                                     std::uint32_t baud = 0, char parity = '\0');
    int lastExtraDelayMs() const { return lastDelayMs_; }
    // The meter at `address`, for a gateway that must write the CRC in its order; or nothing.
    const FlowMeter* at(std::uint8_t address) const;
    std::size_t size() const { return meters_.size(); }
    // "V03 at 36, V01 at 17"
    std::string describe() const;

private:
    struct Entry {
        MeterSetup setup;
        std::unique_ptr<FlowMeter> meter;
    };
    std::vector<Entry> meters_;
    int lastDelayMs_ = 0;
};

} // namespace sim
