/*
 * Turns a language code into a Language and picks the window's language. TakeLanguageOption
 * removes a leading --lang option from the arguments, and ChooseLanguage weighs that option
 * against the settings value. LanguageFromCode parses both of them.
 */
#include "app/core/Language.h"

#include <cctype>

namespace spectr {

std::optional<Language> LanguageFromCode(std::string_view code)
{
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front()))) code.remove_prefix(1);
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back()))) code.remove_suffix(1);
    std::string lower(code);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "ru") return Language::Russian;
    if (lower == "en") return Language::English;
    return std::nullopt;
}

LanguageOption TakeLanguageOption(std::vector<std::string>& args)
{
    LanguageOption option;
    if (args.empty()) return option;
    constexpr std::string_view kJoined = "--lang=";
    // Only the first argument is examined. A lone trailing "--lang" still counts as given, with an
    // empty code, and only that argument is removed.
    if (args.front() == "--lang") {
        option.given = true;
        if (args.size() > 1) option.code = args[1];
        args.erase(args.begin(), args.begin() + (args.size() > 1 ? 2 : 1));
    } else if (args.front().rfind(kJoined, 0) == 0) {
        option.given = true;
        option.code = args.front().substr(kJoined.size());
        args.erase(args.begin());
    }
    return option;
}

LanguageChoice ChooseLanguage(const LanguageOption& option, std::string_view iniValue)
{
    LanguageChoice choice;
    if (option.given) {
        if (const auto l = LanguageFromCode(option.code)) {
            choice.language = *l;
            return choice;
        }
        // A bad option is reported but does not decide the language: the ini value then does.
        // Example: "--lang de" with Language=en gives English and the problem text.
        choice.problem = option.code.empty() ? "--lang needs a language: ru or en"
                                             : "unknown language '" + option.code + "' (ru or en)";
    }
    choice.language = LanguageFromCode(iniValue).value_or(Language::Russian);
    return choice;
}

} // namespace spectr
