/*
 * Produces the one-line status of an open recording file and keeps it current. Session signals for
 * start, stop, pause and each written record all go through update(), as does a one-second timer
 * that runs only while recording. update() emits changed() only when the composed text differs
 * from the last one shown. fitted() gives a width-limited variant by shortening only the file
 * name.
 */
#include "app/analysis/RecordingStatus.h"

#include "app/session/Session.h"
#include "logfiles/PathText.h"
#include "platform/Timer.h"

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>

namespace spectr {

QString ElapsedText(std::int64_t ms) {
    // Negative spans show as 0:00:00. For example, 312000 ms is 312 s, which gives 0:05:12.
    const std::int64_t s = ms > 0 ? ms / 1000 : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

RecordingStatus::RecordingStatus(Session& session, platform::TimerService& timers, QObject* parent)
    : QObject(parent), session_(session) {
    timer_ = timers.createTimer();
    timer_->setInterval(1000);
    // Ticks at once only if a file is already open when this object is created.
    timer_->setEnabled(session_.state().LogFile != nullptr);
    timer_->setOnTimer([this] { update(); });
    connect(&session_, &Session::recordingStarted, this, [this] {
        timer_->setEnabled(true);
        update();
    });
    connect(&session_, &Session::recordingStopped, this, [this] {
        timer_->setEnabled(false);
        update();
    });
    connect(&session_, &Session::recordingPaused, this, &RecordingStatus::update);
    connect(&session_, &Session::recordWritten, this, &RecordingStatus::update);
    // Seeds the last shown text so that update() signals only real differences.
    shown_ = text();
}

RecordingStatus::~RecordingStatus() = default;

QString RecordingStatus::fileName() const {
    const LogWriter* file = session_.state().LogFile.get();
    return file ? QString::fromStdString(PathText(file->Path().filename())) : QString();
}

QString RecordingStatus::compose(const QString& name) const {
    const QString elapsed = ElapsedText(session_.nowMs() - session_.recordingStartedMs());
    const LogWriter* file = session_.state().LogFile.get();
    const QString written = QString::number(file ? file->RecordsWritten() : 0);
    // A paused recording keeps its file open: said so, with what it has so far.
    if (!session_.state().Recording)
        return QCoreApplication::translate("spectr", "Пауза записи %1, записано %2, %3").arg(elapsed, written, name);
    return QCoreApplication::translate("spectr", "Запись %1, записано %2, %3").arg(elapsed, written, name);
}

QString RecordingStatus::text() const {
    if (!session_.state().LogFile)
        return {};
    return compose(fileName());
}

QString RecordingStatus::fitted(const QFontMetrics& fm, int width) const {
    const QString whole = text();
    // over is the excess in pixels. A 300-pixel line in 250 pixels gives 50, so a 120-pixel name
    // is middle-elided to 70.
    const int over = fm.horizontalAdvance(whole) - width;
    if (whole.isEmpty() || over <= 0)
        return whole;
    const QString name = fileName();
    return compose(fm.elidedText(name, Qt::ElideMiddle, std::max(0, fm.horizontalAdvance(name) - over)));
}

void RecordingStatus::update() {
    const QString now = text();
    if (now == shown_)
        return;
    shown_ = now;
    emit changed();
}

} // namespace spectr
