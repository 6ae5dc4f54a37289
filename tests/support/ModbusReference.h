#pragma once
// The tests' reference for Modbus framing: CRC-16/MODBUS computed bit by bit from the
// algorithm's definition (reflected polynomial 0xA001, start 0xFFFF, no final XOR, no table),
// independent of the code under test.

#include <cstdint>
#include <span>
#include <vector>

namespace testsupport {

inline std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// `frame` followed by its CRC: low byte first on the Modbus wire, high byte first for the
// meters that expect that order.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame, bool highFirst) {
    const std::uint16_t crc = Crc16Modbus(frame);
    const auto lo = static_cast<std::uint8_t>(crc & 0xFF), hi = static_cast<std::uint8_t>(crc >> 8);
    frame.push_back(highFirst ? hi : lo);
    frame.push_back(highFirst ? lo : hi);
    return frame;
}

} // namespace testsupport
