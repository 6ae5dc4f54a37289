/*
 * Builds the hex-text poll requests and reads the binary replies to the Report Slave ID probe.
 * Both take the CRC routine as a function argument, so nothing here talks to the link itself. The
 * reply checks accept a CRC carried in either byte order.
 */
#include "polling/PollRequests.h"

#include "wire/HexText.h"

namespace spectr {

std::string BuildRequest(std::uint8_t netAddr, std::string_view fixedPart,
                         const std::function<std::uint16_t(std::string_view)>& crcOf) {
    std::string text;
    wire::AppendHex(text, netAddr, 2);
    text += fixedPart;
    // The CRC covers the address digits and the fixed part. For example, address 1 with "11" gives
    // the CRC of "0111", which is appended as four hex digits.
    wire::AppendHex(text, crcOf(text), 4);
    return text;
}

std::string IdentificationText(std::span<const std::uint8_t> reply) {
    if (reply.size() < 3)
        return {};
    const int n = reply[2];
    if (n < 3)
        return {};
    const std::size_t want = static_cast<std::size_t>(n - 2);
    // The text starts at byte 5, so with 5 bytes or fewer there is none. For example, N = 10 in a
    // 12-byte reply gives want 8 and have 7, so 7 bytes are returned.
    if (reply.size() <= 5)
        return {};
    const std::size_t have = reply.size() - 5;
    const std::size_t len = want < have ? want : have;
    return std::string(reinterpret_cast<const char*>(reply.data() + 5), len);
}

namespace {

bool CrcInEitherOrder(std::span<const std::uint8_t> reply,
                      const std::function<std::uint16_t(std::span<const std::uint8_t>, std::uint8_t)>& crcOf) {
    const auto body = reply.first(reply.size() - 2);
    const auto carried = static_cast<std::uint16_t>(reply[reply.size() - 2] << 8 | reply[reply.size() - 1]);
    return crcOf(body, 1) == carried || crcOf(body, 0) == carried;
}

} // namespace

bool IsSlaveIdReply(std::span<const std::uint8_t> reply,
                    const std::function<std::uint16_t(std::span<const std::uint8_t>, std::uint8_t)>& crcOf) {
    // Address, function, at least the byte count, and the CRC.
    if (reply.size() < 5 || reply[1] != 0x11)
        return false;
    return CrcInEitherOrder(reply, crcOf);
}

std::optional<std::uint8_t> SlaveIdException(std::span<const std::uint8_t> reply,
                                             const std::function<std::uint16_t(std::span<const std::uint8_t>, std::uint8_t)>& crcOf) {
    // Address, function 0x11 with the exception flag, the code, and the CRC.
    if (reply.size() != 5 || reply[1] != (0x11 | 0x80) || !CrcInEitherOrder(reply, crcOf))
        return std::nullopt;
    return reply[2];
}

} // namespace spectr
