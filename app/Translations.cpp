#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace spectr {

QLocale InterfaceLanguage() { return QLocale(QLocale::Russian, QLocale::Russia); }

QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& language) {
    if (language.language() == QLocale::English || language.language() == QLocale::C)
        return nullptr;
    auto* translator = new QTranslator(&app);
    // "qt_ru.qm" gathers the catalogues of Qt's modules (qtbase_ru.qm and the others).
    if (!translator->load(language, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace spectr
