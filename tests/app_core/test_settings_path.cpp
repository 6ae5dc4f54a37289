/*
 * Checks where the settings file goes. The program's own directory is used when the file is
 * already there or the directory is writable. Otherwise XDG_CONFIG_HOME/spectr is used if that is
 * an absolute path, else HOME/.config/spectr, and the program directory again when no home is
 * usable. A program in the installed binary directory uses the user's configuration whenever a
 * home is known. LocateSettingsFile is then checked against the real file system, with ScopedEnv
 * setting XDG_CONFIG_HOME for that one test only.
 */
#include "app/core/SettingsPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using spectr::ChooseSettingsFile;
using spectr::SettingsPlace;

TEST(SettingsPath, ProgramDirectoryFirstThenXdgConfigHome)
{
    struct Case {
        const char* name;
        bool fileThere;
        bool writable;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        const char* expected;
    };
    const Case cases[] = {
        {"file already there, read-only dir", true, false, "/x", "/h", "/opt/spectr/spectr.ini"},
        {"writable dir without file", false, true, "/x", "/h", "/opt/spectr/spectr.ini"},
        {"neither: XDG_CONFIG_HOME", false, false, "/x/cfg", "/h", "/x/cfg/spectr/spectr.ini"},
        {"XDG_CONFIG_HOME unset", false, false, std::nullopt, "/home/u", "/home/u/.config/spectr/spectr.ini"},
        {"XDG_CONFIG_HOME empty", false, false, "", "/home/u", "/home/u/.config/spectr/spectr.ini"},
        {"XDG_CONFIG_HOME relative", false, false, "cfg", "/home/u", "/home/u/.config/spectr/spectr.ini"},
        {"no usable home either", false, false, std::nullopt, "", "/opt/spectr/spectr.ini"},
    };
    for (const Case& c : cases) {
        SettingsPlace place{"/opt/spectr", c.fileThere, c.writable, c.xdg, c.home};
        EXPECT_EQ(ChooseSettingsFile(place), fs::path(c.expected)) << c.name;
    }
}

// Run by root from /usr/bin, the packaged program used to write /usr/bin/spectr.ini.
TEST(SettingsPath, InstalledProgramKeepsSettingsInTheUsersConfiguration)
{
    for (const bool fileThere : {false, true}) {
        // The trailing true marks the directory as the installed one; it outweighs both an
        // existing file and a writable directory.
        SettingsPlace place{"/usr/bin", fileThere, true, std::nullopt, "/root", true};
        EXPECT_EQ(ChooseSettingsFile(place), fs::path("/root/.config/spectr/spectr.ini")) << fileThere;
    }
    // With neither XDG_CONFIG_HOME nor a home there is nowhere else to go, so the installed
    // directory itself is returned.
    SettingsPlace homeless{"/usr/bin", false, true, std::nullopt, std::nullopt, true};
    EXPECT_EQ(ChooseSettingsFile(homeless), fs::path("/usr/bin/spectr.ini")) << "writes fail and say so";
}

// Sets an environment variable for one scope and, on destruction, restores the earlier value or
// unsets it if there was none. Copying is deleted so the restore runs exactly once.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsPath, LocateAsksTheSystem)
{
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg-test");
    const fs::path writable = fs::temp_directory_path();
    EXPECT_EQ(spectr::LocateSettingsFile(writable), writable / "spectr.ini");
    // A directory that does not exist is neither writable nor holds the file.
    EXPECT_EQ(spectr::LocateSettingsFile("/nonexistent-spectr-dir/bin"),
              fs::path("/xdg-test/spectr/spectr.ini"));
    // The installed program's directory, even when writable (root) or reached through a link.
    EXPECT_EQ(spectr::LocateSettingsFile(SPECTR_INSTALL_BINDIR), fs::path("/xdg-test/spectr/spectr.ini"));
    // A trailing . and an empty component must still be recognised as the install directory.
    EXPECT_EQ(spectr::LocateSettingsFile(fs::path(SPECTR_INSTALL_BINDIR) / "." / ""),
              fs::path("/xdg-test/spectr/spectr.ini"));
}

} // namespace
