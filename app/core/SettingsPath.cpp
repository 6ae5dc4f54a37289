/*
 * Picks where the settings file lives. LocateSettingsFile gathers facts about the program
 * directory and the environment into a SettingsPlace. ChooseSettingsFile makes the choice from
 * those facts alone, so the rule can run without touching the disk.
 */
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

// The same directory, seen through symbolic links (/bin and /usr/bin on a merged /usr).
bool sameDirectory(const fs::path& a, const fs::path& b)
{
    std::error_code ec1, ec2;
    // weakly_canonical resolves links through the existing part of each path; an error on either
    // side counts as different directories.
    const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

bool usableBase(const std::optional<std::string>& dir)
{
    // A relative or empty variable is ignored, as the XDG base directory rules ask.
    return dir && !dir->empty() && fs::path(*dir).is_absolute();
}

} // namespace

fs::path ChooseSettingsFile(const SettingsPlace& place)
{
    // A copy that is not the installed one keeps its settings beside the program when a file is
    // already there or one can be made. Example: an installed program with HOME=/home/u and no
    // XDG_CONFIG_HOME gives /home/u/.config/spectr/ plus kSettingsFileName.
    if (!place.installed && (place.fileInProgramDir || place.programDirWritable))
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
    // An error while checking counts as no file.
    place.fileInProgramDir = fs::exists(programDir / kSettingsFileName, ec);
#ifdef SPECTR_POSIX
    // access tests write permission only; other platforms assume the directory takes the file.
    place.programDirWritable = ::access(programDir.c_str(), W_OK) == 0;
#else
    place.programDirWritable = true;
#endif
    place.xdgConfigHome = env("XDG_CONFIG_HOME");
    place.home = env("HOME");
#ifdef SPECTR_INSTALL_BINDIR
    place.installed = sameDirectory(programDir, SPECTR_INSTALL_BINDIR);
#endif
    return ChooseSettingsFile(place);
}

} // namespace spectr
