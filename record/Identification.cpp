/*
 * Maps an exact identification text to a device's clock and CRC byte order; RecordClock takes only
 * the clock, with a fallback.
 */
#include "record/Identification.h"

namespace spectr {

std::optional<DeviceIdentity> LookupDevice(std::string_view id) {
    if (id == "V01") return DeviceIdentity{20000000, 1};
    if (id == "V02") return DeviceIdentity{14745600, 1};
    if (id == "V03" || id == "V04") return DeviceIdentity{14745600, 0};
    return std::nullopt;
}

std::int32_t RecordClock(std::string_view id, std::int32_t otherwise) {
    const std::optional<DeviceIdentity> device = LookupDevice(id);
    // "V05" gives `otherwise`.
    return device ? device->ClockFreq : otherwise;
}

} // namespace spectr
