#pragma once
// Texts around the plot: the memo's ten lines, the three counter lines with their positions and
// the frequency read-out under the mouse. Time and decimal formatting come from the caller, which
// knows the user's locale.

#include "display/PlotGeometry.h"
#include "record/DecodeParams.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace spectr {

// All texts UTF-8. `deviceId` is the record's identification already decoded from Windows-1251;
// `timeText` is its Time as a time of day in the user's long time format.
std::array<std::string, 10> UpdateMemoLines(std::string_view ModeName, std::string_view deviceId,
                                            std::string_view timeText,
                                            const DecodedParams& texts);

// The memo before the first refresh.
inline constexpr std::string_view kMemoFirstLine = "Информация ->";

struct InfoLine {
    std::int32_t x = 0; // top-left corner of the text, client coordinates
    std::int32_t y = 0;
    std::string text;
    friend bool operator==(const InfoLine&, const InfoLine&) = default;
};

// Address of the last reply, the current time (`nowText`, long time format) and
// "errors из errors+replies", at x = PlotLeft + 10 and 30/45/60 pixels below the plot's top edge
// in the full view, 5/20/35 in the compact view. The sum is formed in 64 bits.
std::array<InfoLine, 3> PaintInfoLines(const PlotArea& area, bool ControlsVisible,
                                       std::uint8_t LastAddress, std::string_view nowText,
                                       std::int32_t ErrorCount, std::int32_t ReplyCount);

// Frequency under the pointer: n = MouseX - PlotLeft - windowLeft (negative -> 0, no upper
// limit), f = n * MaxFreq / PlotWidth. A plot without width (PlotWidth <= 0) gives 0.
double ReadoutFrequency(std::int32_t MouseX, std::int32_t windowLeft, const PlotArea& area,
                        double MaxFreq);
// "498.433 Гц" with the given decimal separator.
std::string ReadoutText(double frequency, std::string_view decimalSeparator);

} // namespace spectr
