/*
 * Installs at most one translator for the chosen language: for English the window's texts from the
 * program's resources, otherwise Qt's Russian catalogue from Qt's translations directory. Each
 * translator is held in a function-local static, and InstallLanguage drops both first, so repeated
 * calls replace translators rather than stack them. A failed load or install leaves the slot
 * empty.
 */
#include "app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace spectr {

namespace {

std::unique_ptr<QTranslator>& windowTexts() {
    static std::unique_ptr<QTranslator> t;
    return t;
}

std::unique_ptr<QTranslator>& qtTexts() {
    static std::unique_ptr<QTranslator> t;
    return t;
}

// The translator is removed from the application before it is destroyed, so no installed pointer
// is left dangling.
void drop(std::unique_ptr<QTranslator>& t) {
    if (t) QCoreApplication::removeTranslator(t.get());
    t.reset();
}

} // namespace

void UninstallLanguage() {
    drop(windowTexts());
    drop(qtTexts());
}

void InstallLanguage(Language language) {
    UninstallLanguage();
    if (language == Language::English) {
        auto t = std::make_unique<QTranslator>();
        if (t->load(QStringLiteral(":/i18n/spectr_en.qm")) && QCoreApplication::installTranslator(t.get()))
            windowTexts() = std::move(t);
        return;
    }
    // qtbase_ru: Qt's own buttons and dialogs (file dialog, progress window, message boxes).
    auto t = std::make_unique<QTranslator>();
    if (t->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(t.get()))
        qtTexts() = std::move(t);
}

} // namespace spectr
