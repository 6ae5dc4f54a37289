// win32-test-agent: an agent for tests on Windows (and Wine). Ports 201-204 are simulated
// flow meters V01-V04 at address 36; every other port in the list cannot be opened.
//
//   win32-test-agent [--first-device N] [--reentrant] [--baud-high-bits X]
//
// It prints "ready <window> <WM_VYSKINIT> <WM_VYSKSENDSTRING> <WM_VYSKREGISTRATION>
// <WM_VYSKERROR>" (hexadecimal) once its window exists, then serves until it is terminated.
#include "TestAgent.h"

#include "platform/win32/Win32Bus.h"
#include "platform/win32/Win32TimerService.h"
#include "simulator/FlowMeter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: win32-test-agent [--first-device N] [--reentrant] [--baud-high-bits X]\n");
    return 2;
}

// Parses a whole number in [0, max]; false on anything else.
bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

class SimPorts {
public:
    testagent::Outcome exchange(std::uint8_t port, std::uint32_t /*baud*/,
                                const std::vector<std::uint8_t>& request) {
        if (port < 201 || port > 204) return {testagent::kErrPortOpen, {}};
        auto& meter = meters_[port];
        if (!meter) {
            sim::FlowMeterConfig config;
            config.variant = static_cast<sim::Variant>(port - 200);
            config.seed = port;
            meter = std::make_unique<sim::FlowMeter>(config);
        }
        // The model's clock: half a second per request, so runs repeat exactly.
        double t = 0.5 * static_cast<double>(requests_[port]++);
        auto reply = meter->respond(request, t);
        if (!reply) return {testagent::kErrNoAnswer, {}};
        return {0, std::move(*reply)};
    }

private:
    std::map<std::uint8_t, std::unique_ptr<sim::FlowMeter>> meters_;
    std::map<std::uint8_t, unsigned long> requests_;
};

} // namespace

int main(int argc, char** argv) {
    testagent::Options options;
    for (int i = 1; i < argc; ++i) {
        unsigned long v = 0;
        if (std::strcmp(argv[i], "--reentrant") == 0) {
            options.reentrant = true;
        } else if (std::strcmp(argv[i], "--first-device") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], 255, v)) return usage();
            options.firstDevice = static_cast<std::uint8_t>(v);
        } else if (std::strcmp(argv[i], "--baud-high-bits") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0xFFFF, v)) return usage();
            options.baudReportHighBits = static_cast<std::uint16_t>(v);
        } else {
            return usage();
        }
    }

    platform::win32::Win32Bus bus;
    SimPorts ports;
    testagent::TestAgent agent(
        bus, options,
        [&](std::uint8_t port, std::uint32_t baud, const std::vector<std::uint8_t>& request) {
            return ports.exchange(port, baud, request);
        },
        [&](platform::WindowHandle self, platform::MessageId id) { bus.post(self, id, 0, 0); });

    const auto& ids = agent.ids();
    std::printf("ready %08x %x %x %x %x\n", agent.handle(), ids.init, ids.sendString,
                ids.registration, ids.error);
    std::fflush(stdout);
    return platform::win32::runMessageLoop();
}
