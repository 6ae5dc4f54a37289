#pragma once
// Small builders for device replies and records, shared by the tests of several directories.

#include "record/MeasureRecord.h"

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace spectr::fixtures {

// A Read Input Registers reply: address 36, function 4, byte count, the registers high byte
// first, two CRC bytes (left 0: nothing here checks them).
inline std::vector<std::uint8_t> RegisterReply(const std::vector<std::uint16_t>& regs) {
    std::vector<std::uint8_t> r{36, 4, static_cast<std::uint8_t>(regs.size() * 2)};
    for (auto v : regs) {
        r.push_back(static_cast<std::uint8_t>(v >> 8));
        r.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    r.push_back(0);
    r.push_back(0);
    return r;
}

// The 183-byte parameter reply with the given registers set and all others 0.
inline std::vector<std::uint8_t> ParamReply(const std::map<int, std::uint16_t>& set) {
    std::vector<std::uint16_t> regs(89, 0);
    for (auto [n, v] : set) regs.at(static_cast<std::size_t>(n)) = v;
    return RegisterReply(regs);
}

// The 519-byte spectrum reply: register 0 (not drawn), points 1..255, register 256 (not used).
inline std::vector<std::uint8_t> SpectrumReply(const std::array<std::uint16_t, 255>& points,
                                               std::uint16_t firstRegister = 0,
                                               std::uint16_t lastRegister = 0) {
    std::vector<std::uint16_t> regs;
    regs.push_back(firstRegister);
    regs.insert(regs.end(), points.begin(), points.end());
    regs.push_back(lastRegister);
    return RegisterReply(regs);
}

inline TMeasureRecord MakeRecord(std::uint8_t kind, const std::vector<std::uint8_t>& reply,
                                 double time = 45658.5, std::string_view id = "V01") {
    TMeasureRecord r;
    r.SetDeviceId(id);
    r.Kind = kind;
    r.Time = time;
    r.SetData(reply);
    return r;
}

inline std::array<std::uint16_t, 255> Flat(std::uint16_t v) {
    std::array<std::uint16_t, 255> a;
    a.fill(v);
    return a;
}

} // namespace spectr::fixtures
