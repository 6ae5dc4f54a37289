#include "app/overview/RecordBar.h"

#include "app/session/Session.h"
#include "record/OleDate.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace spectr {

namespace {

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

// Date and time of day in the user's formats (a night-long log crosses midnight).
QString WhenText(double ole) {
    const auto c = OleDateToCivil(ole);
    if (!c)
        return QStringLiteral("—");
    QString timeFormat = QLocale().timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    const QDate d(c->year, c->month, c->day);
    const QTime t(c->hour, c->minute, c->second, c->millisecond);
    return QLocale().toString(d, QLocale::ShortFormat) + QLatin1Char(' ') +
           QLocale().toString(t, timeFormat.trimmed());
}

} // namespace

std::string RecordBarText(std::size_t index, std::size_t total, std::uint8_t kind,
                          const std::string& when) {
    std::string kindText;
    if (kind == kKindSpectrum)
        kindText = "спектр";
    else if (kind == kKindParams)
        kindText = "параметры";
    else
        kindText = "тип " + std::to_string(kind);
    return "Запись " + Grouped(index + 1) + " из " + Grouped(total) + " · " + when + " · " + kindText;
}

RecordBar::RecordBar(Session& session, QWidget* parent) : QLabel(parent), session_(session) {
    setObjectName(QStringLiteral("RecordBar"));
    setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    setContentsMargins(4, 0, 4, 0);
    setAutoFillBackground(true);
    hide();
    connect(&session_, &Session::recordShown, this, [this](const TMeasureRecord& r, bool live) {
        if (on_ && !live)
            showRecord(session_.position(), session_.state().Records.size(), r);
    });
}

void RecordBar::showRecord(std::size_t index, std::size_t total, const TMeasureRecord& r) {
    QString text = QString::fromStdString(RecordBarText(index, total, r.Kind, WhenText(r.Time).toStdString()));
    // A log of several files names the one the record comes from (in full in the tooltip).
    const OnDemandLog& log = session_.state().Records;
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
