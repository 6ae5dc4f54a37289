/*
 * Judges one reply from the meter. The last two bytes are compared, high byte first, with the CRC
 * that TFormAgent::CalcCRC computes over the bytes before them. That check uses the given byte
 * order or, when none is given, accepts either one. Only a reply that passes is then checked for
 * an exception flag. AgentErrorOutcome maps agent error codes to outcomes on its own.
 */
#include "agentlink/Verdict.h"

#include "agentlink/FormAgent.h"

#include <string_view>

namespace agentlink {

namespace {

bool crcGood(std::span<const std::uint8_t> reply, std::uint8_t direction) {
    const std::size_t n = reply.size();
    const std::string_view body(reinterpret_cast<const char*>(reply.data()), n - 2);
    // The carried CRC is always read with its high byte first, so trailing bytes 0x12 0x34 give
    // 0x1234; the direction only changes what CalcCRC returns to compare against.
    const unsigned carried = unsigned{reply[n - 2]} << 8 | reply[n - 1];
    return carried == TFormAgent::CalcCRC(body, "SYMB", direction);
}

} // namespace

ReplyVerdict JudgeReply(std::span<const std::uint8_t> reply, std::optional<std::uint8_t> crcDirection) {
    ReplyVerdict v;
    if (!reply.empty()) v.address = reply[0];
    // The size test comes first, so crcGood never slices n - 2 bytes out of a reply of 0 or 1
    // bytes.
    const bool good = reply.size() >= 2 && (crcDirection ? crcGood(reply, *crcDirection)
                                                         : crcGood(reply, 0) || crcGood(reply, 1));
    if (!good) {
        v.outcome = ExchangeOutcome::WrongCrc;
        return v;
    }
    if (reply.size() >= 3 && (reply[1] & 0x80) != 0 && reply[2] != 0) {
        v.outcome = ExchangeOutcome::Exception;
        v.function = static_cast<std::uint8_t>(reply[1] & 0x7F);
        v.code = reply[2];
    }
    return v;
}

ExchangeOutcome AgentErrorOutcome(std::uint8_t code) {
    switch (code) {
    case 1: return ExchangeOutcome::PortFailed;
    case 2: return ExchangeOutcome::NoAnswer;
    default: return ExchangeOutcome::AgentError;
    }
}

} // namespace agentlink
