/*
 * Builds the one-line caption for a record taken from the open log and keeps a QLabel in step with
 * the session. RecordBarText puts together the translated "record N of M · time · kind" text from
 * a 0-based index, and WhenText turns the record's OLE date into date and time text. showRecord
 * adds the member file's name when the log is a set of files. The constructor connects to
 * recordShown so that the label changes only while the user has it on and the record is not live.
 * The bar starts hidden.
 */
#include "app/overview/RecordBar.h"

#include "app/session/Session.h"
#include "record/OleDate.h"

#include <QCoreApplication>
#include <QDateTime>

namespace spectr {

namespace {

// Writes n in decimal with a no-break space before each group of three digits, counted from the
// right. For 1000000 the string has 7 digits, so (7 - i) % 3 == 0 at i = 1 and i = 4, which gives
// 1 000 000. The i > 0 test stops a leading space for numbers of 3 or 6 digits.
std::string Grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += "\u00A0"; // no-break space: a number never wraps
        out += digits[i];
    }
    return out;
}

// Date and time of day in the language's one form (a night-long log crosses midnight):
// 14.12.2026 03:12:45 in Russian, 2026-12-14 03:12:45 in English, whatever the locale.
QString WhenText(double ole) {
    const auto c = OleDateToCivil(ole);
    // An OLE value that the conversion rejects shows a dash instead of a date.
    if (!c)
        return QStringLiteral("—");
    const QDate d(c->year, c->month, c->day);
    const QTime t(c->hour, c->minute, c->second);
    // The date pattern itself goes through translation, so each language picks its own order. The
    // time pattern is fixed at 24 hours.
    return d.toString(QCoreApplication::translate("spectr", "dd.MM.yyyy")) + QLatin1Char(' ') +
           t.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

std::string RecordBarText(std::size_t index, std::size_t total, std::uint8_t kind,
                          const std::string& when) {
    QString kindText;
    if (kind == kKindSpectrum)
        kindText = QCoreApplication::translate("spectr", "спектр");
    else if (kind == kKindParams)
        kindText = QCoreApplication::translate("spectr", "параметры");
    else
        kindText = QCoreApplication::translate("spectr", "тип %1").arg(kind);
    // The index is shown plus one, so record 0 reads as 1, while total is shown as given. A kind
    // that is not known is shown by its number.
    return QCoreApplication::translate("spectr", "Запись %1 из %2 · %3 · %4")
        .arg(QString::fromStdString(Grouped(index + 1)), QString::fromStdString(Grouped(total)),
             QString::fromStdString(when), kindText)
        .toStdString();
}

RecordBar::RecordBar(Session& session, QWidget* parent) : QLabel(parent), session_(session) {
    setObjectName(QStringLiteral("RecordBar"));
    setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    setContentsMargins(4, 0, 4, 0);
    setAutoFillBackground(true);
    hide();
    // Position and total are read from the session when the signal arrives. Live records and any
    // signal while the bar is off leave the text as it was. Turning the bar on does not redraw it
    // by itself.
    connect(&session_, &Session::recordShown, this, [this](const TMeasureRecord& r, bool live) {
        if (on_ && !live)
            showRecord(session_.position(), session_.state().Records.size(), r);
    });
}

void RecordBar::showRecord(std::size_t index, std::size_t total, const TMeasureRecord& r) {
    QString text = QString::fromStdString(RecordBarText(index, total, r.Kind, WhenText(r.Time).toStdString()));
    // A log of several files names the one the record comes from (in full in the tooltip).
    const OnDemandLog& log = session_.state().Records;
    // memberOf is asked only for a set of files. For a single file no name is added, and a tooltip
    // left over from an earlier set is cleared so that it does not name the wrong file.
    const LogMember* member = log.IsSet() ? log.memberOf(index) : nullptr;
    if (member) {
        text += QStringLiteral(" · ") + QString::fromStdU16String(member->Path.filename().u16string());
        setToolTip(QString::fromStdU16String(member->Path.u16string()));
    } else if (!toolTip().isEmpty()) {
        setToolTip({});
    }
    setText(text);
}

} // namespace spectr
