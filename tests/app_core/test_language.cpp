/*
 * Checks how the program settles on a user-interface language. Language codes are read with
 * surrounding spaces and case ignored. A leading --lang option is taken off the argument list
 * before the rest is read. ChooseLanguage puts a command-line code before the settings file and
 * falls back to Russian, reporting a bad or empty --lang as problem text while still returning a
 * language.
 */
#include "app/core/Language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using spectr::Language;

TEST(Language, CodesWithoutRegardToCase)
{
    EXPECT_EQ(spectr::LanguageFromCode("en"), Language::English);
    EXPECT_EQ(spectr::LanguageFromCode(" EN "), Language::English);
    EXPECT_EQ(spectr::LanguageFromCode("ru"), Language::Russian);
    // Empty strings, full names, region suffixes, unsupported codes and truncated codes all fail;
    // streaming the code labels which one failed.
    for (const char* bad : {"", "english", "en_US", "de", "e"})
        EXPECT_FALSE(spectr::LanguageFromCode(bad)) << bad;
}

// --lang comes off the front; what follows is read as before it existed.
TEST(Language, OptionLeavesTheRestOfTheCommandLineAlone)
{
    // Only a first argument of --lang or --lang=code counts. A later --lang stays in the rest, and
    // a bare --lang gives given with an empty code.
    const struct {
        std::vector<std::string> args;
        bool given;
        const char* code;
        std::vector<std::string> rest;
    } cases[] = {
        {{"--lang", "en", "100", "50", "120", "300", "3", "17"}, true, "en",
         {"100", "50", "120", "300", "3", "17"}},
        {{"--lang=en", "run1.vy2"}, true, "en", {"run1.vy2"}},
        {{"--lang"}, true, "", {}},
        {{"100", "50", "120", "300", "3", "17"}, false, "", {"100", "50", "120", "300", "3", "17"}},
        {{"run1.vy2", "--lang", "en"}, false, "", {"run1.vy2", "--lang", "en"}},
        {{}, false, "", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        const auto option = spectr::TakeLanguageOption(args);
        EXPECT_EQ(option.given, c.given) << testing::PrintToString(c.args);
        EXPECT_EQ(option.code, c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(args, c.rest) << testing::PrintToString(c.args);
    }
}

TEST(Language, CommandLineBeforeSettingsRussianByDefault)
{
    // A bad --lang code falls back to the settings file's language, so fr over en gives English
    // plus a problem. An unknown settings value alone falls back to Russian with no problem.
    const struct {
        spectr::LanguageOption option;
        const char* ini;
        Language expected;
        const char* problem;
    } cases[] = {
        {{}, "", Language::Russian, ""},
        {{}, "en", Language::English, ""},
        {{}, "fr", Language::Russian, ""},
        {{true, "ru"}, "en", Language::Russian, ""},
        {{true, "en"}, "", Language::English, ""},
        {{true, "fr"}, "en", Language::English, "unknown language 'fr' (ru or en)"},
        {{true, ""}, "", Language::Russian, "--lang needs a language: ru or en"},
    };
    for (const auto& c : cases) {
        const auto choice = spectr::ChooseLanguage(c.option, c.ini);
        EXPECT_EQ(choice.language, c.expected) << c.option.code << " / " << c.ini;
        EXPECT_EQ(choice.problem, c.problem) << c.option.code << " / " << c.ini;
    }
}

} // namespace
