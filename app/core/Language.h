#pragma once
// The window's language: Russian, the designed texts, unless English is asked for by
// `--lang en` on the command line or `Language=en` in section [Main] of spectr.ini. The
// system's locale never chooses it, nor the form of numbers, dates and times: one per language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spectr {

enum class Language { Russian, English };

// "ru" or "en", without regard to case or surrounding blanks; anything else: nothing.
std::optional<Language> LanguageFromCode(std::string_view code);

struct LanguageOption {
    bool given = false;  // the command line starts with --lang
    std::string code;    // its value, as given
};

// Takes "--lang CODE" or "--lang=CODE" off the front of the parameters, so that what follows
// (a log file, or the six numbers of an embedded start) is read as before.
LanguageOption TakeLanguageOption(std::vector<std::string>& args);

struct LanguageChoice {
    Language language = Language::Russian;
    std::string problem;  // a --lang value that is not a language; empty when none
};

// The command line wins over the settings file; a value of the file that is not a language
// means Russian, as any unreadable setting means its default.
LanguageChoice ChooseLanguage(const LanguageOption& option, std::string_view iniValue);

} // namespace spectr
