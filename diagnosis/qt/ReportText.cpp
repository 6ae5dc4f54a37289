/*
 * Supplies the report's texts in Russian or English, shared by the PDF and the window. Every text
 * helper picks between two UTF-8 strings through Tr: indicator names and units from a table
 * indexed by the indicator's enum value, NE 107 category names, figures cut to four significant
 * digits with the language's decimal separator, and the verdict's headline and reason. WriteBytes
 * hands a finished buffer to platform::WriteWholeFile and turns its error code into message text.
 */
#include "diagnosis/qt/ReportText.h"

#include "platform/File.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace spectr::report {

// With no translator installed, QCoreApplication::translate returns the source text "ru"
// unchanged, so this falls back to Russian.
Language TranslatedLanguage()
{
    // The English translation answers this with "en".
    return QCoreApplication::translate("spectr", "ru") == QLatin1String("en") ? Language::English : Language::Russian;
}

QString Tr(Language language, const char* russian, const char* english)
{
    return QString::fromUtf8(language == Language::English ? english : russian);
}

namespace {

struct Names {
    const char* ru;
    const char* en;
    const char* unitRu;
    const char* unitEn;
};

// IndicatorTitle and IndicatorUnit index this table by the enum's numeric value, so the rows must
// keep the order of diag::Indicator; an empty unit string prints nothing.
constexpr Names kNames[diag::kIndicatorCount] = {
    {"Частота главного пика", "Main peak frequency", "Гц", "Hz"},
    {"Амплитуда главного пика", "Main peak amplitude", "ед.", "points"},
    {"Уровень шума", "Noise floor", "ед.", "points"},
    {"Сигнал/шум", "SNR", "дБ", "dB"},
    {"Ширина пика (−3 дБ)", "Peak width (−3 dB)", "Гц", "Hz"},
    {"Второй пик", "Second peak", "дБ", "dB"},
    {"Пик / частота прибора", "Peak / meter frequency", "", ""},
    {"Расход / частота", "Flow / frequency", "(м³/ч)/кГц", "(m³/h)/kHz"},
    {"Амплитуда прибора (R88)", "Meter's amplitude (R88)", "", ""},
    {"Частота прибора (R87)", "Meter's frequency (R87)", "%", "%"},
    {"Расход", "Flow", "м³/ч", "m³/h"},
    {"Разброс расхода", "Flow spread", "м³/ч", "m³/h"},
    {"Доля без ответа", "Share unanswered", "", ""},
    {"Доля с ошибкой CRC", "Share with wrong CRC", "", ""},
    {"Доля исключений", "Share of exceptions", "", ""},
};

} // namespace

QString IndicatorTitle(Language language, diag::Indicator indicator)
{
    const Names& n = kNames[static_cast<std::size_t>(indicator)];
    return Tr(language, n.ru, n.en);
}

QString IndicatorUnit(Language language, diag::Indicator indicator)
{
    const Names& n = kNames[static_cast<std::size_t>(indicator)];
    return Tr(language, n.unitRu, n.unitEn);
}

QString CategoryName(Language language, diag::Ne107 category)
{
    switch (category) {
    case diag::Ne107::Failure: return Tr(language, "отказ", "failure");
    case diag::Ne107::FunctionCheck: return Tr(language, "функциональная проверка", "function check");
    case diag::Ne107::OutOfLimits: return Tr(language, "вне допусков", "out of limits");
    case diag::Ne107::MaintenanceRequired: return Tr(language, "требуется обслуживание", "maintenance required");
    // Good breaks out so that the "good" text after the switch also answers any value the cases do
    // not list.
    case diag::Ne107::Good: break;
    }
    return Tr(language, "норма", "good");
}

// Four significant digits unless that forces an exponent: 1234.5 gives "1235", but 12345.6 gives
// "1.235e+04" and is reprinted as "12346", and 0.00001234 is reprinted with six decimals as
// "0.000012". Russian then turns "3.5" into "3,5"; NaN or infinity prints a dash.
QString Figure(Language language, double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("—");
    QString s = QString::number(value, 'g', 4);
    if (s.contains(QLatin1Char('e'))) // keep plain digits where four places allow it
        s = QString::number(value, 'f', std::abs(value) < 1 ? 6 : 0);
    if (language == Language::Russian)
        s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

QString VerdictHeadline(Language lang, const diag::Verdict& v)
{
    return (v.pass ? Tr(lang, "ПРОВЕРКА ПРОЙДЕНА", "PASSED") : Tr(lang, "ПРОВЕРКА НЕ ПРОЙДЕНА", "FAILED")) +
           QStringLiteral("   NE 107: ") + QString::fromLatin1(diag::ne107Letter(v.category).data(),
                                                              static_cast<qsizetype>(diag::ne107Letter(v.category).size())) +
           QStringLiteral(" (") + CategoryName(lang, v.category) + QStringLiteral(")");
}

QString VerdictWhy(Language lang, const diag::Verdict& v)
{
    const auto failed = v.failed();
    // A passing verdict wins first; a failing one names its failed indicators and the envelope,
    // and only a failure with neither named cause falls to the too-few-records text.
    if (v.pass)
        return Tr(lang, "Все показатели в пределах.", "Every indicator is within its limits.");
    if (!failed.empty() || !v.envelopePass) {
        QStringList names;
        for (diag::Indicator i : failed)
            names << IndicatorTitle(lang, i);
        if (!v.envelopePass)
            names << Tr(lang, "огибающая спектра", "spectrum envelope");
        return Tr(lang, "Вне пределов: ", "Outside the limits: ") + names.join(QStringLiteral(", "));
    }
    return Tr(lang, "Слишком мало записей для суждения.", "Too few records to judge.");
}

bool WriteBytes(const QByteArray& bytes, const std::string& path, std::string& error)
{
    // Copying the bytes into a u8string makes std::filesystem::path read them as UTF-8 rather than
    // in the platform's narrow encoding.
    const std::u8string name(path.begin(), path.end());
    if (const std::error_code ec = platform::WriteWholeFile(std::filesystem::path(name), bytes.constData(),
                                                            static_cast<std::size_t>(bytes.size()))) {
        // The error code becomes the caller's text; the function returns false only on this path.
        error = ec.message();
        return false;
    }
    return true;
}

} // namespace spectr::report
