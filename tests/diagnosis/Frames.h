#pragma once
// Reply frames for the indicator tests: a spectrum of 255 points and a parameter block of 89
// registers, as the meter sends them (CRC bytes left 0: the indicators never look at them).

#include "diagnosis/Indicators.h"

#include <cstdint>
#include <map>
#include <vector>

namespace diagtest {

inline std::vector<std::uint8_t> spectrumFrame(const diag::Spectrum& points)
{
    std::vector<std::uint8_t> f{36, 4, 2, 0, 0}; // register 0x00FF is not a point
    for (std::uint16_t p : points) {
        f.push_back(static_cast<std::uint8_t>(p >> 8));
        f.push_back(static_cast<std::uint8_t>(p & 0xFF));
    }
    f.insert(f.end(), {0, 0, 0, 0}); // register 0x01FF, CRC
    return f;
}

inline std::vector<std::uint8_t> paramFrame(const std::map<int, std::uint16_t>& registers)
{
    std::vector<std::uint8_t> f{36, 4, 178};
    for (int r = 0; r < 89; ++r) {
        const auto it = registers.find(r);
        const std::uint16_t v = it == registers.end() ? 0 : it->second;
        f.push_back(static_cast<std::uint8_t>(v >> 8));
        f.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    f.insert(f.end(), {0, 0});
    return f;
}

inline diag::Spectrum flat(std::uint16_t level)
{
    diag::Spectrum s;
    s.fill(level);
    return s;
}

// Point k (1..255) of a spectrum.
inline std::uint16_t& point(diag::Spectrum& s, int k) { return s[static_cast<std::size_t>(k - 1)]; }

} // namespace diagtest
