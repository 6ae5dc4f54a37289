/*
 * Builds the Russian texts of the info panel and the plot's overlay, and maps a mouse position to
 * a frequency readout. UpdateMemoLines returns ten rows of labels joined with values.
 * PaintInfoLines places three overlay lines relative to the PlotArea, doing the arithmetic in 64
 * bits before saturating to 32. ReadoutFrequency and ReadoutText turn a cursor position into a
 * frequency and its text in hertz.
 */
#include "display/InfoPanel.h"

#include <string>

namespace spectr {

std::array<std::string, 10> UpdateMemoLines(std::string_view ModeName, std::string_view deviceId,
                                            std::string_view timeText,
                                            const DecodedParams& t) {
    auto join = [](std::string_view a, std::string_view b) {
        std::string s;
        s.reserve(a.size() + b.size());
        s.append(a).append(b);
        return s;
    };
    return {std::string(kMemoFirstLine),
            std::string(),
            join("Режим - ", ModeName),
            join("ID - ", deviceId),
            join("Время - ", timeText),
            std::string(),
            join("Расход, м3/ч - ", t.FlowText),
            join("Амплитуда, у.е - ", t.AmplitudeText),
            join("Частота, % - ", t.FreqPercentText),
            join("Сер.номер - ", t.SerialText)};
}

std::array<InfoLine, 3> PaintInfoLines(const PlotArea& a, bool ControlsVisible,
                                       std::uint8_t LastAddress, std::string_view nowText,
                                       std::int32_t ErrorCount, std::int32_t ReplyCount) {
    // Positions in 64 bits, then cut to 32: the geometry may be anything a resize produced.
    auto sat = [](std::int64_t v) {
        return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    const std::int64_t x = static_cast<std::int64_t>(a.PlotLeft) + 10;
    const std::int64_t top = static_cast<std::int64_t>(a.PlotBottom) - a.PlotHeight;
    // Example: PlotBottom 400 and PlotHeight 300 give top 100, so visible controls put the lines
    // at 130, 145 and 160, and hidden ones at 105, 120 and 135, always with x at PlotLeft + 10.
    const std::int64_t y0 = ControlsVisible ? top + 15 : top - 10;
    // Both int32 counts are summed in 64 bits, so the "errors of exchanges" total cannot overflow.
    const std::int64_t exchanges = static_cast<std::int64_t>(ReplyCount) + ErrorCount;
    return {InfoLine{sat(x), sat(y0 + 15), std::to_string(LastAddress)},
            InfoLine{sat(x), sat(y0 + 30), std::string(nowText)},
            InfoLine{sat(x), sat(y0 + 45),
                     std::to_string(ErrorCount) + " из " + std::to_string(exchanges)}};
}

double ReadoutFrequency(std::int32_t MouseX, std::int32_t windowLeft, const PlotArea& a,
                        double MaxFreq) {
    // Zero width answers 0 Hz. A cursor left of the plot is held to 0, while one past the right
    // edge gives more than MaxFreq. Example: MouseX 300, windowLeft 0, PlotLeft 44, PlotWidth 512,
    // MaxFreq 1000 give 256 x 1000 / 512 = 500 Hz.
    if (a.PlotWidth <= 0) return 0.0;
    std::int64_t n = static_cast<std::int64_t>(MouseX) - a.PlotLeft - windowLeft;
    if (n < 0) n = 0;
    return static_cast<double>(n) * MaxFreq / a.PlotWidth;
}

std::string ReadoutText(double frequency, std::string_view decimalSeparator) {
    return FormatFixed3(frequency, decimalSeparator) + " Гц";
}

} // namespace spectr
