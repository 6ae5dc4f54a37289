#pragma once
// `vyagent --list-ports`: the port table as a Linux user needs it — which device each port
// leads to, the USB adapter behind it as udev describes it, and whether this user may open
// it (and, if not, what to do about it).

#include "agent/core/Ports.h"
#include "agentlink/PortText.h"

#include <functional>
#include <string>
#include <vector>

namespace agent {

struct PortFacts {
    enum class Access { Yes, No, Missing };
    Access access = Access::Yes;
    std::string device;      // where the bound path leads ("/dev/ttyUSB0"), when that differs
    std::string adapter;     // udev's description of the USB adapter; empty: none known
    std::string stableName;  // a /dev/serial/by-id/ name of the device, to bind in vyagent.ini
    std::string denied;      // Access::No: why, naming the group to join
    std::string adapterName = {};  // the adapter, short: "FT232R USB UART (FTDI)"
};

// The table, one row per port, with indented lines for the facts that do not fit a column.
std::string formatPortTable(const std::vector<PortBinding>& ports,
                            const std::function<PortFacts(const PortBinding&)>& facts);

// Looks the facts up on this system: the file system, udev (through QSerialPortInfo) and
// this process's rights. Built-in simulated meters are always open to everyone.
PortFacts gatherPortFacts(const PortBinding& port);

// What a port is, for a client that asks (AgentCore::Options::describePort): the binding's
// "kind", "device", "meter" or "host", and for a serial port "device" (where the path leads),
// "adapter" (udev's short name), "access" (yes, no, missing) and "group" (the group to join).
agentlink::PortFields describePort(const PortBinding& port, const PortFacts& facts);

// The device a path leads to through symbolic links (/dev/serial/by-id/... -> /dev/ttyUSB0);
// the path itself when it cannot be resolved.
std::string resolveDevice(const std::string& path);

// The discovered devices that no binding of the ini already names under another path (a
// stable /dev/serial/by-id/ name, say), so that one adapter does not get two port numbers.
std::vector<std::string> unboundDevices(const std::vector<std::string>& discovered, const AgentConfig& config,
                                        const std::function<std::string(const std::string&)>& resolve);

} // namespace agent
