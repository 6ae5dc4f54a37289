#include "wire/ReplyLength.h"

namespace wire {

ReplyLength replyLength(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) {
    using K = ReplyLength::Kind;
    const ReplyLength notYet{K::NotYet, kMinReplyBytes};
    const ReplyLength unframed{K::Unframed, kMinReplyBytes};
    // The function byte tells whether it is an exception: until then, nothing is known.
    if (reply.size() < 2) return notYet;
    const std::uint8_t function = reply[1];
    if (function & 0x80) return {K::Known, 5};

    // address, function, one count byte N, N bytes, CRC
    const auto counted = [&]() -> ReplyLength {
        if (reply.size() < 3) return notYet;
        return {K::Known, 5 + std::size_t(reply[2])};
    };
    switch (function) {
    case 0x04:
        if (request.size() >= 6) return {K::Known, 5 + 2 * std::size_t(request[4] << 8 | request[5])};
        return counted();
    case 0x01: case 0x02: case 0x03: case 0x0C: case 0x11: case 0x14: case 0x15: case 0x17:
        return counted();
    case 0x05: case 0x06: case 0x0B: case 0x0F: case 0x10:
        return {K::Known, 8};  // address, function, two words, CRC
    case 0x07:
        return {K::Known, 5};  // address, function, status, CRC
    case 0x08: {
        // Diagnostics: sub-function 0 returns the query's data, whatever its length; the
        // others answer with one data word.
        const bool echo = request.size() >= 4 && request[2] == 0 && request[3] == 0;
        return {K::Known, echo && request.size() > 8 ? request.size() : 8};
    }
    case 0x16:
        return {K::Known, 10};  // address, function, reference, AND mask, OR mask, CRC
    case 0x18:
        // address, function, two count bytes N (high first), N bytes, CRC
        if (reply.size() < 4) return notYet;
        return {K::Known, 6 + std::size_t(reply[2] << 8 | reply[3])};
    default:
        return unframed;
    }
}

} // namespace wire
