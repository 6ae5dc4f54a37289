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
            const LineSettings& line, int bitsPerChar, const sim::Scenario& scenario)
        : timers_(timers), now_(std::move(now)), line_(line), bits_(bitsPerChar),
          meter_(sim::FlowMeterConfig{SimLinkFactory::kAddress, variant, 1000u + unsigned(variant), {}, false,
                                      scenario}) {
        timer_ = timers_.createTimer();
        timer_->setOnTimer([this] { deliver(); });
    }

    // Whatever the meter still had on its way is dropped with the input.
    void discardInput() override {
        timer_->setEnabled(false);
        pending_.clear();
        handed_ = 0;
    }

    void write(std::span<const std::uint8_t> bytes) override {
        auto reply = meter_.respond(bytes, now_());
        if (!reply) return;  // silence: wrong CRC, another address, a dropped frame
        // The meter starts answering once the last request byte is in (8 bytes at 115200
        // baud: 0.69 ms); then each reply byte arrives one character time after the last
        // (86.8 µs at 115200), handed over in the pieces that a 1 ms poll of the line sees.
        pending_ = std::move(*reply);
        handed_ = 0;
        start_ = now_();
        firstByteMs_ = wireTimeMs(bytes.size(), line_.baud, bits_) + meter_.lastExtraDelayMs();
        timer_->setEnabled(false);
        timer_->setInterval(1);
        timer_->setEnabled(true);
    }

private:
    void deliver() {
        const double elapsedMs = (now_() - start_) * 1000.0 + 1e-9;
        const double charMs = wireTimeMs(1, line_.baud, bits_);
        // Bytes whose last bit is in by now.
        const double arrived = (elapsedMs - firstByteMs_) / charMs;
        std::size_t upTo = arrived <= 0 ? 0 : std::min(pending_.size(), std::size_t(arrived + 1e-6));
        if (upTo > handed_) {
            const std::size_t from = handed_;
            handed_ = upTo;
            if (handed_ == pending_.size()) timer_->setEnabled(false);
            // The engine may discard input (and so these bytes) from inside onData.
            std::vector<std::uint8_t> piece(pending_.begin() + long(from), pending_.begin() + long(upTo));
            if (onData) onData(piece);
        }
    }

    platform::TimerService& timers_;
    std::function<double()> now_;
    LineSettings line_;
    int bits_;
    sim::FlowMeter meter_;
    std::unique_ptr<platform::Timer> timer_;
    std::vector<std::uint8_t> pending_;
    std::size_t handed_ = 0;
    double start_ = 0;
    double firstByteMs_ = 0;
};

} // namespace

OpenResult SimLinkFactory::open(const PortBinding& port, const LineSettings& line) {
    const std::string& p = port.path;
    if (p.size() != 7 || p.compare(0, 6, "sim:V0") != 0 || p[6] < '1' || p[6] > '4')
        return {nullptr, "no simulated meter is called " + p};
    const auto variant = static_cast<sim::Variant>(p[6] - '0');
    return {std::make_unique<SimLink>(timers_, now_, variant, line,
                                      1 + 8 + (line.parity == Parity::None ? 0 : 1) + (line.stopBits == 2 ? 2 : 1),
                                      scenario_),
            {}};
}

} // namespace agent
