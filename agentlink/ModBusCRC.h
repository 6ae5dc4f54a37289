#pragma once
// The two byte tables of the table-driven Modbus RTU CRC, as published with the
// Modbus over serial line guide. One look-up per byte in each table:
//   i := byte XOR H;  H := auchCRCHi[i] XOR L;  L := auchCRCLo[i]   (H = L = FF at the start)
// after which L·256 + H is the CRC-16/MODBUS value.

#include <array>
#include <cstdint>

namespace agentlink {

extern const std::array<std::uint8_t, 256> auchCRCHi;
extern const std::array<std::uint8_t, 256> auchCRCLo;

} // namespace agentlink
