#pragma once
// Sections, keys and defaults of spectr.ini, and the start values that are not window state.

#include <cstdint>
#include <string>
#include <string_view>

namespace spectr {

class IniFile;

namespace settings {

inline constexpr std::string_view kMain = "Main";
inline constexpr std::string_view kForms = "Forms";
inline constexpr std::string_view kCom = "COM";

// Main
inline constexpr std::string_view kMode = "Mode";
inline constexpr std::string_view kFullWidth = "f_width";
inline constexpr std::string_view kFullHeight = "f_height";
inline constexpr std::string_view kCompactWidth = "f_width_h";
inline constexpr std::string_view kCompactHeight = "f_height_h";
inline constexpr std::string_view kControlsVisible = "ControlsVisible";
inline constexpr std::string_view kLanguage = "Language"; // "en": the English window; else Russian
// Forms
inline constexpr std::string_view kLinkFormWidth = "LinkForm_w";
inline constexpr std::string_view kLinkFormHeight = "LinkForm_h";
// COM
inline constexpr std::string_view kPort = "COM";
inline constexpr std::string_view kBaudRate = "BaudRate";
inline constexpr std::string_view kNetAddr = "NetAddr";
inline constexpr std::string_view kEnabled = "Enabled";

// The two work modes; a mode is recognised by exact, case-sensitive comparison.
inline constexpr std::string_view kModeMonitoring = "Мониторинг";
inline constexpr std::string_view kModeViewing = "Просмотр";

// Defaults when a key is missing. The four window sizes default to the window's size at
// creation, which is the designed 472 x 413 unless the screen scales it.
inline constexpr std::int32_t kDesignedWidth = 472;
inline constexpr std::int32_t kDesignedHeight = 413;
inline constexpr bool kDefaultControlsVisible = true;
inline constexpr std::int32_t kDefaultLinkFormWidth = 187;
inline constexpr std::int32_t kDefaultLinkFormHeight = 145;
inline constexpr std::int32_t kDefaultPort = 1;
inline constexpr std::int32_t kDefaultBaudRate = 9600;
inline constexpr std::int32_t kDefaultNetAddr = 36;
inline constexpr bool kDefaultEnabled = false;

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
