#pragma once
// The transport to the agent: the D-Bus session bus on Linux.
//
// Without a session bus the tool still starts: an in-process bus with nobody on it stands in,
// so the agent link simply never hears an answer, and the user is told why and that only the
// viewing mode will work.

#include "platform/MessageBus.h"

#include <QString>

#include <memory>

namespace spectr {

struct AgentBus {
    std::unique_ptr<platform::MessageBus> bus;
    QString problem; // empty when the agent can be reached
};

AgentBus ConnectAgentBus();

// What the user is told when there is no transport to the agent.
QString NoAgentBusMessage(const QString& problem);

} // namespace spectr
