#pragma once
// How long a Modbus RTU reply is, from the request it answers and the bytes of it received so
// far. One rule for everything here that reads replies off a line. Self-contained: the
// standard library only.

#include <cstddef>
#include <cstdint>
#include <span>

namespace wire {

// The shortest reply there is: address, function | 0x80, exception code, CRC (2).
inline constexpr std::size_t kMinReplyBytes = 5;

struct ReplyLength {
    enum class Kind {
        Known,    // `bytes` is the reply's length
        NotYet,   // bytes still to come tell the length; silence must not end the reply
        Unframed, // no rule gives the length: silence may end it once `bytes` (the least a
                  // reply can be) have come
    };
    Kind kind = Kind::NotYet;
    std::size_t bytes = kMinReplyBytes;
    bool operator==(const ReplyLength&) const = default;
};

// `reply` holds the first bytes of a reply that answers `request` (its address and function,
// or function | 0x80). Until its function byte is in, nothing is known (NotYet). Lengths:
//   exception (function | 0x80): 5
//   0x01, 0x02, 0x03, 0x0C, 0x11, 0x14, 0x15, 0x17: 5 + N, N the byte count (reply byte 2)
//   0x04: 5 + 2 × quantity, the quantity from request bytes 4–5: the flow meter's register
//         replies are longer than a standard frame (257 registers: 519 bytes) and their byte
//         count wraps. A request too short to hold a quantity: 5 + N as above.
//   0x05, 0x06, 0x0B, 0x0F, 0x10: 8;  0x07: 5;  0x16: 10
//   0x08: the request's length (sub-function 0 echoes its data), at least 8
//   0x18: 6 + N, N the two-byte count (reply bytes 2–3)
//   0x2B and any other function: unframed, at least 5.
ReplyLength replyLength(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);

} // namespace wire
