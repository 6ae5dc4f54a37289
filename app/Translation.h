#pragma once
// Puts the window's language in force: the texts of the window (their Russian originals are
// the sources; English comes from the program's resources) and the texts of Qt's own dialogs
// and buttons (Qt's Russian translation, from Qt's translations directory, when installed;
// Qt's built-in English otherwise).

#include "app/core/Language.h"

#include <QString>

namespace spectr {

// Replaces the translators an earlier call installed, so a test can switch back and forth.
// Texts already shown keep their language: call it before the window is built.
void InstallLanguage(Language language);
// A text of the information panel as the toolkit-free display builds it ("Режим - Просмотр",
// "2 из 10", "498,433 Гц"), with its Russian labels, mode name and units in the language in
// force; values and texts it does not know pass unchanged.
QString TranslateInfoText(const QString& text);

// Removes them all: Qt's untranslated texts, the window's Russian originals.
void UninstallLanguage();

} // namespace spectr
