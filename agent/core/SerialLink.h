#pragma once
// One open port as the agent's exchange engine sees it. The Qt serial port and the
// simulated meter implement it; tests use a scripted one.

#include "agent/core/Ports.h"
#include "agentlink/PortText.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace agent {

struct LineSettings {
    std::uint32_t baud = 9600;
    Parity parity = Parity::None;
    int stopBits = 1;
    bool operator==(const LineSettings&) const = default;
};

class SerialLink {
public:
    virtual ~SerialLink() = default;
    // Drops whatever the device sent before: stale bytes must not start the next reply.
    virtual void discardInput() = 0;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Gives the device back at once (its lock included), though the object may live on
    // until the engine is out of its callbacks. Nothing is delivered afterwards.
    virtual void close() {}
    // A gateway reached over the network: its failures are connection failures (error 1), and
    // its line settings belong to the gateway, so a new baud rate does not reconnect.
    virtual bool isNetwork() const { return false; }
    // Still setting up the connection: a request written now goes out once it is up.
    virtual bool connecting() const { return false; }

    // Set by the engine. Bytes as they arrive; a failure of the port (the device went away,
    // an I/O error), after which the engine closes the link.
    std::function<void(std::span<const std::uint8_t>)> onData;
    std::function<void(const std::string&)> onFailure;
};

struct OpenResult {
    std::unique_ptr<SerialLink> link;
    std::string error;  // why the port cannot be opened, for the log (names the cause)
    // The same for a client that asks (docs/agent.md, sub-code 9): "cause" — missing, denied,
    // busy, baud, line, unbound, unreachable or other — and what goes with it: "device" (the
    // device node), "group" (the group to join), "baud".
    agentlink::PortFields why = {};
};

class LinkFactory {
public:
    virtual ~LinkFactory() = default;
    virtual OpenResult open(const PortBinding& port, const LineSettings& line) = 0;
};

} // namespace agent
