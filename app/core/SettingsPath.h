#pragma once
// Where spectr.ini lives.
//
// In the program's own directory when that directory already holds spectr.ini or is writable
// (a portable install, as on Windows), unless the program is the installed one in the system's
// program directory (/usr/bin for the package: root may write there, but settings do not belong
// in it); otherwise in $XDG_CONFIG_HOME/spectr/, where an unset,
// empty or relative XDG_CONFIG_HOME means ~/.config. Without a usable home directory the
// program directory is kept: writes there then fail and say so.

#include <filesystem>
#include <optional>
#include <string>

namespace spectr {

inline constexpr const char* kSettingsFileName = "spectr.ini";

struct SettingsPlace {
    std::filesystem::path programDir;
    bool fileInProgramDir = false;   // programDir/spectr.ini exists
    bool programDirWritable = false;
    std::optional<std::string> xdgConfigHome; // $XDG_CONFIG_HOME when set
    std::optional<std::string> home;          // $HOME when set
    bool installed = false;  // programDir is the directory the build installs its programs to
};

// The settings file's path for the given facts.
std::filesystem::path ChooseSettingsFile(const SettingsPlace& place);

// Gathers the facts from the system (file, directory access, environment) and chooses.
std::filesystem::path LocateSettingsFile(const std::filesystem::path& programDir);

} // namespace spectr
