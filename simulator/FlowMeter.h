#pragma once
// The flow-meter model behind vyflowsim and the agent's built-in sim: ports. Toolkit-free.

#include "simulator/Scenario.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

enum class Variant : int { V01 = 1, V02 = 2, V03 = 3, V04 = 4 };

// Fault injection; probabilities 0..1 per request, draws from the meter's own seeded generator.
struct Faults {
    double drop = 0.0;        // answer nothing
    double corruptCrc = 0.0;  // answer with a wrong CRC
    double exception = 0.0;   // answer a valid request with a Modbus exception
    int delayMs = 0;          // up to this many ms of random extra delay before a reply
};

struct FlowMeterConfig {
    std::uint8_t address = 36;
    Variant variant = Variant::V03;
    std::uint32_t seed = 1;
    Faults faults;
    // Requests are checked in the variant's own CRC order, as a real meter does, so only one
    // of the tool's two identification probes is answered. True accepts either order (the
    // replies keep the variant's order).
    bool acceptEitherCrcOrder = false;
    // Signal faults (Scenario.h), on the meter's own clock: the `timeSeconds` of respond().
    // The noise drawn for a reading does not depend on them, so one seed gives the same grain
    // with and without faults.
    Scenario scenario;
};

class FlowMeter {
public:
    explicit FlowMeter(const FlowMeterConfig& config);
    ~FlowMeter();
    FlowMeter(const FlowMeter&) = delete;
    FlowMeter& operator=(const FlowMeter&) = delete;

    // One whole request frame, address through CRC. The reply frame, or nothing for silence
    // (wrong CRC, another address, a dropped frame). `timeSeconds` drives the model's drift.
    std::optional<std::vector<std::uint8_t>> respond(std::span<const std::uint8_t> request,
                                                     double timeSeconds);

    // Extra delay the fault model chose for the reply that respond() returned last.
    int lastExtraDelayMs() const;

    const FlowMeterConfig& config() const;

    // Time on the wire for `bytes` characters at `baud`, 10 bits a character (8N1), in ms.
    static double wireTimeMs(std::size_t bytes, std::uint32_t baud);

    // What the meter is, per variant: its identification text ("V01".."V04"), its clock,
    // whether its frames carry the CRC high byte first (V01, V02) or in standard Modbus
    // order, low byte first (V03, V04), and the spectrum's upper frequency that its divisor
    // registers R56/R57 give with that clock.
    static std::string_view identification(Variant variant);
    static std::uint32_t clockFreqHz(Variant variant);
    static bool crcHighByteFirst(Variant variant);
    static double maxFreqHz(Variant variant);

    static constexpr std::uint16_t kSerialNumber = 12345; // R2
    static constexpr std::uint16_t kParamStart = 0x0000, kParamCount = 89;
    static constexpr std::uint16_t kSpectrumStart = 0x00FF, kSpectrumCount = 257;

    // The noise-free state of the meter at `timeSeconds`: flow in m3/h, the resonance peak's
    // position in spectrum points (point k lies at k x maxFreqHz / 255) and its height.
    struct Reading {
        double flow = 0;
        double peakPoint = 0;
        double amplitude = 0;
    };
    Reading reading(double timeSeconds) const;

    // Input registers [start, start + count) at `timeSeconds`, noise included; nothing when
    // the range is not wholly inside the parameter block (0x0000..0x0058) or the spectrum
    // (0x00FF..0x01FF).
    std::optional<std::vector<std::uint16_t>> inputRegisters(std::uint16_t start, std::uint16_t count,
                                                             double timeSeconds);

private:
    struct Impl;
    Impl* impl_;
};

} // namespace sim
