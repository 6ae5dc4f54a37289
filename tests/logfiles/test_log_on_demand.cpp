/*
 * Checks OnDemandLog, which counts a log's records from its file size at Open and reads single
 * records on request through blocks of kBlockRecords, with up to kCacheBlocks of them cached. Open
 * reports the status, the ignored tail bytes and the message as a whole load does. record(i) gives
 * no value past the end. Refresh compares the current size with the known one and returns Same,
 * Grew or Shrank, and a read that meets a shorter file updates the size as Refresh would. On
 * POSIX, Deleted and Renamed tell what became of the opened path.
 */
#include "logfiles/LogOnDemand.h"
#include "tests/logfiles/NumberedRecords.h"
#include "tests/logfiles/TempDir.h"
#include "tests/record/RecordFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace spectr;
using fixtures::MakeRecord;
using fixtures::ParamReply;
using spectr::testing::Append;
using spectr::testing::Numbered;
using spectr::testing::TempDir;

namespace {

constexpr std::size_t kBlock = OnDemandLog::kBlockRecords;

} // namespace

TEST(OnDemandLog, CountsRecordsFromTheSizeAndReportsAsAWholeLoadDoes) {
    struct Case {
        const char* name;
        std::size_t records;
        std::size_t tail;
        LoadStatus status;
        const char* messagePart;
    };
    // 879 bytes is one short of a record, so this case has no records, yet its status is
    // PartialTail rather than Empty and its message gives a count of 0. The message stays empty
    // exactly when the status is Ok.
    const Case cases[] = {
        {"empty", 0, 0, LoadStatus::Empty, "файл пуст"},
        {"one", 1, 0, LoadStatus::Ok, ""},
        {"torn tail", 3, 100, LoadStatus::PartialTail, "пропущено байт в конце: 100 (загружено записей: 3)"},
        {"only a torn record", 0, 879, LoadStatus::PartialTail, "загружено записей: 0"},
        {"several blocks", 3 * kBlock + 5, 0, LoadStatus::Ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "a.vy2";
        // Writes numbered records 0 to c.records - 1, then the tail bytes.
        Append(path, 0, c.records, std::string(c.tail, 'x'));
        OnDemandLog log;
        const OnDemandOpen r = log.Open(path);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(log.size(), c.records);
        EXPECT_EQ(r.IgnoredBytes, c.tail);
        EXPECT_NE(r.Message.find(c.messagePart), std::string::npos) << r.Message;
        EXPECT_EQ(r.Message.empty(), c.status == LoadStatus::Ok);
        // Index size() is one past the end and yields no record.
        EXPECT_FALSE(log.record(c.records).has_value());
    }
}

TEST(OnDemandLog, RefusesWhatCannotBeALogWithTheWindowsText) {
    TempDir dir;
    OnDemandLog log;
    // A directory opens no more than a missing file does, and both leave the log closed and empty.
    for (const auto& path : {dir / "missing.vy2", dir.path()}) {
        const OnDemandOpen r = log.Open(path);
        EXPECT_EQ(r.Status, LoadStatus::OpenFailed);
        EXPECT_EQ(r.Message, "Невозможно открыть файл");
        EXPECT_FALSE(log.IsOpen());
        EXPECT_TRUE(log.empty());
    }
}

TEST(OnDemandLog, GivesEveryRecordInAnyOrderAcrossMoreBlocksThanTheCacheHolds) {
    TempDir dir;
    const auto path = dir / "a.vy2";
    // This is three blocks more than the cache holds, plus a short last block of 7 records, so the
    // reads must evict.
    const std::size_t n = (OnDemandLog::kCacheBlocks + 3) * kBlock + 7;
    Append(path, 0, n);
    OnDemandLog log;
    ASSERT_TRUE(log.Open(path).ok());
    // Forwards, backwards, and a stride that misses the cache every time.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    for (std::size_t i = n; i-- > 0;) order.push_back(i);
    // Each step of kBlock + 1 lands in a later block than the one before.
    for (std::size_t i = 0; i < n; i += kBlock + 1) order.push_back(i);
    for (std::size_t i : order) {
        const auto r = log.record(i);
        ASSERT_TRUE(r.has_value()) << i;
        ASSERT_EQ(*r, Numbered(i)) << i;
    }
    EXPECT_TRUE(log.message().empty());
}

TEST(OnDemandLog, FollowsAFileThatGrowsWithItsLastBlockReadShort) {
    TempDir dir;
    const auto path = dir / "a.vy2";
    Append(path, 0, 5);
    OnDemandLog log;
    ASSERT_TRUE(log.Open(path).ok());
    // The block is read while it holds five records, and the later reads must not be served from
    // that short copy.
    ASSERT_EQ(log.record(4), Numbered(4)); // the block of records 0..4, read short
    EXPECT_EQ(log.Refresh(), LogChange::Same);
    // Adds records 5 to 8 and four torn bytes; the size counts only the nine whole records.
    Append(path, 5, 9, "torn");            // a recording in the middle of a record
    EXPECT_EQ(log.Refresh(), LogChange::Grew);
    EXPECT_EQ(log.size(), 9u);
    EXPECT_EQ(log.record(8), Numbered(8));
    EXPECT_EQ(log.record(4), Numbered(4));
    EXPECT_EQ(log.Refresh(), LogChange::Same);
}

TEST(OnDemandLog, AFileCutShortIsToldOnTheReadOrTheRefreshThatMeetsIt) {
    for (bool byRefresh : {false, true}) {
        SCOPED_TRACE(byRefresh);
        TempDir dir;
        const auto path = dir / "a.vy2";
        Append(path, 0, 3 * kBlock);
        OnDemandLog log;
        ASSERT_TRUE(log.Open(path).ok());
        ASSERT_TRUE(log.record(kBlock + 1).has_value());
        // Leaves kBlock + 2 whole records and 10 stray bytes, so record 2 * kBlock + 1 now lies
        // past the end.
        std::filesystem::resize_file(path, (kBlock + 2) * kRecordSize + 10);
        if (byRefresh) {
            EXPECT_EQ(log.Refresh(), LogChange::Shrank);
        } else {
            // A failed read past the new end updates the size and the message just as Refresh
            // does.
            EXPECT_FALSE(log.record(2 * kBlock + 1).has_value());
        }
        EXPECT_EQ(log.size(), kBlock + 2);
        EXPECT_NE(log.message().find("стал короче"), std::string::npos) << log.message();
        EXPECT_NE(log.message().find("осталось " + std::to_string(kBlock + 2)), std::string::npos);
        EXPECT_EQ(log.record(kBlock + 1), Numbered(kBlock + 1));
        EXPECT_FALSE(log.record(kBlock + 2).has_value());
        // Emptied and written anew, as a new recording under the same name does: the cache
        // must not serve the old bytes.
        std::filesystem::resize_file(path, 0);
        EXPECT_EQ(log.Refresh(), LogChange::Shrank);
        EXPECT_TRUE(log.empty());
        // The cache may still hold the old record 0; after the file regrows with records 100 and
        // 101, index 0 must read 100.
        Append(path, 100, 102);
        EXPECT_EQ(log.Refresh(), LogChange::Grew);
        EXPECT_EQ(log.record(0), Numbered(100));
    }
}

#ifndef _WIN32
TEST(OnDemandLog, AFileDeletedWhileOpenIsToldAndStillRead) {
    TempDir dir;
    const auto path = dir / "a.vy2";
    Append(path, 0, 4);
    OnDemandLog log;
    ASSERT_TRUE(log.Open(path).ok());
    EXPECT_FALSE(log.Deleted());
    std::filesystem::remove(path);
    // After removal the file counts as deleted, not renamed, its records stay readable and Refresh
    // finds no change.
    EXPECT_TRUE(log.Deleted());
    EXPECT_FALSE(log.Renamed());
    EXPECT_EQ(log.record(3), Numbered(3));
    EXPECT_EQ(log.Refresh(), LogChange::Same);
}

// Renamed (or moved, or its folder renamed) while open: not deleted, and told as what it is;
// a recording that goes on writing it is still followed.
TEST(OnDemandLog, AFileRenamedWhileOpenIsToldAsRenamedNotDeleted) {
    TempDir dir;
    std::filesystem::create_directory(dir / "logs");
    const auto path = dir / "logs" / "a.vy2";
    Append(path, 0, 4);
    OnDemandLog log;
    ASSERT_TRUE(log.Open(path).ok());
    EXPECT_FALSE(log.Renamed());
    std::filesystem::rename(path, dir / "logs" / "b.vy2");
    // Renamed is true while the opened path no longer leads to the open file, and it clears when
    // the path leads there again.
    EXPECT_TRUE(log.Renamed());
    EXPECT_FALSE(log.Deleted());
    std::filesystem::rename(dir / "logs" / "b.vy2", path);
    EXPECT_FALSE(log.Renamed());
    std::filesystem::rename(dir / "logs", dir / "old-logs");
    EXPECT_TRUE(log.Renamed());
    EXPECT_FALSE(log.Deleted());
    Append(dir / "old-logs" / "a.vy2", 4, 6);
    EXPECT_EQ(log.Refresh(), LogChange::Grew);
    EXPECT_EQ(log.record(5), Numbered(5));
    // Another file under the old name: still renamed, not this file.
    std::filesystem::create_directory(dir / "logs");
    Append(path, 0, 1);
    // A different file now sits at the old path, so the open one still counts as renamed.
    EXPECT_TRUE(log.Renamed());
}
#endif
