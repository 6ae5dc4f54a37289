#pragma once
// The interface's language in force: the window's own texts (their Russian originals are the
// sources; English comes from the program's resources, app/translations/english.ts) and Qt's
// own texts (file dialogs, the buttons of message boxes, context menus), so that these do not
// stand in English beside a Russian window.

#include "app/core/Language.h"

#include <QLocale>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace spectr {

// The locale of an interface language: Russian, the language of every designed text of the
// tool, unless English was chosen.
QLocale InterfaceLanguage(Language language = Language::Russian);

// Installs Qt's translations for `language` into `app` (Debian: qt6-translations-l10n).
// Returns the translator, owned by `app`; nothing for English, Qt's own language, or when no
// translation for `language` is installed.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& language);

// Puts `language` in force for the window and for Qt's texts, and makes its locale the default
// one (the numbers' form: a decimal comma in Russian, a point in English, whatever the system's
// locale; dates and times are written in one form per language by the texts that show them:
// 14.12.2026 03:12:45, or 2026-12-14 03:12:45). Replaces what an earlier call
// installed (so a test can switch back and forth). Texts already shown keep their language:
// call it before the window is built.
void InstallLanguage(Language language);
// Removes what InstallLanguage installed: Qt's untranslated texts, the window's Russian originals,
// the system's locale.
void UninstallLanguage();

// A text of the information panel as the toolkit-free display builds it ("Режим - Просмотр",
// "2 из 10", "498,433 Гц"), with its Russian labels, mode name and units in the language in
// force; values and texts it does not know pass unchanged.
QString TranslateInfoText(const QString& text);

} // namespace spectr
