#pragma once
// Cutting a Modbus RTU byte stream into request frames (the CRC is wire/Crc.h).
// Toolkit-free; used by vyflowsim and by the agent's built-in sim: ports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// Length of a whole request whose first bytes are `head`: 8 for Read Input Registers
// (address, 0x04, start hi/lo, quantity hi/lo, CRC), 4 for Report Slave ID (address, 0x11,
// CRC). Nothing when the function byte has not arrived yet or is one we cannot size; such
// a request ends at the next silence.
std::optional<std::size_t> expectedRequestLength(std::span<const std::uint8_t> head);

// Feeds received bytes in; hands out whole requests as soon as their expected length is
// in. Only a request of known length whose CRC is good in one of the two byte orders is
// cut out by length, so stray bytes in front of a request (line noise, a half frame) are
// skipped and counted instead of shifting every later frame. Requests of unknown length
// wait for silence (flush()). The buffer never holds more than `maxFrame` bytes: a longer
// run without a request in it is thrown away and counted.
class RtuFramer {
public:
    static constexpr std::size_t kMaxFrame = 256; // the largest Modbus RTU request

    explicit RtuFramer(std::size_t maxFrame = kMaxFrame);

    // Appends `bytes`; returns the requests completed by them, in order.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);

    // The line has been quiet for 3.5 character times: whatever is held is one frame (it
    // may be garbage; the meter answers a frame with a wrong CRC with silence).
    std::optional<std::vector<std::uint8_t>> flush();

    std::size_t pending() const { return buffer_.size(); }
    std::size_t discarded() const { return discarded_; }
    void reset();

private:
    void scan(std::vector<std::vector<std::uint8_t>>& out);

    std::size_t maxFrame_;
    std::vector<std::uint8_t> buffer_;
    std::size_t discarded_ = 0;
};

} // namespace sim
