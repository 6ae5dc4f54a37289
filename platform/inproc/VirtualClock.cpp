/*
 * Implements virtual timers as shared State records: each timer owns its State, and the clock
 * keeps only weak pointers to them. Each side reaches the other through State::clock, which
 * whichever side dies first sets to null. advance calls fireNextDue repeatedly, and each call
 * fires the earliest due enabled timer up to a limit.
 */
#include "platform/inproc/VirtualClock.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace platform {

// due is the absolute virtual millisecond of the next tick; seq is the creation order, which
// breaks ties between equal due times.
struct VirtualClock::State {
    VirtualClock* clock = nullptr;
    std::uint64_t seq = 0;
    bool enabled = false;
    int interval = 1000;
    std::int64_t due = 0;
    std::function<void()> handler;
};

class VirtualTimer final : public Timer {
public:
    explicit VirtualTimer(std::shared_ptr<VirtualClock::State> s) : s_(std::move(s)) {}
    // A lock in fireNextDue may still hold this State; a null clock marks it as gone.
    ~VirtualTimer() override { s_->clock = nullptr; }

    void setEnabled(bool e) override {
        if (e == s_->enabled) return;
        s_->enabled = e;
        // Enabling starts a fresh period: enabled at now 500 with interval 1000, the first tick is
        // due at 1500. Disabling leaves due alone.
        if (e) restart();
    }
    bool enabled() const override { return s_->enabled; }
    void setInterval(int ms) override {
        if (ms == s_->interval) return;
        s_->interval = ms;
        // Re-timing a running timer also restarts its period from now.
        if (s_->enabled) restart();
    }
    int interval() const override { return s_->interval; }
    void setOnTimer(std::function<void()> h) override { s_->handler = std::move(h); }

private:
    void restart() {
        // A zero or negative interval never ticks, as with TTimer.
        s_->due = s_->clock ? s_->clock->now() + s_->interval : 0;
    }
    std::shared_ptr<VirtualClock::State> s_;
};

VirtualClock::VirtualClock() = default;
VirtualClock::~VirtualClock() {
    // Timers that outlive the clock go quiet instead of pointing at it.
    for (const auto& w : timers_)
        if (auto s = w.lock()) s->clock = nullptr;
}

std::unique_ptr<Timer> VirtualClock::createTimer() {
    auto s = std::make_shared<State>();
    s->clock = this;
    s->seq = nextSeq_++;
    timers_.push_back(s);
    return std::make_unique<VirtualTimer>(std::move(s));
}

std::size_t VirtualClock::activeTimers() const {
    std::size_t n = 0;
    for (const auto& w : timers_)
        if (auto s = w.lock(); s && s->clock && s->enabled && s->interval > 0) ++n;
    return n;
}

bool VirtualClock::fireNextDue(std::int64_t limit) {
    std::shared_ptr<State> best;
    // Expired entries are pruned on every call, so destroyed timers do not pile up in the list.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const std::weak_ptr<State>& w) { return w.expired(); }),
                  timers_.end());
    for (const auto& w : timers_) {
        auto s = w.lock();
        if (!s || !s->clock || !s->enabled || s->interval <= 0 || s->due > limit) continue;
        // With A (seq 0) and B (seq 1) both due at 2000 and C due at 1500, C fires first, then A,
        // then B.
        if (!best || s->due < best->due || (s->due == best->due && s->seq < best->seq)) best = s;
    }
    if (!best) return false;
    now_ = std::max(now_, best->due);
    // The next tick counts from the firing moment: due 1500 with interval 1000 gives 2500. Setting
    // it before the handler runs lets a handler that re-times or re-enables the timer override it.
    best->due = now_ + best->interval;
    auto handler = best->handler;  // the handler may replace itself or destroy the timer
    if (handler) handler();
    return true;
}

void VirtualClock::advance(std::int64_t ms) {
    // A negative ms moves nothing.
    const std::int64_t target = now_ + std::max<std::int64_t>(ms, 0);
    // From 0 with interval 300, advance(1000) fires at 300, 600 and 900, then leaves now at 1000.
    while (fireNextDue(target)) {
    }
    now_ = target;
}

bool VirtualClock::advanceToNextTick() {
    // No limit: time jumps to the earliest due tick; when nothing can fire, the result is false
    // and time stays.
    return fireNextDue(std::numeric_limits<std::int64_t>::max());
}

} // namespace platform
