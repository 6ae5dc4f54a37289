#pragma once
// The built-in simulated meters behind the ports "sim:V01" … "sim:V04": the flow-meter model
// on a modelled line. The request reaches the meter after its wire time, and the reply comes
// back after the reply's own wire time at the port's baud rate and character size, so the
// exchange costs what it would on a real line.

#include "agent/core/SerialLink.h"
#include "platform/Timer.h"
#include "simulator/Scenario.h"

#include <functional>
#include <optional>

namespace agent {

class SimLinkFactory : public LinkFactory {
public:
    // now(): seconds on the model's clock (drives its drift).
    SimLinkFactory(platform::TimerService& timers, std::function<double()> now)
        : timers_(timers), now_(std::move(now)) {}
    // "sim:V01" … "sim:V04"; anything else fails to open.
    OpenResult open(const PortBinding& port, const LineSettings& line) override;

    // Signal faults for the meters opened from now on (simulator/Scenario.h), on the model's clock.
    void setScenario(sim::Scenario scenario) { scenario_ = std::move(scenario); }

    // The meter's Modbus address on every built-in port.
    static constexpr std::uint8_t kAddress = 36;

private:
    platform::TimerService& timers_;
    std::function<double()> now_;
    sim::Scenario scenario_;
};

// Ports of the form "sim:…" go to `sim`, all others to `serial`.
class RoutingLinkFactory : public LinkFactory {
public:
    RoutingLinkFactory(LinkFactory& sim, LinkFactory& serial) : sim_(sim), serial_(serial) {}
    OpenResult open(const PortBinding& port, const LineSettings& line) override {
        return port.isSim() ? sim_.open(port, line) : serial_.open(port, line);
    }

private:
    LinkFactory& sim_;
    LinkFactory& serial_;
};

} // namespace agent
