#pragma once
// Qt's own texts (file dialogs, the buttons of message boxes, context menus) in the language of
// the interface, so that they do not stand in English beside a Russian window.

#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace spectr {

// The language of the interface: Russian, the language of every text of the tool.
QLocale InterfaceLanguage();

// Installs Qt's translations for `language` into `app` (Debian: qt6-translations-l10n).
// Returns the translator, owned by `app`; nothing for English, Qt's own language, or when no
// translation for `language` is installed.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& language);

} // namespace spectr
