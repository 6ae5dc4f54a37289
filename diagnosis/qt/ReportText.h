#pragma once
// The texts of the verification report and the indicator pictures: Russian, the tool's own
// language, or English. They are kept here, beside the drawing, so that vy2 (which has no
// translator installed) and the window print the same words.

#include "app/core/Language.h"
#include "diagnosis/Verify.h"

#include <QString>

#include <string>

class QByteArray;

namespace spectr::report {

// The language of the application's texts in force: English when the installed translation
// gives it (the window's), Russian otherwise (vy2, which installs none for its own texts).
Language TranslatedLanguage();

// Picks the Russian or the English text.
QString Tr(Language language, const char* russian, const char* english);

QString IndicatorTitle(Language language, diag::Indicator indicator); // "Сигнал/шум"
QString IndicatorUnit(Language language, diag::Indicator indicator);  // "дБ"
QString CategoryName(Language language, diag::Ne107 category);        // "вне спецификации"

// The verdict's headline ("ПРОВЕРКА ПРОЙДЕНА   NE 107: OK (норма)") and what decided it
// ("Вне пределов: Сигнал/шум"), as the report and the window show them.
QString VerdictHeadline(Language language, const diag::Verdict& verdict);
QString VerdictWhy(Language language, const diag::Verdict& verdict);

// A figure as the report prints it: four significant digits, the language's decimal separator.
QString Figure(Language language, double value);

// Writes a report file or picture made in memory as the whole of `path`, in one step: anything
// but a regular file (a FIFO, a device, a folder) is refused, and a failed write (a full disk)
// leaves no cut or empty file behind. False, with `error` set, on failure.
bool WriteBytes(const QByteArray& bytes, const std::string& path, std::string& error);

} // namespace spectr::report
