#pragma once
// The flow-meter model behind vyflowsim and the agent's built-in sim: ports. Toolkit-free.

#include <cstdint>
#include <optional>
#include <span>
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

private:
    struct Impl;
    Impl* impl_;
};

} // namespace sim
