#pragma once
// Frame helpers for the simulator tests, written apart from the simulator's own code: the
// tests' bitwise CRC reference and request builders.

#include "tests/support/ModbusReference.h"

#include <cstdint>
#include <span>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

using testsupport::Crc16Modbus;
using testsupport::WithCrc;

// Whether the frame ends in the CRC of the bytes before it, in the given order.
inline bool crcMatches(std::span<const std::uint8_t> frame, bool highFirst)
{
    if (frame.size() < 2)
        return false;
    const Bytes body(frame.begin(), frame.end() - 2);
    return WithCrc(body, highFirst) == Bytes(frame.begin(), frame.end());
}

inline Bytes readInputRegisters(std::uint8_t address, std::uint16_t start, std::uint16_t count, bool highFirst)
{
    return WithCrc({address, 0x04, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                    static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)},
                   highFirst);
}

inline Bytes reportSlaveId(std::uint8_t address, bool highFirst) { return WithCrc({address, 0x11}, highFirst); }

// Register n of a register reply: bytes 3 + 2n (high) and 4 + 2n (low).
inline std::uint16_t reg(const Bytes& reply, std::size_t n)
{
    return static_cast<std::uint16_t>(reply.at(3 + 2 * n) << 8 | reply.at(4 + 2 * n));
}

} // namespace simtest
