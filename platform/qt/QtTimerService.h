#pragma once
// TimerService on the Qt event loop, for the programs.

#include "platform/Timer.h"

namespace platform {

class QtTimerService final : public TimerService {
public:
    std::unique_ptr<Timer> createTimer() override;
};

} // namespace platform
