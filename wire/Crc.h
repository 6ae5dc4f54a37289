#pragma once
// The Modbus RTU CRC (CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF), table-driven
// with the two byte tables published with the Modbus over serial line guide. One look-up per
// byte in each table:
//   i := byte XOR H;  H := kCrcHi[i] XOR L;  L := kCrcLo[i]   (H = L = FF at the start)
// after which L·256 + H is the CRC value. Standard Modbus order puts its low byte on the wire
// first ("123456789" gives 0x4B37, sent as 37 4B); the older meters put the high byte first.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace wire {

extern const std::array<std::uint8_t, 256> kCrcHi;
extern const std::array<std::uint8_t, 256> kCrcLo;

// The CRC value itself.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// Whether the last two bytes of `frame` are the CRC of the bytes before them, with the low
// byte first (standard order) or with the high byte first.
bool crcOkLowFirst(std::span<const std::uint8_t> frame);
bool crcOkHighFirst(std::span<const std::uint8_t> frame);

// Appends the CRC of `frame` to it in the chosen byte order.
void appendCrc(std::vector<std::uint8_t>& frame, bool highByteFirst);

} // namespace wire
