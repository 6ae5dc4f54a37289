#pragma once
// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C) close the program as its close box does,
// so that the settings are saved and a recording's file is closed.
//
// The signal handler only writes the signal's number into a pipe (the self-pipe pattern: one
// async-signal-safe write); the event loop reads it there and runs the close, as a normal
// handler. A second signal of the same kind ends the program at once, the way it did before,
// for a close that hangs.
//
// QtCore only: the window and `vy2 record` both use it.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace spectr {

class TerminationSignals final : public QObject {
public:
    // Installs the handlers; `onSignal` runs in the event loop with the signal's number.
    // Only one instance at a time. Without POSIX signals (Windows) it does nothing.
    // With `keepIgnored`, a signal that was ignored when the program started stays ignored:
    // a recording started with nohup survives the end of the terminal's session.
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr,
                                bool keepIgnored = false);
    // Puts back the handlers that were there before.
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void readSignals();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace spectr
