#pragma once
// Records of the simulated meter on its own clock, as the poll controller takes them: one
// request a second, spectrum and parameter block in turn, each reply stamped with its time.

#include "diagnosis/Indicators.h"
#include "simulator/FlowMeter.h"

#include <functional>

namespace diagtest {

// The meter from `fromSeconds` for `seconds`; every reply goes to `take` (OLE time, frame, kind
// 3 or 1). The register reads skip the Modbus framing, whose CRC the indicators never read.
inline void runMeter(sim::FlowMeter& meter, double fromSeconds, double seconds,
                     const std::function<void(double, const std::vector<std::uint8_t>&, int)>& take)
{
    constexpr double kStartDay = 46000.0; // 2025-12-09, any day will do
    std::vector<std::uint8_t> frame;
    for (double t = fromSeconds; t < fromSeconds + seconds; t += 1.0) {
        const bool spectrum = static_cast<long long>(t) % 2 == 0;
        const auto regs = spectrum ? meter.inputRegisters(sim::FlowMeter::kSpectrumStart, sim::FlowMeter::kSpectrumCount, t)
                                   : meter.inputRegisters(sim::FlowMeter::kParamStart, sim::FlowMeter::kParamCount, t);
        frame.assign({meter.config().address, 4, static_cast<std::uint8_t>((2 * regs->size()) & 0xFF)});
        for (std::uint16_t r : *regs) {
            frame.push_back(static_cast<std::uint8_t>(r >> 8));
            frame.push_back(static_cast<std::uint8_t>(r & 0xFF));
        }
        frame.insert(frame.end(), {0, 0});
        take(kStartDay + t / 86400.0, frame, spectrum ? 3 : 1);
    }
}

inline void feed(diag::WindowAnalysis& w, double oleTime, const std::vector<std::uint8_t>& frame, int kind)
{
    if (kind == 3)
        w.addSpectrumFrame(oleTime, frame, "V03");
    else
        w.addParamFrame(oleTime, frame, "V03");
}

// The window of a meter with `config` from `fromSeconds` for `seconds`.
inline diag::WindowResult windowOf(const sim::FlowMeterConfig& config, double fromSeconds, double seconds,
                                   bool keepSpectra = false)
{
    sim::FlowMeter meter(config);
    diag::WindowAnalysis w;
    w.keepSpectra(keepSpectra);
    runMeter(meter, fromSeconds, seconds,
             [&](double t, const std::vector<std::uint8_t>& f, int kind) { feed(w, t, f, kind); });
    return w.finish();
}

} // namespace diagtest
