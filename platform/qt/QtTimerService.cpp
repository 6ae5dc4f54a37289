/*
 * Wraps a QTimer as a Timer. An enabled timer with interval 0 counts as enabled but never starts
 * the QTimer; enabledZero_ records that state.
 */
#include "platform/qt/QtTimerService.h"

#include <QTimer>

namespace platform {
namespace {

class QtTimer final : public Timer {
public:
    QtTimer() {
        timer_.setInterval(1000);
        // PreciseTimer asks Qt for millisecond accuracy instead of its coarse default.
        timer_.setTimerType(Qt::PreciseTimer);
        // The connection dies with timer_, a member, so the captured this never outlives the
        // object.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (handler_) handler_();
        });
    }
    void setEnabled(bool e) override {
        // enabled(), not isActive(): an enabled timer of interval 0 has no running QTimer.
        if (e == enabled()) return;
        if (e) {
            // TTimer with interval 0 never ticks; QTimer would tick on every idle loop.
            if (timer_.interval() > 0) timer_.start();
            enabledZero_ = timer_.interval() <= 0;
        } else {
            timer_.stop();
            enabledZero_ = false;
        }
    }
    bool enabled() const override { return timer_.isActive() || enabledZero_; }
    void setInterval(int ms) override {
        if (ms == timer_.interval()) return;
        // Stopping and re-enabling restarts the period. Going from 0 to 500 while enabled starts
        // the QTimer.
        const bool wasEnabled = enabled();
        timer_.stop();
        enabledZero_ = false;
        timer_.setInterval(ms);
        if (wasEnabled) setEnabled(true);
    }
    int interval() const override { return timer_.interval(); }
    void setOnTimer(std::function<void()> h) override { handler_ = std::move(h); }

private:
    QTimer timer_;
    std::function<void()> handler_;
    bool enabledZero_ = false;
};

} // namespace

std::unique_ptr<Timer> QtTimerService::createTimer() { return std::make_unique<QtTimer>(); }

} // namespace platform
