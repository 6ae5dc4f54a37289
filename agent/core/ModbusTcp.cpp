/*
 * Converts between RTU frames and Modbus TCP: fromRtu strips address and CRC from a request and
 * puts the MBAP header before the rest, toRtu rebuilds an RTU frame from a PDU, and Reader cuts
 * whole frames out of a TCP byte stream. The CRC byte order fromRtu finds is kept in Request so
 * the caller can hand it to toRtu for the reply. After a bad header, Reader takes no more bytes
 * and gives no more frames until reset().
 */
#include "agent/core/ModbusTcp.h"
#include "wire/Crc.h"

#include "simulator/RtuFramer.h"

namespace agent::mbap {

std::optional<Request> fromRtu(std::span<const std::uint8_t> rtu, std::uint16_t transaction,
                               std::optional<std::uint8_t> unit, std::string* why) {
    auto fail = [&](const char* text) -> std::optional<Request> {
        if (why) *why = text;
        return std::nullopt;
    };
    if (rtu.size() < 4) return fail("shorter than address, function and CRC");
    Request r;
    if (wire::crcOkLowFirst(rtu))
        r.crcHighByteFirst = false;
    else if (wire::crcOkHighFirst(rtu))
        r.crcHighByteFirst = true;
    else
        return fail("its CRC is wrong in both byte orders");
    r.rtuAddress = rtu[0];
    // Example: an 8-byte RTU request gives a 5-byte PDU (function and data) and a length field of
    // 6.
    const std::size_t pdu = rtu.size() - 3;  // without address and CRC
    const std::size_t length = pdu + 1;      // the unit and the PDU
    r.frame.reserve(kHeaderBytes + pdu);
    // Transaction and length go high byte first; bytes 2 and 3 are the protocol identifier 0.
    r.frame = {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, std::uint8_t(length >> 8),
               std::uint8_t(length), unit.value_or(rtu[0])};
    r.frame.insert(r.frame.end(), rtu.begin() + 1, rtu.end() - 2);
    return r;
}

std::vector<std::uint8_t> toRtu(std::uint8_t address, std::span<const std::uint8_t> pdu, bool crcHighByteFirst) {
    std::vector<std::uint8_t> out;
    out.reserve(pdu.size() + 3);
    out.push_back(address);
    out.insert(out.end(), pdu.begin(), pdu.end());
    wire::appendCrc(out, crcHighByteFirst);
    return out;
}

void Reader::feed(std::span<const std::uint8_t> bytes) {
    // Once broken, incoming bytes are dropped, since the stream has no frame boundary left to
    // find.
    if (!broken_.empty()) return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Reader::Frame> Reader::next() {
    if (!broken_.empty() || buffer_.size() < kHeaderBytes) return std::nullopt;
    const std::uint16_t protocol = std::uint16_t(buffer_[2] << 8 | buffer_[3]);
    const std::size_t length = std::size_t(buffer_[4] << 8 | buffer_[5]);
    if (protocol != 0) {
        broken_ = "protocol identifier " + std::to_string(protocol) + " in a Modbus TCP header (must be 0)";
        return std::nullopt;
    }
    // Length counts the unit byte and the PDU, so 2 is the least that holds a function code.
    if (length < 2 || length > kMaxPdu + 1) {
        broken_ = "Modbus TCP frame length " + std::to_string(length) + " (must be 2.." + std::to_string(kMaxPdu + 1) + ")";
        return std::nullopt;
    }
    // Six header bytes come before what length counts: the unit and the PDU.
    if (buffer_.size() < 6 + length) return std::nullopt;
    Frame f;
    f.transaction = std::uint16_t(buffer_[0] << 8 | buffer_[1]);
    f.unit = buffer_[6];
    f.pdu.assign(buffer_.begin() + kHeaderBytes, buffer_.begin() + long(6 + length));
    // Only this frame's bytes are erased, so bytes of the next frame stay for the next call.
    buffer_.erase(buffer_.begin(), buffer_.begin() + long(6 + length));
    return f;
}

} // namespace agent::mbap
