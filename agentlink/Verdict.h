#pragma once
// What became of one exchange with the meter: the one rule that judges a reply (its CRC, then
// a Modbus exception flag) and the outcome an agent error stands for.
//
// The agent link screens replies with it, the session records each exchange's outcome with it,
// and the traffic log shows that outcome; nothing else judges a reply.

#include <cstdint>
#include <optional>
#include <span>

namespace agentlink {

enum class ExchangeOutcome : std::uint8_t {
    Pending,     // request sent, nothing back yet
    Good,        // a reply with a good CRC and no exception
    WrongCrc,
    Exception,   // Modbus exception reply; code with it
    NoAnswer,    // agent error 2: the device did not answer
    PortFailed,  // agent error 1: the port could not be opened or used
    AgentError,  // any other agent error code
};

struct ReplyVerdict {
    ExchangeOutcome outcome = ExchangeOutcome::Good;
    std::uint8_t address = 0;   // first byte (0 when missing)
    std::uint8_t function = 0;  // an exception's function code, bit 7 cleared
    std::uint8_t code = 0;      // an exception's code
};

// Judges a whole reply, CRC included. `crcDirection` is the byte order the link expects (as
// TFormAgent::CalcCRC takes it: 1 high byte first, any other value low byte first); without
// one, either order makes a good CRC (before identification, when the order is not known yet).
// The CRC comes first: a corrupt exception reply is a wrong CRC. A reply shorter than its CRC
// is a wrong CRC. An exception needs its code byte and a code other than 0; FF FF (the CRC of
// no bytes) passes the CRC check with bit 7 set and is taken as a good reply.
ReplyVerdict JudgeReply(std::span<const std::uint8_t> reply, std::optional<std::uint8_t> crcDirection);

// The outcome of an agent error code (1 port, 2 no answer, any other: the agent's own).
ExchangeOutcome AgentErrorOutcome(std::uint8_t code);

} // namespace agentlink
