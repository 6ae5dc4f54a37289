#include "record/DecodeParams.h"

#include "record/Routines.h"

#include <array>
#include <charconv>
#include <cmath>

namespace spectr {
namespace {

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

ParamValues DecodeParamValues(std::span<const std::uint8_t> reply, std::int32_t ClockFreq,
                              double previousMaxFreq) {
    // Only the registers used are read.
    const std::uint16_t r3 = Register(reply, 3), r56 = Register(reply, 56);
    ParamValues out;
    if (r3 == 0)
        out.MaxFreq = Frequency(ClockFreq, r56, Register(reply, 57));
    else if (r3 == 1 || r3 == 2)
        out.MaxFreq = Frequency(ClockFreq, r56, Register(reply, 58));
    else
        out.MaxFreq = previousMaxFreq;
    out.FreqPercent = Register(reply, 87) / 327.68;                  // 32768 is 100 %
    out.Flow = Register(reply, 85) + Register(reply, 84) / 65536.0;  // whole m3/h + 1/65536 units
    out.Amplitude = Register(reply, 88);
    out.Serial = Register(reply, 2);
    return out;
}

DecodedParams DecodeParams(std::span<const std::uint8_t> reply, std::int32_t ClockFreq,
                           double previousMaxFreq, std::string_view decimalSeparator) {
    const ParamValues v = DecodeParamValues(reply, ClockFreq, previousMaxFreq);
    DecodedParams out;
    out.MaxFreq = v.MaxFreq;
    out.FlowText = FormatFixed3(v.Flow, decimalSeparator);
    out.AmplitudeText = Decimal(v.Amplitude);
    out.FreqPercentText = FormatFixed3(v.FreqPercent, decimalSeparator);
    out.SerialText = Decimal(v.Serial);
    return out;
}

} // namespace spectr
