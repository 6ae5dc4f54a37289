/*
 * Checks the fixed-size binary record: where each field lies in the byte image, that decoding then
 * encoding returns any byte image unchanged, and how the setters truncate. The Encode helper
 * starts from a zeroed array, so bytes that EncodeRecord leaves alone read as zero. A RecordView
 * built over the same bytes must report the same fields as DecodeRecord. BytesToWord, which builds
 * a word with the high byte first, is checked here too.
 */
#include "record/MeasureRecord.h"
#include "record/Routines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace spectr;

namespace {

using Bytes = std::array<std::uint8_t, kRecordSize>;

Bytes Encode(const TMeasureRecord& r) {
    Bytes b{};
    EncodeRecord(r, b);
    return b;
}

} // namespace

// The layout pinned here: a length byte at 0 followed by up to 255 ID bytes, Kind at 256, seven
// gap bytes at 257, the double Time at 264, DataLen at 272 and 606 Data bytes from 274. Data[605]
// therefore lands on 274 + 605 = 879, the last of the 880 bytes.
TEST(MeasureRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    TMeasureRecord r;
    r.SetDeviceId("V03");
    r.Kind = 3;
    r.Gap = {1, 2, 3, 4, 5, 6, 7};
    r.Time = 1.0;     // IEEE 754: 3FF0000000000000
    r.DataLen = 519;  // 0x0207
    r.Data[0] = 0x24;
    r.Data[605] = 0xEE;
    const Bytes b = Encode(r);

    struct Row {
        const char* field;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        {"DeviceID length", 0, {3}},
        {"DeviceID text", 1, {'V', '0', '3'}},
        {"Kind", 256, {3}},
        {"gap", 257, {1, 2, 3, 4, 5, 6, 7}},
        {"Time", 264, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"DataLen", 272, {0x07, 0x02}},
        {"Data first byte", 274, {0x24}},
        {"Data last byte", 879, {0xEE}},
    };
    for (const auto& row : rows) {
        std::vector<std::uint8_t> got(b.begin() + static_cast<long>(row.offset),
                                      b.begin() + static_cast<long>(row.offset + row.bytes.size()));
        EXPECT_EQ(got, row.bytes) << row.field;
    }
}

// The fixed seed 7 gives the same twenty random images on every run, so a failure can be
// reproduced.
TEST(MeasureRecord, AnyEightHundredEightyBytesSurviveDecodeAndEncode) {
    // Gap, the unused tail of DeviceID and the stale end of Data are kept, byte for byte.
    std::mt19937 gen(7);
    for (int round = 0; round < 20; ++round) {
        Bytes in;
        for (auto& x : in) x = static_cast<std::uint8_t>(gen());
        const TMeasureRecord r = DecodeRecord(in);
        EXPECT_EQ(Encode(r), in);
        const RecordView v(in);
        EXPECT_EQ(v.Kind(), r.Kind);
        EXPECT_EQ(v.DataLen(), r.DataLen);
        EXPECT_EQ(std::memcmp(&r.Time, in.data() + 264, 8), 0); // same bits, NaNs included
        EXPECT_EQ(v.DeviceIdBytes(), r.DeviceIdBytes());
    }
}

TEST(MeasureRecord, DecodesAHandMadeRecord) {
    Bytes b{};
    b[0] = 2;
    b[1] = 'V';
    b[2] = '2';
    b[3] = 'X'; // beyond the length: not part of the text
    b[256] = 1;
    // 45658.5 = 0x40E64B5000000000
    const std::uint8_t time[8] = {0, 0, 0, 0, 0x50, 0x4B, 0xE6, 0x40};
    // Time is stored little-endian, so the high byte 0x40 of 45658.5 goes last, at offset 271.
    std::memcpy(b.data() + 264, time, 8);
    // DataLen 183 is written as the low byte 183 followed by the high byte 0.
    b[272] = 183;
    b[273] = 0;
    b[274] = 36;
    const TMeasureRecord r = DecodeRecord(b);
    EXPECT_EQ(r.DeviceIdBytes(), "V2");
    EXPECT_EQ(r.Kind, 1);
    EXPECT_EQ(r.Time, 45658.5);
    EXPECT_EQ(r.DataLen, 183);
    EXPECT_EQ(r.ValidData().size(), 183u);
    EXPECT_EQ(r.ValidData()[0], 36);
}

TEST(MeasureRecord, ValidDataNeverReachesPastTheRecord) {
    struct Row {
        std::uint16_t DataLen;
        std::size_t expected;
    } rows[] = {{0, 0}, {183, 183}, {606, 606}, {607, 606}, {65535, 606}};
    for (const auto& row : rows) {
        // The last record of a buffer: anything beyond 606 bytes of Data lies outside it.
        std::vector<std::uint8_t> buffer(kRecordSize);
        buffer[272] = static_cast<std::uint8_t>(row.DataLen & 0xFF);
        buffer[273] = static_cast<std::uint8_t>(row.DataLen >> 8);
        const RecordView v(std::span<const std::uint8_t, kRecordSize>(buffer.data(), kRecordSize));
        EXPECT_EQ(v.ValidData().size(), row.expected) << row.DataLen;
        EXPECT_LE(v.ValidData().data() + v.ValidData().size(), buffer.data() + buffer.size());
        TMeasureRecord r;
        r.DataLen = row.DataLen;
        EXPECT_EQ(r.ValidData().size(), row.expected) << row.DataLen;
    }
}

// A 300-character ID is cut to 255, the most a one-byte length holds. A shorter ID written
// afterwards rewrites only the length and its own three bytes, so byte 4 still holds an 'A'.
TEST(MeasureRecord, SetDeviceIdCutsAt255AndLeavesOlderBytesBehind) {
    TMeasureRecord r;
    r.SetDeviceId(std::string(300, 'A'));
    EXPECT_EQ(r.DeviceID[0], 255);
    EXPECT_EQ(r.DeviceIdBytes(), std::string(255, 'A'));
    r.SetDeviceId("V04");
    EXPECT_EQ(r.DeviceIdBytes(), "V04");
    EXPECT_EQ(r.DeviceID[4], 'A'); // never cleared, as the record is written to the file
}

// Only the first 183 bytes are overwritten; bytes 183 to 518 of the earlier 519-byte reply remain,
// since SetData does not clear the rest of Data.
TEST(MeasureRecord, SetDataKeepsTheStaleEndOfALongerReply) {
    TMeasureRecord r;
    r.SetData(std::vector<std::uint8_t>(519, 0x55));
    r.SetData(std::vector<std::uint8_t>(183, 0x11));
    EXPECT_EQ(r.DataLen, 183);
    EXPECT_EQ(r.Data[182], 0x11);
    EXPECT_EQ(r.Data[183], 0x55);
    EXPECT_EQ(r.Data[518], 0x55);
}

// 1000 bytes exceed the 606-byte Data capacity; DataLen becomes 606 and the last slot is filled.
TEST(MeasureRecord, SetDataCutsAnOverlongReplyAtTheCapacity) {
    TMeasureRecord r;
    r.SetData(std::vector<std::uint8_t>(1000, 0x77));
    EXPECT_EQ(r.DataLen, 606);
    EXPECT_EQ(r.Data[605], 0x77);
}

// The high byte comes first, so 0xFF, 0x00 gives 0xFF00 = 65280.
TEST(Routines, BytesToWordTakesTheHighByteFirst) {
    struct Row {
        std::uint8_t hi, lo;
        std::uint16_t word;
    } rows[] = {{0x12, 0x34, 0x1234}, {0x00, 0xFF, 255}, {0xFF, 0x00, 65280}, {0xFF, 0xFF, 65535},
                {0, 0, 0}};
    for (const auto& row : rows) EXPECT_EQ(BytesToWord(row.hi, row.lo), row.word);
}

// Comparison is by stored bytes. A NaN Time equals its copy although NaN != NaN as a double, and a
// change in one gap byte makes two records differ.
TEST(MeasureRecord, EqualityMeansTheSameBytes) {
    TMeasureRecord a;
    a.Time = std::numeric_limits<double>::quiet_NaN(); // a foreign file may hold anything
    const TMeasureRecord copy = a;
    EXPECT_TRUE(a == copy);
    TMeasureRecord b = a;
    b.Gap[6] = 1; // meaningless bytes still count
    EXPECT_FALSE(a == b);
}
