#pragma once
// The poll controller's pure part: request texts and reading the identification reply
// (the table of known meters is in Identification.h).
//
// A request is hex text, upper-case: the address as two digits, a fixed part, and the CRC of
// the text so far as four digits ("%4.4X" of the value the agent link's CalcCRC returns for
// the text in "HEX" mode with a byte-order flag).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace spectr {

// Fixed parts after the address.
inline constexpr std::string_view ProbeFunction = "11";        // Report Slave ID
inline constexpr std::string_view SpectrumRead = "0400FF0101"; // 257 input registers from 0x00FF
inline constexpr std::string_view ParamRead = "0400000059";    // 89 input registers from 0x0000

// Address digits + fixedPart + CRC digits; crcOf gets the text before the CRC.
std::string BuildRequest(std::uint8_t netAddr, std::string_view fixedPart,
                         const std::function<std::uint16_t(std::string_view)>& crcOf);

// The identification text of a Report Slave ID reply: with N the byte count (byte 2), the
// N - 2 bytes from byte 5 on; empty when N < 3. Bytes past the end of the reply do not
// exist, so a byte count that points beyond it gives only the bytes that are there.
// The bytes are returned as they are (Windows-1251).
std::string IdentificationText(std::span<const std::uint8_t> reply);

// Whether a reply is a Report Slave ID reply (function 0x11) whose last two bytes are the CRC
// of the bytes before them in one of the two orders the probes use. crcOf(bytes, direction)
// is the agent link's CRC value for the bytes with that byte-order flag (high byte first).
bool IsSlaveIdReply(std::span<const std::uint8_t> reply,
                    const std::function<std::uint16_t(std::span<const std::uint8_t>, std::uint8_t)>& crcOf);

// The exception code of a Modbus exception reply to Report Slave ID (5 bytes: address, 0x91,
// code, CRC in one of the two orders); nothing for any other reply.
std::optional<std::uint8_t> SlaveIdException(std::span<const std::uint8_t> reply,
                                             const std::function<std::uint16_t(std::span<const std::uint8_t>, std::uint8_t)>& crcOf);

} // namespace spectr
