#pragma once
// vyflowsim on the network: the meters of a MeterLine behind a TCP listener, either as a
// transparent gateway (RTU frames over TCP, --listen) or as a converting one (Modbus TCP with the
// MBAP header, --modbus-tcp). Plain POSIX; several connections at once, each answered on its own.

#include "simulator/MeterLine.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim {

struct NetServeOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port (the ready line names it)
    bool modbusTcp = false;
    std::uint32_t baud = 9600;  // for the silence that ends an RTU request of unknown length
    bool verbose = false;
};

// "HOST:PORT" ("[::1]:502" for IPv6); port 0 allowed (any free one). Nothing when malformed.
std::optional<std::pair<std::string, std::uint16_t>> parseHostPort(const std::string& text);

// Listens and serves until `signalFd` becomes readable. Prints the ready line
// "vyflowsim: ready on rtu-tcp://HOST:PORT (…)" (or modbus-tcp://) once it listens. Returns the
// exit code: 0 after the signal, 1 when it cannot listen.
int serveNetwork(const NetServeOptions& options, MeterLine& meters, int signalFd,
                 const std::function<double()>& seconds);

} // namespace sim
