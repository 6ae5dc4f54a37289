#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <memory>

namespace spectr {

QLocale InterfaceLanguage(Language language) {
    return language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                         : QLocale(QLocale::Russian, QLocale::Russia);
}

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

namespace {

std::unique_ptr<QTranslator>& windowTexts() {
    static std::unique_ptr<QTranslator> t;
    return t;
}

// Owned by the application (gone with it); deleted here when the language changes.
QPointer<QTranslator>& qtTexts() {
    static QPointer<QTranslator> t;
    return t;
}

void drop(std::unique_ptr<QTranslator>& t) {
    if (t) QCoreApplication::removeTranslator(t.get());
    t.reset();
}

// The labels of the information panel (display/InfoPanel.cpp) and the two mode names.
const char* const kInfoLabels[] = {
    QT_TRANSLATE_NOOP("spectr", "Информация ->"),
    QT_TRANSLATE_NOOP("spectr", "Режим - "),
    QT_TRANSLATE_NOOP("spectr", "Время - "),
    QT_TRANSLATE_NOOP("spectr", "Расход, м3/ч - "),
    QT_TRANSLATE_NOOP("spectr", "Амплитуда, у.е - "),
    QT_TRANSLATE_NOOP("spectr", "Частота, % - "),
    QT_TRANSLATE_NOOP("spectr", "Сер.номер - "),
};
const char* const kModeNames[] = {QT_TRANSLATE_NOOP("spectr", "Мониторинг"), QT_TRANSLATE_NOOP("spectr", "Просмотр")};
const char* const kOf = QT_TRANSLATE_NOOP("spectr", " из ");
const char* const kHertz = QT_TRANSLATE_NOOP("spectr", " Гц");

QString tr(const char* text) { return QCoreApplication::translate("spectr", text); }

} // namespace

QString TranslateInfoText(const QString& text) {
    if (!windowTexts()) return text; // Russian: the designed texts as they are
    for (const char* label : kInfoLabels) {
        const QString l = QString::fromUtf8(label);
        if (!text.startsWith(l)) continue;
        QString rest = text.mid(l.size());
        for (const char* mode : kModeNames)
            if (rest == QString::fromUtf8(mode)) rest = tr(mode);
        return tr(label) + rest;
    }
    for (const char* unit : {kOf, kHertz}) {
        const QString u = QString::fromUtf8(unit);
        const qsizetype at = text.indexOf(u);
        if (at > 0 && (unit == kOf || at + u.size() == text.size()))
            return text.left(at) + tr(unit) + text.mid(at + u.size());
    }
    return text;
}

void UninstallLanguage() {
    drop(windowTexts());
    QLocale::setDefault(QLocale::system());
    if (QPointer<QTranslator>& t = qtTexts()) {
        QCoreApplication::removeTranslator(t);
        delete t.data();
        t.clear();
    }
}

void InstallLanguage(Language language) {
    UninstallLanguage();
    // Numbers in the language's one form, whatever the system's locale says: a decimal comma
    // in Russian (as the designed window writes them), a point in English.
    QLocale::setDefault(InterfaceLanguage(language));
    if (language == Language::English) {
        auto t = std::make_unique<QTranslator>();
        if (t->load(QStringLiteral(":/i18n/english.qm")) && QCoreApplication::installTranslator(t.get()))
            windowTexts() = std::move(t);
        return;
    }
    qtTexts() = InstallQtTranslations(*QCoreApplication::instance(), InterfaceLanguage(language));
}

} // namespace spectr
