#pragma once
// The seam for periodic timers (a TTimer: enabled, interval, tick handler).

#include <functional>
#include <memory>

namespace platform {

class Timer {
public:
    virtual ~Timer() = default;

    // Enabling a stopped timer starts a fresh period; enabling a running one changes nothing.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;

    // Milliseconds. As with TTimer, a changed value restarts the period of a running timer;
    // setting the same value again changes nothing.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;

    virtual void setOnTimer(std::function<void()> handler) = 0;
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // A new timer: disabled, interval 1000 ms, no handler.
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

} // namespace platform
