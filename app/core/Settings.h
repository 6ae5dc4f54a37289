#pragma once
// Sections, keys and defaults of spectr.ini, and the start values that are not window state.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace spectr {

class IniFile;

// One key of spectr.ini: its section and name, the value a missing key gives, and for a
// number the values it may take (a stored value outside comes back to the nearest one).
struct IntSetting {
    std::string_view section;
    std::string_view key;
    std::int32_t fallback;
    std::int32_t low = std::numeric_limits<std::int32_t>::min();
    std::int32_t high = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t bounded(std::int32_t v) const { return v < low ? low : v > high ? high : v; }
};
struct BoolSetting {
    std::string_view section;
    std::string_view key;
    bool fallback;
};
struct TextSetting {
    std::string_view section;
    std::string_view key;
    std::string_view fallback;
};

std::int32_t Read(const IniFile& ini, const IntSetting& s);
// With the fallback of the moment (a window size defaults to the window's size at creation).
std::int32_t Read(const IniFile& ini, const IntSetting& s, std::int32_t fallback);
bool Read(const IniFile& ini, const BoolSetting& s);
std::string Read(const IniFile& ini, const TextSetting& s);
void Write(IniFile& ini, const IntSetting& s, std::int32_t value);
void Write(IniFile& ini, const BoolSetting& s, bool value);
void Write(IniFile& ini, const TextSetting& s, std::string_view value);

// Every key the program reads or writes. No other place names a section or a key.
namespace settings {

// The two work modes; a mode is recognised by exact, case-sensitive comparison.
inline constexpr std::string_view kModeMonitoring = "Мониторинг";
inline constexpr std::string_view kModeViewing = "Просмотр";

// Defaults when a key is missing. The four window sizes default to the window's size at
// creation, which is the designed 472 x 413 unless the screen scales it.
inline constexpr std::int32_t kDesignedWidth = 472;
inline constexpr std::int32_t kDesignedHeight = 413;

// Main
inline constexpr TextSetting kMode{"Main", "Mode", kModeMonitoring};
inline constexpr IntSetting kFullWidth{"Main", "f_width", kDesignedWidth};
inline constexpr IntSetting kFullHeight{"Main", "f_height", kDesignedHeight};
inline constexpr IntSetting kCompactWidth{"Main", "f_width_h", kDesignedWidth};
inline constexpr IntSetting kCompactHeight{"Main", "f_height_h", kDesignedHeight};
inline constexpr BoolSetting kControlsVisible{"Main", "ControlsVisible", true};
inline constexpr TextSetting kLanguage{"Main", "Language", ""}; // "en": the English window; else Russian
// Forms
inline constexpr IntSetting kLinkFormWidth{"Forms", "LinkForm_w", 187};
inline constexpr IntSetting kLinkFormHeight{"Forms", "LinkForm_h", 145};
// COM: the link a registration takes
inline constexpr IntSetting kPort{"COM", "COM", 1};
inline constexpr IntSetting kBaudRate{"COM", "BaudRate", 9600};
inline constexpr IntSetting kNetAddr{"COM", "NetAddr", 36};
inline constexpr BoolSetting kEnabled{"COM", "Enabled", false};
// Parity and stop bits: 8N1, 8E1, 8O1 or 8N2; missing (or anything else): the port's own.
inline constexpr TextSetting kLine{"COM", "Line", ""};
// Analysis: the plot's analysis choices
inline constexpr BoolSetting kAnalysisView{"Analysis", "View", false};
inline constexpr BoolSetting kAnalysisPeaks{"Analysis", "Peaks", true};
inline constexpr IntSetting kAnalysisPeakCount{"Analysis", "PeakCount", 3, 1, 5};
inline constexpr IntSetting kAnalysisScale{"Analysis", "Scale", 0, 0, 2};
inline constexpr IntSetting kAnalysisScaleTop{"Analysis", "ScaleTop", 1000, 1};
inline constexpr BoolSetting kAnalysisMaxHold{"Analysis", "MaxHold", false};
inline constexpr BoolSetting kAnalysisMinHold{"Analysis", "MinHold", false};
inline constexpr BoolSetting kAnalysisAverage{"Analysis", "Average", false};
inline constexpr IntSetting kAnalysisAverageCount{"Analysis", "AverageCount", 10, 2, 100};
inline constexpr BoolSetting kAnalysisReference{"Analysis", "Reference", true};
inline constexpr BoolSetting kAnalysisLegend{"Analysis", "Legend", true};
// Overview
inline constexpr BoolSetting kOverviewLogScale{"Overview", "LogScale", true};

// Start values of the program state that come from nowhere else.
inline constexpr std::uint8_t kStartNetAddr = 36;
inline constexpr std::uint8_t kStartProbeCRCDirection = 0;
inline constexpr std::int32_t kStartClockFreq = 20000000; // Hz

// Identification, mode and display texts hold at most this many characters.
inline constexpr std::size_t kShortTextLength = 255;

} // namespace settings

// A text cut to the first 255 characters, as a short text holds it.
std::string ShortText(std::string_view utf8);

// Main/Mode as ModeName takes it: at most 255 characters, "Мониторинг" when missing.
std::string ReadModeName(const IniFile& ini);

} // namespace spectr
