/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls made in the Qt event loop through one process-wide
 * non-blocking pipe. The constructor creates the pipe, watches its read end with a QSocketNotifier
 * and installs OnSignal, saving the previous actions. OnSignal writes the signal's number as one
 * byte, and readSignals drains the pipe and calls onSignal_ once per byte. The destructor restores
 * the saved actions and sets both ends back to -1, so a later instance can start again.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <iterator>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace spectr {

#ifdef Q_OS_UNIX
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read end [0] and write end [1]; the handler touches only the write end.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)] = {};

void OnSignal(int sig) {
    // write may change errno in the interrupted code, so it is put back.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Non-blocking: with the pipe full the close is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace
#endif

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent, bool keepIgnored)
    : QObject(parent), onSignal_(std::move(onSignal)) {
#ifdef Q_OS_UNIX
    // When a pipe is already open or pipe fails, nothing is installed and notifier_ stays null,
    // which makes the destructor do nothing.
    if (g_pipe[0] >= 0 || ::pipe(g_pipe) != 0)
        return;
    // The descriptors are kept from child processes. Non-blocking mode keeps the handler from
    // waiting and lets the read loop stop when the pipe is empty.
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignals(); });
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        g_installed[i] = false;
        // A skipped signal leaves g_installed false, so the destructor does not restore it.
        if (keepIgnored) {
            struct sigaction current {};
            if (::sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;
        }
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND: a second signal finds the default action again and ends the program.
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        g_installed[i] = ::sigaction(kSignals[i], &sa, &g_previous[i]) == 0;
    }
#endif
}

TerminationSignals::~TerminationSignals() {
#ifdef Q_OS_UNIX
    if (!notifier_)
        return;
    // std::exchange makes each saved action be restored at most once.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (std::exchange(g_installed[i], false))
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
#endif
}

void TerminationSignals::readSignals() {
#ifdef Q_OS_UNIX
    unsigned char buffer[16];
    ssize_t n;
    // The loop ends when read fails with the pipe empty, so several queued signals are handled in
    // one activation.
    while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_)
                onSignal_(buffer[i]);
    }
#endif
}

} // namespace spectr
