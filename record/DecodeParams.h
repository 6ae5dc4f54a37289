#pragma once
// Decoding of the parameter block (Read Input Registers 0..88) into the four display texts and
// the frequency the read-out under the mouse works from.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace spectr {

struct DecodedParams {
    std::string FlowText;        // m3/h, three decimals
    std::string AmplitudeText;   // R88 in decimal
    std::string FreqPercentText; // percent, three decimals
    std::string SerialText;      // R2 in decimal
    double MaxFreq = 0.0;        // Hz
};

// The same quantities as numbers, for passes over many records that need no texts.
struct ParamValues {
    double Flow = 0.0;        // m3/h
    std::uint16_t Amplitude = 0; // R88
    double FreqPercent = 0.0; // percent
    std::uint16_t Serial = 0; // R2
    double MaxFreq = 0.0;     // Hz
};
ParamValues DecodeParamValues(std::span<const std::uint8_t> reply, std::int32_t ClockFreq,
                              double previousMaxFreq);

// `reply` is the frame from the address byte on (registers from byte 3, high byte first).
// Registers the reply does not reach count as 0; nothing past its end is read.
// `previousMaxFreq` is kept when R3 is 3 or more. `decimalSeparator` replaces the '.' of the
// two fixed-point texts (the user's locale decides it; "." or "," in practice).
DecodedParams DecodeParams(std::span<const std::uint8_t> reply, std::int32_t ClockFreq,
                           double previousMaxFreq, std::string_view decimalSeparator);

// "%-.3f" with the given decimal separator: exactly three decimals, no grouping, no padding.
// Independent of the C library's locale. Not-a-number and infinities give "NAN", "INF", "-INF".
std::string FormatFixed3(double value, std::string_view decimalSeparator);

} // namespace spectr
