#pragma once
// The device identification table: the whole identification text, compared exactly.

#include <cstdint>
#include <optional>
#include <string_view>

namespace spectr {

inline constexpr std::int32_t kDefaultClockFreq = 20000000;

struct DeviceIdentity {
    std::int32_t ClockFreq;    // Hz
    std::uint8_t CRCDirection; // CRC byte order the device expects
};

// "V01" -> 20 MHz, order 1; "V02" -> 14.7456 MHz, order 1; "V03", "V04" -> 14.7456 MHz, order 0.
// Any other text (a trailing space or zero byte included) is not recognised.
std::optional<DeviceIdentity> LookupDevice(std::string_view identification);

// The clock a record was made with: that of the meter it names, `otherwise` for a meter
// outside the table.
std::int32_t RecordClock(std::string_view identification, std::int32_t otherwise);

} // namespace spectr
