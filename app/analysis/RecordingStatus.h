#pragma once
// The recording's status line: while a recording's file is open, how long it has run, how
// many records it has written and the file's name ("Запись 0:05:12, записано 312, run1.vy2").
// Drawn by the analysis overlay in the warning line's place, under the warnings; the time
// goes on once a second on the session's clock.

#include <QFontMetrics>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {
class Timer;
class TimerService;
} // namespace platform

namespace spectr {

class Session;

// "0:05:12": hours, minutes and seconds of `ms` (hours without bound, nothing below 0).
QString ElapsedText(std::int64_t ms);

class RecordingStatus final : public QObject {
    Q_OBJECT
public:
    RecordingStatus(Session& session, platform::TimerService& timers, QObject* parent = nullptr);
    ~RecordingStatus() override;

    // The line shown now; empty while no recording's file is open.
    QString text() const;
    // The same within `width` pixels of `metrics`: the file's name shortened in its middle
    // when the whole line does not fit.
    QString fitted(const QFontMetrics& metrics, int width) const;

signals:
    // text() changed.
    void changed();

private:
    void update();
    QString fileName() const;
    QString compose(const QString& name) const;

    Session& session_;
    std::unique_ptr<platform::Timer> timer_;
    QString shown_;
};

} // namespace spectr
