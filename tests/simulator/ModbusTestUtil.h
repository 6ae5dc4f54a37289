#pragma once
// Frame helpers for the simulator tests, written apart from the simulator's own code: a plain
// bitwise CRC-16/MODBUS (no table) and request builders.

#include <cstdint>
#include <span>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS bit by bit: start 0xFFFF, shift right, XOR 0xA001 when a 1 falls out.
inline std::uint16_t bitwiseCrc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// `body` followed by its CRC; standard Modbus order puts the low byte first.
inline Bytes withCrc(Bytes body, bool highFirst)
{
    const std::uint16_t crc = bitwiseCrc(body);
    const auto lo = static_cast<std::uint8_t>(crc & 0xFF), hi = static_cast<std::uint8_t>(crc >> 8);
    body.push_back(highFirst ? hi : lo);
    body.push_back(highFirst ? lo : hi);
    return body;
}

// Whether the frame ends in the CRC of the bytes before it, in the given order.
inline bool crcMatches(std::span<const std::uint8_t> frame, bool highFirst)
{
    if (frame.size() < 2)
        return false;
    const Bytes body(frame.begin(), frame.end() - 2);
    return withCrc(body, highFirst) == Bytes(frame.begin(), frame.end());
}

inline Bytes readInputRegisters(std::uint8_t address, std::uint16_t start, std::uint16_t count, bool highFirst)
{
    return withCrc({address, 0x04, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                    static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)},
                   highFirst);
}

inline Bytes reportSlaveId(std::uint8_t address, bool highFirst) { return withCrc({address, 0x11}, highFirst); }

// Register n of a register reply: bytes 3 + 2n (high) and 4 + 2n (low).
inline std::uint16_t reg(const Bytes& reply, std::size_t n)
{
    return static_cast<std::uint16_t>(reply.at(3 + 2 * n) << 8 | reply.at(4 + 2 * n));
}

} // namespace simtest
