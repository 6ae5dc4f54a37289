#include "polling/DecodeParams.h"

#include "polling/Routines.h"

#include <array>
#include <charconv>
#include <cmath>

namespace spectr {
namespace {

constexpr std::size_t kRegisters = 89;

// Register n sits at reply bytes 3 + 2n (high) and 4 + 2n (low); bytes the reply does not
// have count as 0.
std::uint16_t Register(std::span<const std::uint8_t> reply, std::size_t n) {
    const std::size_t hi = 3 + 2 * n, lo = hi + 1;
    return BytesToWord(hi < reply.size() ? reply[hi] : 0, lo < reply.size() ? reply[lo] : 0);
}

// (2 * ClockFreq) / (4 * (R56 + 1) * factor). The product reaches 4 * 65536 * 65535, beyond
// 32 bits, so both sides are formed in 64 bits; a zero divisor gives 0.
double Frequency(std::int32_t clockFreq, std::uint16_t r56, std::uint16_t factor) {
    const std::int64_t numerator = 2 * static_cast<std::int64_t>(clockFreq);
    const std::int64_t divisor = 4 * (static_cast<std::int64_t>(r56) + 1) * factor;
    if (divisor == 0) return 0.0;
    return static_cast<double>(numerator) / static_cast<double>(divisor);
}

std::string Decimal(unsigned value) {
    std::array<char, 16> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

} // namespace

std::string FormatFixed3(double value, std::string_view decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // The largest double has 309 integer digits; to_chars never consults the C locale.
    std::array<char, 400> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                             std::chars_format::fixed, 3);
    std::string text(buf.data(), res.ptr);
    if (auto dot = text.find('.'); dot != std::string::npos)
        text.replace(dot, 1, decimalSeparator);
    return text;
}

DecodedParams DecodeParams(std::span<const std::uint8_t> reply, std::int32_t ClockFreq,
                           double previousMaxFreq, std::string_view decimalSeparator) {
    std::array<std::uint16_t, kRegisters> R{};
    for (std::size_t n = 0; n < kRegisters; ++n) R[n] = Register(reply, n);

    const double F1 = Frequency(ClockFreq, R[56], R[57]);
    const double F2 = Frequency(ClockFreq, R[56], R[58]);
    const double freqPercent = R[87] / 327.68;       // 32768 is 100 %
    const double flow = R[85] + R[84] / 65536.0;     // whole m3/h + 1/65536 units

    DecodedParams out;
    if (R[3] == 0)
        out.MaxFreq = F1;
    else if (R[3] == 1 || R[3] == 2)
        out.MaxFreq = F2;
    else
        out.MaxFreq = previousMaxFreq;
    out.FlowText = FormatFixed3(flow, decimalSeparator);
    out.AmplitudeText = Decimal(R[88]);
    out.FreqPercentText = FormatFixed3(freqPercent, decimalSeparator);
    out.SerialText = Decimal(R[2]);
    return out;
}

} // namespace spectr
