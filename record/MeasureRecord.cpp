/*
 * Converts a TMeasureRecord to and from its 880-byte little-endian encoding, field by field at the
 * header's offsets, and lets RecordView read the same fields straight from an encoded buffer
 * through the same byte helpers. Encoding then decoding gives back equal bytes, Gap and the stale
 * tails of DeviceID and Data included.
 */
#include "record/MeasureRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace spectr {
namespace {

// Data ends the layout, so its last byte is the record's last; a size or offset change that breaks
// this stops the build.
static_assert(kOffData + kDataCapacity == kRecordSize);

// Built from single bytes, so neither the host's byte order nor the buffer's alignment matters.
std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); // low byte first
}

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

double GetF64(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    // Byte 7 is shifted in first and byte 0 last: bytes 00 00 00 00 00 00 F0 3F give 1.0.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i]; // byte 0 is the least significant
    return std::bit_cast<double>(bits);
}

void PutF64(std::uint8_t* p, double v) {
    auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i, bits >>= 8) p[i] = static_cast<std::uint8_t>(bits & 0xFF);
}

std::string_view IdBytes(const std::uint8_t* id) {
    // The length byte is at most 255 and 255 characters follow it, so this stays inside.
    return {reinterpret_cast<const char*>(id + 1), id[0]};
}

} // namespace

std::string_view TMeasureRecord::DeviceIdBytes() const { return IdBytes(DeviceID.data()); }

// An empty text writes only the length byte, so DeviceIdBytes then gives an empty view.
void TMeasureRecord::SetDeviceId(std::string_view text) {
    const std::size_t n = std::min(text.size(), kDeviceIdCapacity);
    DeviceID[0] = static_cast<std::uint8_t>(n);
    if (n) std::memcpy(DeviceID.data() + 1, text.data(), n);
}

std::span<const std::uint8_t> TMeasureRecord::ValidData() const {
    return {Data.data(), std::min<std::size_t>(DataLen, kDataCapacity)};
}

void TMeasureRecord::SetData(std::span<const std::uint8_t> reply) {
    const std::size_t n = std::min(reply.size(), kDataCapacity);
    if (n) std::memcpy(Data.data(), reply.data(), n);
    // n is at most 606, so the 16-bit cast never loses bits.
    DataLen = static_cast<std::uint16_t>(n);
}

bool operator==(const TMeasureRecord& a, const TMeasureRecord& b) {
    return a.DeviceID == b.DeviceID && a.Kind == b.Kind && a.Gap == b.Gap &&
           std::bit_cast<std::uint64_t>(a.Time) == std::bit_cast<std::uint64_t>(b.Time) &&
           a.DataLen == b.DataLen && a.Data == b.Data;
}

void EncodeRecord(const TMeasureRecord& r, std::span<std::uint8_t, kRecordSize> out) {
    std::uint8_t* p = out.data();
    // Whole arrays are copied, not just their valid parts, which keeps stale bytes for the round
    // trip.
    std::memcpy(p + kOffDeviceID, r.DeviceID.data(), r.DeviceID.size());
    p[kOffKind] = r.Kind;
    std::memcpy(p + kOffGap, r.Gap.data(), r.Gap.size());
    PutF64(p + kOffTime, r.Time);
    PutU16(p + kOffDataLen, r.DataLen);
    std::memcpy(p + kOffData, r.Data.data(), r.Data.size());
}

TMeasureRecord DecodeRecord(std::span<const std::uint8_t, kRecordSize> in) {
    const std::uint8_t* p = in.data();
    TMeasureRecord r;
    std::memcpy(r.DeviceID.data(), p + kOffDeviceID, r.DeviceID.size());
    r.Kind = p[kOffKind];
    std::memcpy(r.Gap.data(), p + kOffGap, r.Gap.size());
    r.Time = GetF64(p + kOffTime);
    r.DataLen = GetU16(p + kOffDataLen);
    std::memcpy(r.Data.data(), p + kOffData, r.Data.size());
    return r;
}

double RecordView::Time() const { return GetF64(b_.data() + kOffTime); }

std::uint16_t RecordView::DataLen() const { return GetU16(b_.data() + kOffDataLen); }

std::span<const std::uint8_t> RecordView::ValidData() const {
    // The clamp keeps the subspan inside the 880 bytes whatever DataLen a foreign file holds.
    return b_.subspan(kOffData, std::min<std::size_t>(DataLen(), kDataCapacity));
}

std::string_view RecordView::DeviceIdBytes() const { return IdBytes(b_.data() + kOffDeviceID); }

} // namespace spectr
