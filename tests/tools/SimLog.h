/*
 * Writes a test log from the simulated flow meter. The meter is built from the seed and an
 * optional fault and asked once per simulated second. Each reply is packed as a Modbus
 * read-input-registers frame and appended as one record through LogWriter.
 */
#pragma once
// A log of the simulated meter for the vy2 tests: `seconds` of it, one reply a second, spectrum
// and parameters in turn, from 2025-12-09, device "V03", serial 12345.

#include "logfiles/LogWriter.h"
#include "simulator/FlowMeter.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectr::testing {

inline void WriteSimLog(const std::filesystem::path& path, double seconds, const std::string& fault = {},
                        std::uint32_t seed = 5)
{
    sim::FlowMeterConfig config;
    config.seed = seed;
    if (!fault.empty()) {
        std::string error;
        // A fault text that does not parse throws with the parser's reason, before any file is
        // created.
        const auto parsed = sim::parseSignalFault(fault, error);
        if (!parsed)
            throw std::invalid_argument(fault + ": " + error);
        config.scenario.faults.push_back(*parsed);
    }
    sim::FlowMeter meter(config);
    LogWriter w;
    w.Create(path);
    TMeasureRecord rec;
    rec.SetDeviceId("V03");
    for (double t = 0; t < seconds; t += 1) {
        // Even seconds read the spectrum registers and odd seconds the parameters, so the first
        // record is a spectrum.
        const bool spectrum = static_cast<int>(t) % 2 == 0;
        const auto regs = spectrum ? meter.inputRegisters(0x00FF, 257, t) : meter.inputRegisters(0, 89, t);
        std::vector<std::uint8_t> frame{36, 4, static_cast<std::uint8_t>(2 * regs->size())};
        // Registers go high byte first. For example, the 89 parameter registers give 178 data
        // bytes.
        for (std::uint16_t r : *regs) {
            frame.push_back(static_cast<std::uint8_t>(r >> 8));
            frame.push_back(static_cast<std::uint8_t>(r));
        }
        frame.insert(frame.end(), {0, 0});
        rec.Kind = spectrum ? kKindSpectrum : kKindParams;
        // Days since the OLE epoch: second t adds t/86400, so t = 2 gives 46000.0000231.
        rec.Time = 46000.0 + t / 86400.0;
        rec.SetData(frame);
        w.Append(rec);
    }
}

} // namespace spectr::testing
