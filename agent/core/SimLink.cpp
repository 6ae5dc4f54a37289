#include "agent/core/SimLink.h"

#include "agent/core/Frames.h"
#include "simulator/FlowMeter.h"

#include <cmath>
#include <memory>
#include <vector>

namespace agent {
namespace {

class SimLink final : public SerialLink {
public:
    SimLink(platform::TimerService& timers, std::function<double()> now, sim::Variant variant,
            const LineSettings& line, int bitsPerChar)
        : timers_(timers), now_(std::move(now)), line_(line), bits_(bitsPerChar),
          meter_(sim::FlowMeterConfig{SimLinkFactory::kAddress, variant, 1000u + unsigned(variant), {}}) {
        timer_ = timers_.createTimer();
        timer_->setOnTimer([this] { deliver(); });
    }

    // Whatever the meter still had on its way is dropped with the input.
    void discardInput() override {
        timer_->setEnabled(false);
        pending_.clear();
    }

    void write(std::span<const std::uint8_t> bytes) override {
        auto reply = meter_.respond(bytes, now_());
        if (!reply) return;  // silence: wrong CRC, another address, a dropped frame
        // The meter starts answering once the last request byte is in: 8 bytes at 115200
        // baud are 0.69 ms; then the reply takes its own time on the wire.
        const double ms = wireTimeMs(bytes.size(), line_.baud, bits_) + meter_.lastExtraDelayMs() +
                          wireTimeMs(reply->size(), line_.baud, bits_);
        pending_ = std::move(*reply);
        timer_->setEnabled(false);
        timer_->setInterval(std::max(1, int(std::lround(ms))));
        timer_->setEnabled(true);
    }

private:
    void deliver() {
        timer_->setEnabled(false);
        std::vector<std::uint8_t> bytes = std::move(pending_);
        pending_.clear();
        if (!bytes.empty() && onData) onData(bytes);
    }

    platform::TimerService& timers_;
    std::function<double()> now_;
    LineSettings line_;
    int bits_;
    sim::FlowMeter meter_;
    std::unique_ptr<platform::Timer> timer_;
    std::vector<std::uint8_t> pending_;
};

} // namespace

OpenResult SimLinkFactory::open(const PortBinding& port, const LineSettings& line) {
    const std::string& p = port.path;
    if (p.size() != 7 || p.compare(0, 6, "sim:V0") != 0 || p[6] < '1' || p[6] > '4')
        return {nullptr, "no simulated meter is called " + p};
    const auto variant = static_cast<sim::Variant>(p[6] - '0');
    return {std::make_unique<SimLink>(timers_, now_, variant, line, port.bitsPerChar()), {}};
}

} // namespace agent
