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

// Why a device could not be opened, for a client (OpenResult::why), from the file system and
// this process's rights: missing (no such file), denied (this user may not read and write
// it; "group" the group to join when joining it would help), busy (it may be opened, so the
// refusal was another program's lock or exclusive use: `refused` says the open was refused for
// permission), else other.
agentlink::PortFields openFailureCause(const std::string& path, bool refused);

} // namespace agent
