#include "agent/core/SimLink.h"

#include "agent/core/Frames.h"
#include "simulator/FlowMeter.h"

#include <algorithm>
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
        // (86.8 µs at 115200). The bytes' times are known, so the line is looked at only
        // when something is due: once the head that tells the reply's length is in, then
        // every kPieceMs while the reply is long, and when its last byte is in. A poll of
        // the modelled line every millisecond cost a wake-up a millisecond (540 for a
        // spectrum at 9600 baud) for pieces the agent streams in batches anyway.
        pending_ = std::move(*reply);
        handed_ = 0;
        start_ = now_();
        firstByteMs_ = wireTimeMs(bytes.size(), line_.baud, bits_) + meter_.lastExtraDelayMs();
        scheduleUpTo(std::min<std::size_t>(kHeadBytes, pending_.size()), 0.0);
    }

private:
    // The reply's first bytes: address, function and byte count, enough for its length.
    static constexpr std::size_t kHeadBytes = 3;
    // The longest wait between two pieces of a long reply, well under the agent's batch pace.
    static constexpr double kPieceMs = 20.0;

    double charMs() const { return wireTimeMs(1, line_.baud, bits_); }
    // Bytes whose last bit is in `elapsedMs` after the request was written.
    std::size_t arrivedBy(double elapsedMs) const {
        const double arrived = (elapsedMs - firstByteMs_) / charMs();
        return arrived <= 0 ? 0 : std::min(pending_.size(), std::size_t(arrived + 1e-6));
    }
    // Wakes up when byte `count` is in (at least 1 ms from now).
    void scheduleUpTo(std::size_t count, double elapsedMs) {
        const double dueMs = firstByteMs_ + double(count) * charMs();
        timer_->setEnabled(false);
        timer_->setInterval(std::max(1, int(std::ceil(dueMs - elapsedMs - 1e-6))));
        timer_->setEnabled(true);
    }

    void deliver() {
        const double elapsedMs = (now_() - start_) * 1000.0 + 1e-9;
        const std::size_t upTo = arrivedBy(elapsedMs);
        if (upTo < pending_.size()) {
            const std::size_t step = std::max<std::size_t>(1, std::size_t(kPieceMs / charMs()));
            scheduleUpTo(std::min(pending_.size(), std::max(upTo, handed_) + step), elapsedMs);
        } else {
            timer_->setEnabled(false);
        }
        if (upTo > handed_) {
            const std::size_t from = handed_;
            handed_ = upTo;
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
