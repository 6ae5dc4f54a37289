#include "simulator/RtuFramer.h"

#include <array>

namespace sim {

namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t r = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(r >> 1);
        table[i] = r;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

constexpr std::uint8_t kReadInputRegisters = 0x04;
constexpr std::uint8_t kReportSlaveId = 0x11;

} // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFu]);
    return crc;
}

bool crcOkLowFirst(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 2)
        return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

bool crcOkHighFirst(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 2)
        return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc >> 8) && frame[frame.size() - 1] == (crc & 0xFF);
}

void appendCrc(std::vector<std::uint8_t>& frame, bool highByteFirst)
{
    const std::uint16_t crc = crc16(frame);
    const auto lo = static_cast<std::uint8_t>(crc & 0xFF);
    const auto hi = static_cast<std::uint8_t>(crc >> 8);
    frame.push_back(highByteFirst ? hi : lo);
    frame.push_back(highByteFirst ? lo : hi);
}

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

std::optional<std::size_t> expectedReplyLength(std::span<const std::uint8_t> request,
                                               std::span<const std::uint8_t> head)
{
    if (head.size() < 2)
        return std::nullopt;
    if (head[1] & 0x80)
        return 5; // address, function | 0x80, exception code, CRC
    if (request.size() < 2 || head[1] != request[1])
        return std::nullopt;
    switch (head[1]) {
    case kReadInputRegisters:
        if (request.size() < 6)
            return std::nullopt;
        // 5 + 2 x quantity, from the request: the reply's byte count wraps above 255.
        return 5 + 2 * static_cast<std::size_t>((request[4] << 8) | request[5]);
    case kReportSlaveId:
        if (head.size() < 3)
            return std::nullopt;
        return 5 + static_cast<std::size_t>(head[2]);
    default:
        return std::nullopt;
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
            if (crcOkLowFirst(frame) || crcOkHighFirst(frame)) {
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
