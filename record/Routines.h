#pragma once
// Unit Routines: the one byte helper the register decoding is built on.

#include <cstdint>

namespace spectr {

// Registers travel high byte first: BytesToWord(0x12, 0x34) == 0x1234.
constexpr std::uint16_t BytesToWord(std::uint8_t Hi, std::uint8_t Lo) {
    return static_cast<std::uint16_t>((Hi << 8) | Lo);
}

} // namespace spectr
