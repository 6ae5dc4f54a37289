#include "simulator/RtuFramer.h"

#include "wire/Crc.h"

namespace sim {

namespace {

constexpr std::uint8_t kReadInputRegisters = 0x04;
constexpr std::uint8_t kReportSlaveId = 0x11;

} // namespace

std::optional<std::size_t> expectedRequestLength(std::span<const std::uint8_t> head)
{
    if (head.size() < 2)
        return std::nullopt;
    switch (head[1]) {
    case kReadInputRegisters: return 8;
    case kReportSlaveId: return 4;
    default: return std::nullopt;
    }
}

RtuFramer::RtuFramer(std::size_t maxFrame) : maxFrame_(maxFrame < 8 ? 8 : maxFrame) {}

std::vector<std::vector<std::uint8_t>> RtuFramer::feed(std::span<const std::uint8_t> bytes)
{
    std::vector<std::vector<std::uint8_t>> out;
    // Take the input in slices so that the buffer never grows past maxFrame_.
    while (!bytes.empty()) {
        const std::size_t room = maxFrame_ - buffer_.size();
        const std::size_t take = bytes.size() < room ? bytes.size() : room;
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        scan(out);
        if (buffer_.size() >= maxFrame_) {
            // A full buffer without a frame in it is noise. Keep the last 7 bytes: they may
            // be the start of a request still coming in.
            const std::size_t drop = buffer_.size() - 7;
            discarded_ += drop;
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
    return out;
}

// Hands out every whole request in the buffer. The first position at which a request of
// known length lies complete with a good CRC (either byte order) wins; bytes before it are
// noise or a request of unknown length that ran into this one, and are dropped. Without
// such a position the buffer waits for more bytes or for silence.
void RtuFramer::scan(std::vector<std::vector<std::uint8_t>>& out)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t found = buffer_.size();
        std::size_t length = 0;
        for (std::size_t p = start; p + 2 <= buffer_.size(); ++p) {
            const std::span<const std::uint8_t> rest(buffer_.data() + p, buffer_.size() - p);
            const auto len = expectedRequestLength(rest);
            if (!len || *len > rest.size())
                continue;
            const auto frame = rest.first(*len);
            if (wire::crcOkLowFirst(frame) || wire::crcOkHighFirst(frame)) {
                found = p;
                length = *len;
                break;
            }
        }
        if (found == buffer_.size())
            break;
        discarded_ += found - start;
        out.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(found),
                         buffer_.begin() + static_cast<std::ptrdiff_t>(found + length));
        start = found + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
}

std::optional<std::vector<std::uint8_t>> RtuFramer::flush()
{
    if (buffer_.empty())
        return std::nullopt;
    std::vector<std::uint8_t> frame;
    frame.swap(buffer_);
    return frame;
}

void RtuFramer::reset()
{
    buffer_.clear();
    discarded_ = 0;
}

} // namespace sim
