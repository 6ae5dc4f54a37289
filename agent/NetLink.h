#pragma once
// Ethernet gateways for the agent, through QTcpSocket: rtu-tcp:// (RTU frames over a TCP
// stream) and modbus-tcp:// (Modbus TCP, converted to and from RTU here).

#include "agent/core/SerialLink.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace agent {

class NetLinkFactory : public LinkFactory {
public:
    // now(): seconds of a monotonic clock, for the back-off between connection attempts.
    explicit NetLinkFactory(std::function<double()> now) : now_(std::move(now)) {}
    // Starts connecting and returns at once: requests written meanwhile go out once the
    // connection is up. Fails at once while the port is in its back-off after failed attempts.
    OpenResult open(const PortBinding& port, const LineSettings& line) override;

    // After an attempt to connect that failed, the next waits 0.5 s, then 1, 2, 4, at most 8 s;
    // a connection that worked and was lost is tried again at once.
    static constexpr double kFirstBackoffSeconds = 0.5;
    static constexpr double kMaxBackoffSeconds = 8.0;

    struct Peer {
        int failedAttempts = 0;
        double retryAt = 0;       // no attempt before this
        std::string lastError;
        std::uint16_t transaction = 0;  // Modbus TCP: the last transaction identifier used
    };

private:
    std::function<double()> now_;
    std::map<std::string, std::shared_ptr<Peer>> peers_;  // by the port's path
};

// Ports of the form "sim:…" go to `sim`, gateways to `net`, all others to `serial`.
class GatewayRoutingLinkFactory : public LinkFactory {
public:
    GatewayRoutingLinkFactory(LinkFactory& sim, LinkFactory& net, LinkFactory& serial)
        : sim_(sim), net_(net), serial_(serial) {}
    OpenResult open(const PortBinding& port, const LineSettings& line) override {
        return port.isSim() ? sim_.open(port, line) : port.isNetwork() ? net_.open(port, line) : serial_.open(port, line);
    }

private:
    LinkFactory& sim_;
    LinkFactory& net_;
    LinkFactory& serial_;
};

} // namespace agent
