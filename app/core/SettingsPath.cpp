#include "app/core/SettingsPath.h"

#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define SPECTR_POSIX 1
#endif

namespace spectr {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name)
{
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

bool usableBase(const std::optional<std::string>& dir)
{
    return dir && !dir->empty() && fs::path(*dir).is_absolute();
}

} // namespace

fs::path ChooseSettingsFile(const SettingsPlace& place)
{
    if (place.fileInProgramDir || place.programDirWritable)
        return place.programDir / kSettingsFileName;
    fs::path base;
    if (usableBase(place.xdgConfigHome))
        base = *place.xdgConfigHome;
    else if (usableBase(place.home))
        base = fs::path(*place.home) / ".config";
    else
        return place.programDir / kSettingsFileName;
    return base / "spectr" / kSettingsFileName;
}

fs::path LocateSettingsFile(const fs::path& programDir)
{
    SettingsPlace place;
    place.programDir = programDir;
    std::error_code ec;
    place.fileInProgramDir = fs::exists(programDir / kSettingsFileName, ec);
#ifdef SPECTR_POSIX
    place.programDirWritable = ::access(programDir.c_str(), W_OK) == 0;
#else
    place.programDirWritable = true;
#endif
    place.xdgConfigHome = env("XDG_CONFIG_HOME");
    place.home = env("HOME");
    return ChooseSettingsFile(place);
}

} // namespace spectr
