#pragma once
// A TimerService on virtual time, for tests and benchmarks: nothing ticks until advance().

#include "platform/Timer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class VirtualClock final : public TimerService {
public:
    VirtualClock();
    ~VirtualClock() override;

    std::unique_ptr<Timer> createTimer() override;

    // Milliseconds since the clock was made.
    std::int64_t now() const { return now_; }

    // Moves time forward by ms, firing every tick that falls due on the way, in time order
    // (timers due at the same moment fire in the order they were created). A handler may
    // enable, disable, re-time, create or destroy timers, its own included.
    void advance(std::int64_t ms);
    // Advances to the next due tick, if any; returns false when no timer is enabled.
    bool advanceToNextTick();

    // Enabled timers right now.
    std::size_t activeTimers() const;

private:
    friend class VirtualTimer;
    struct State;
    bool fireNextDue(std::int64_t limit);

    std::int64_t now_ = 0;
    std::uint64_t nextSeq_ = 0;
    std::vector<std::weak_ptr<State>> timers_;
};

} // namespace platform
