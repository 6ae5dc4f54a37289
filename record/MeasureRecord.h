#pragma once
// TMeasureRecord: one device reply with its time, kind and the device's identification text.
// The same 880 bytes are the current record in memory and one record of a .vy2 log file.
//
// Byte layout (little-endian), read and written field by field, never by copying the struct:
//     0  256  DeviceID  length byte, then 255 Windows-1251 characters
//   256    1  Kind      3 spectrum, 1 parameters, 0 nothing yet
//   257    7  Gap       no meaning; kept as found so a record round-trips byte for byte
//   264    8  Time      IEEE 754 double, OLE Automation date (days since 1899-12-30, local time)
//   272    2  DataLen   valid bytes at the start of Data
//   274  606  Data      the reply frame, address byte through CRC

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace spectr {

inline constexpr std::size_t kRecordSize = 880;
inline constexpr std::size_t kDeviceIdCapacity = 255;
inline constexpr std::size_t kDataCapacity = 606;

inline constexpr std::size_t kOffDeviceID = 0;
inline constexpr std::size_t kOffKind = 256;
inline constexpr std::size_t kOffGap = 257;
inline constexpr std::size_t kOffTime = 264;
inline constexpr std::size_t kOffDataLen = 272;
inline constexpr std::size_t kOffData = 274;

inline constexpr std::uint8_t kKindNone = 0;
inline constexpr std::uint8_t kKindParams = 1;
inline constexpr std::uint8_t kKindSpectrum = 3;

struct TMeasureRecord {
    std::array<std::uint8_t, 256> DeviceID{}; // [0] = length, [1..255] = characters
    std::uint8_t Kind = kKindNone;
    std::array<std::uint8_t, 7> Gap{};
    double Time = 0.0;
    std::uint16_t DataLen = 0;
    std::array<std::uint8_t, kDataCapacity> Data{};

    // The first `length` characters of DeviceID, as raw Windows-1251 bytes.
    std::string_view DeviceIdBytes() const;
    // Sets the text, cut to 255 characters. The characters beyond it keep their old bytes, as
    // the record is never cleared between identifications.
    void SetDeviceId(std::string_view windows1251);

    // The meaningful part of Data. A DataLen above 606 (only in a foreign file) counts as 606.
    std::span<const std::uint8_t> ValidData() const;
    // Stores a reply at the start of Data; a reply longer than 606 bytes is cut to 606.
    // Bytes beyond the new length keep what an earlier, longer reply left.
    void SetData(std::span<const std::uint8_t> reply);

    // Same 880 bytes: Time compares by its bits, so a record with a NaN time equals itself.
    friend bool operator==(const TMeasureRecord& a, const TMeasureRecord& b);
};

// Explicit little-endian field encoding at the fixed offsets above.
void EncodeRecord(const TMeasureRecord& record, std::span<std::uint8_t, kRecordSize> out);
TMeasureRecord DecodeRecord(std::span<const std::uint8_t, kRecordSize> in);

// Read access to an encoded record in place (a log file's buffer), without copying it.
class RecordView {
public:
    explicit RecordView(std::span<const std::uint8_t, kRecordSize> bytes) : b_(bytes) {}

    std::uint8_t Kind() const { return b_[kOffKind]; }
    double Time() const;
    // As stored; may exceed 606 in a foreign file.
    std::uint16_t DataLen() const;
    // The first min(DataLen, 606) bytes of Data.
    std::span<const std::uint8_t> ValidData() const;
    std::string_view DeviceIdBytes() const;
    std::span<const std::uint8_t, kRecordSize> Bytes() const { return b_; }
    TMeasureRecord Decode() const { return DecodeRecord(b_); }

private:
    std::span<const std::uint8_t, kRecordSize> b_;
};

} // namespace spectr
