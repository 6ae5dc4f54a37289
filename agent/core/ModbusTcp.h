#pragma once
// Modbus TCP for the agent's modbus-tcp:// ports: an RTU request becomes one MBAP frame
// (transaction, protocol 0, length, unit, then the request without address and CRC), and the
// gateway's answer becomes the RTU reply the client expects, with the request's address and a
// CRC in the byte order the request used. Toolkit-free.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace agent::mbap {

inline constexpr std::size_t kHeaderBytes = 7;  // transaction (2), protocol (2), length (2), unit
// The longest PDU the agent takes: a reply as an RTU frame (address + PDU + CRC) holds at most
// 1020 bytes, what 255 chunks carry. The flow meter's 257-register reply needs 517.
inline constexpr std::size_t kMaxPdu = 1020 - 3;

struct Request {
    std::vector<std::uint8_t> frame;  // the MBAP frame to send
    std::uint8_t rtuAddress = 0;
    bool crcHighByteFirst = false;    // the order the request's CRC came in; the reply's too
};

// `rtu`: address, function, data, CRC. The CRC must be good in one byte order (standard low
// byte first wins when both happen to fit); nothing, with `why`, when it is good in neither or
// the frame is shorter than 4 bytes. `unit`: the unit identifier to send; none: the RTU address.
std::optional<Request> fromRtu(std::span<const std::uint8_t> rtu, std::uint16_t transaction,
                               std::optional<std::uint8_t> unit, std::string* why = nullptr);

// The RTU frame of a PDU: address, PDU, CRC in the chosen order.
std::vector<std::uint8_t> toRtu(std::uint8_t address, std::span<const std::uint8_t> pdu, bool crcHighByteFirst);

// Cuts MBAP frames out of a TCP stream. A header that cannot start a frame (protocol not 0, a
// length of 0, 1 or above kMaxPdu + 1) leaves the stream without a frame boundary: broken().
class Reader {
public:
    struct Frame {
        std::uint16_t transaction = 0;
        std::uint8_t unit = 0;
        std::vector<std::uint8_t> pdu;
    };
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole frame, if one is in.
    std::optional<Frame> next();
    // Why the stream cannot be read any further; empty while it can.
    const std::string& broken() const { return broken_; }
    std::size_t pending() const { return buffer_.size(); }
    void reset() {
        buffer_.clear();
        broken_.clear();
    }

private:
    std::vector<std::uint8_t> buffer_;
    std::string broken_;
};

} // namespace agent::mbap
