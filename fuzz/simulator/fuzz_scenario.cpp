// Scenario texts of the simulated meter: any text either parses or says why, and a scenario
// that parses drives the meter at any moment without harm.

#include "simulator/FlowMeter.h"
#include "simulator/Scenario.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    (void)sim::parseSignalFault(text, error);
    const auto scenario = sim::parseScenario(text, error);
    if (!scenario)
        return 0;
    sim::FlowMeterConfig config;
    config.scenario = *scenario;
    sim::FlowMeter meter(config);
    double t = 0;
    if (size >= sizeof t)
        std::memcpy(&t, data, sizeof t);
    for (const double at : {0.0, 1e3, t})
        for (const auto& f : scenario->faults) {
            (void)meter.inputRegisters(sim::FlowMeter::kSpectrumStart, sim::FlowMeter::kSpectrumCount,
                                       at + f.fromSeconds + f.rampSeconds / 2);
            (void)meter.inputRegisters(sim::FlowMeter::kParamStart, sim::FlowMeter::kParamCount, at);
        }
    return 0;
}
