#pragma once
// Real serial ports for the agent, through QSerialPort (devices and pseudo-terminals).

#include "agent/core/SerialLink.h"

#include <string>
#include <vector>

namespace agent {

class QtSerialLinkFactory : public LinkFactory {
public:
    OpenResult open(const PortBinding& port, const LineSettings& line) override;
};

// Serial devices the system reports, by path ("/dev/ttyUSB0"), in no particular order.
std::vector<std::string> discoverSerialDevices();

// Why a device cannot be opened for lack of permission, naming the cure: the group that
// owns it and whether this process is a member. `groupName` empty: unknown group.
std::string describePermissionDenied(const std::string& path, const std::string& groupName,
                                     bool processInGroup, unsigned mode);
// Gathers the facts for describePermissionDenied from the file system.
std::string permissionDeniedCause(const std::string& path);

} // namespace agent
