// Loading in pieces with a progress callback: the same records as one bulk read, reports at
// every piece boundary, and a callback that cancels leaves nothing loaded.
#include "logfiles/LogReader.h"
#include "tests/logfiles/TempDir.h"
#include "tests/record/RecordFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace spectr;
using spectr::testing::TempDir;

namespace {

// `count` records that differ in every field, then `tail` stray bytes.
std::filesystem::path WriteLog(const TempDir& dir, const std::string& name, int count, std::size_t tail = 0) {
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Each record is encoded into this one reused buffer and written whole, so record i starts at
    // byte i * kRecordSize and the cases below count in multiples of 880.
    std::array<std::uint8_t, kRecordSize> buf{};
    for (int i = 0; i < count; ++i) {
        // Odd records are parameter records and even ones spectra, the flat value is i + 1, times
        // step by one and the device id cycles through four names, so neighbouring records differ
        // in every field.
        const auto r = fixtures::MakeRecord(i % 2 ? kKindParams : kKindSpectrum,
                                            fixtures::SpectrumReply(fixtures::Flat(static_cast<std::uint16_t>(i + 1))),
                                            45658.5 + i, "V0" + std::to_string(i % 4 + 1));
        EncodeRecord(r, buf);
        out.write(reinterpret_cast<const char*>(buf.data()), kRecordSize);
    }
    // With tail 0 this writes nothing; any other tail leaves bytes that make no whole record.
    out.write(std::string(tail, '\x11').data(), static_cast<std::streamsize>(tail));
    return path;
}

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Reports start at (0, total) before any piece and end at (total, total). Total counts only whole
// records, so the tail case reports 1760 of its 2060 bytes. Pieces of 1000 over 2640 bytes report
// 1000, 2000 and then 2640 for the short last piece.
TEST(LoadProgress, PiecesGiveTheSameRecordsAsOneReadAndReportEveryBoundary) {
    TempDir dir;
    const struct {
        const char* name;
        int records;
        std::size_t tail;
        std::size_t piece;
        Reports reports;
        LoadStatus status;
    } cases[] = {
        {"two records a piece", 5, 0, 1760, {{0, 4400}, {1760, 4400}, {3520, 4400}, {4400, 4400}}, LoadStatus::Ok},
        {"pieces across records", 3, 0, 1000, {{0, 2640}, {1000, 2640}, {2000, 2640}, {2640, 2640}}, LoadStatus::Ok},
        {"one piece for all", 3, 0, 1 << 20, {{0, 2640}, {2640, 2640}}, LoadStatus::Ok},
        {"partial tail not read", 2, 300, 880, {{0, 1760}, {880, 1760}, {1760, 1760}}, LoadStatus::PartialTail},
        {"empty file", 0, 0, 880, {{0, 0}}, LoadStatus::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = WriteLog(dir, std::string(c.name) + ".vy2", c.records, c.tail);
        Reports seen;
        const LoadResult pieces = LoadLogFile(
            path, [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); return true; }, c.piece);
        // With no callback and no piece size this is the bulk read that the pieced result is
        // compared with, in both message and bytes.
        const LoadResult whole = LoadLogFile(path);
        EXPECT_EQ(seen, c.reports);
        EXPECT_EQ(pieces.Status, c.status);
        EXPECT_EQ(pieces.Message, whole.Message);
        ASSERT_EQ(pieces.Records.size(), static_cast<std::size_t>(c.records));
        for (std::size_t i = 0; i < pieces.Records.size(); ++i)
            EXPECT_EQ(std::memcmp(pieces.Records.raw(i).data(), whole.Records.raw(i).data(), kRecordSize), 0) << i;
    }
}

TEST(LoadProgress, ACallbackThatSaysStopCancelsTheLoad) {
    TempDir dir;
    const auto path = WriteLog(dir, "run.vy2", 6);
    // Six records in pieces of two give reports at 0, 1760, 3520 and 5280; stopAt 3 refuses the
    // last of these, so a stop after all data is read still discards it.
    for (int stopAt : {0, 1, 3}) { // before the first piece, after it, after the last
        SCOPED_TRACE(stopAt);
        int calls = 0;
        const LoadResult r = LoadLogFile(
            path, [&](std::uint64_t, std::uint64_t) { return calls++ < stopAt; }, 2 * kRecordSize);
        EXPECT_EQ(r.Status, LoadStatus::Cancelled);
        EXPECT_TRUE(r.Records.empty());
        EXPECT_FALSE(r.usable());
        EXPECT_EQ(calls, stopAt + 1); // no report after the one that stopped it
    }
}

TEST(LoadProgress, AFileThatCannotBeOpenedReportsNothing) {
    TempDir dir;
    int calls = 0;
    // The comma expression counts the call and still answers true.
    const LoadResult r = LoadLogFile(dir / "missing.vy2", [&](std::uint64_t, std::uint64_t) { return ++calls, true; });
    EXPECT_EQ(r.Status, LoadStatus::OpenFailed);
    EXPECT_EQ(calls, 0);
}

} // namespace
