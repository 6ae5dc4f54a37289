// Several log files read as one: a rotation set found from one of its names, members ordered by
// their first records' times, record indices counting on across the files, and the members that
// are missing, empty or cut short told by name while the rest still reads.

#include "logfiles/LogOnDemand.h"
#include "logfiles/LogStream.h"
#include "logfiles/LogText.h"
#include "tests/logfiles/NumberedRecords.h"
#include "tests/logfiles/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace spectr;
using spectr::testing::Append;
using spectr::testing::TempDir;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const fs::path& p : paths) names.push_back(p.filename().string());
    return names;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Records of the set in pass order, by the number each carries in its time.
std::vector<int> Pass(LogStream& log) {
    std::vector<int> seen;
    while (const auto v = log.Next()) seen.push_back(static_cast<int>(v->Time()));
    return seen;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) r.push_back(i);
    return r;
}

} // namespace

TEST(LogSet, FindsTheRotationSetFromAnyOfItsNames) {
    TempDir dir;
    for (const char* name : {"night-001.vy2", "night-002.vy2", "night-004.vy2", "night-1000.vy2",
                             // not of the set: another stem, extension or numbering
                             "night.vy2", "night-01.vy2", "night-0005.vy2", "other-003.vy2", "night-003.txt",
                             "night-x03.vy2", "day-night-003.vy2"})
        Append(dir / name, 0, 1);
    struct Case {
        const char* given;
        std::vector<std::string> set;
        std::vector<std::string> missing;
    };
    const std::vector<std::string> night = {"night-001.vy2", "night-002.vy2", "night-004.vy2", "night-1000.vy2"};
    const Case cases[] = {
        {"night-001.vy2", night, {"night-003.vy2", "night-005.vy2"}},
        {"night-1000.vy2", night, {"night-003.vy2", "night-005.vy2"}},
        {"night.vy2", {"night.vy2"}, {}},           // the recording's base name is no member
        {"night-01.vy2", {"night-01.vy2"}, {}},     // two digits: not a name vy2 record gives
        {"night-0005.vy2", {"night-0005.vy2"}, {}}, // a leading zero beyond three digits
        {"other-003.vy2", {"other-003.vy2"}, {}},   // alone in its set
        {"night-003.txt", {"night-003.txt"}, {}},
        {"day-night-003.vy2", {"day-night-003.vy2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::vector<fs::path> missing;
        const std::vector<fs::path> set = RotationSet(dir / c.given, &missing);
        EXPECT_EQ(Names(set), c.set);
        std::vector<std::string> missingNames = Names(missing);
        if (missingNames.size() > 2) missingNames.resize(2); // 005 ... 999 all missing
        EXPECT_EQ(missingNames, c.missing);
        for (const fs::path& p : set) EXPECT_EQ(p.parent_path(), dir.path());
    }
}

TEST(LogSet, ReadsTheMembersInTimeOrderWithIndicesAcrossTheFiles) {
    TempDir dir;
    // The numbers do not follow the times: 001 holds the latest records.
    Append(dir / "night-001.vy2", 70, 100);
    Append(dir / "night-002.vy2", 0, 40);
    Append(dir / "night-003.vy2", 40, 70, std::string(100, 'x')); // torn, then 001 took over
    LogStream log;
    ASSERT_TRUE(log.OpenSet({dir / "night-002.vy2"})) << log.message();
    ASSERT_EQ(log.notes().size(), 1u);
    EXPECT_NE(log.notes()[0].find("night-003.vy2»: последняя запись неполная, пропущено байт в конце: 100"),
              std::string::npos) << log.notes()[0];
    ASSERT_EQ(log.members().size(), 3u);
    EXPECT_EQ(Names({log.members()[0].Path, log.members()[1].Path, log.members()[2].Path}),
              (std::vector<std::string>{"night-002.vy2", "night-003.vy2", "night-001.vy2"}));
    EXPECT_EQ(log.RecordsAtOpen(), 100u);

    EXPECT_EQ(Pass(log), Range(0, 100));
    EXPECT_EQ(log.NextIndex(), 100u);
    EXPECT_EQ(log.TailBytes(), 0u); // 003's partial record is inside the set, dropped there

    // Global index <-> file, at and around each boundary.
    struct At {
        std::uint64_t index;
        std::size_t member;
    };
    for (const At a : {At{0, 0}, At{39, 0}, At{40, 1}, At{69, 1}, At{70, 2}, At{99, 2}}) {
        SCOPED_TRACE(a.index);
        EXPECT_EQ(log.MemberOf(a.index), a.member);
        const auto v = log.ReadAt(a.index);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->Time(), static_cast<double>(a.index));
    }
    EXPECT_FALSE(log.ReadAt(100));

    // A block read across two boundaries, and one running off the end.
    std::vector<std::uint8_t> block(40 * kRecordSize);
    ASSERT_EQ(log.ReadRecordsAt(35, 40, block.data()), 40u);
    for (std::size_t k = 0; k < 40; ++k)
        EXPECT_EQ(RecordView(std::span<const std::uint8_t, kRecordSize>(block.data() + k * kRecordSize, kRecordSize)).Time(),
                  static_cast<double>(35 + k));
    EXPECT_EQ(log.ReadRecordsAt(90, 40, block.data()), 10u);
}

TEST(LogSet, TellsMissingEmptyAndDamagedMembersByNameAndReadsTheRest) {
    TempDir dir;
    Append(dir / "night-001.vy2", 0, 10, std::string(300, 'x')); // torn inside the set
    // 002 is missing
    Append(dir / "night-003.vy2", 10, 20);
    { std::ofstream(dir / "night-004.vy2") << ""; }                 // nothing recorded
    { std::ofstream(dir / "night-005.vy2") << "someone else's"; }   // not even one record
    fs::create_directory(dir / "night-006.vy2");                     // not a file
    Append(dir / "night-007.vy2", 20, 25, std::string(20, 'y'));    // the last, still being written

    SetLogTextLanguage(Language::English);
    LogStream log;
    ASSERT_TRUE(log.OpenSet({dir / "night-007.vy2"})) << log.message();
    SetLogTextLanguage(Language::Russian);
    const std::string notes = Joined(log.notes());
    EXPECT_NE(notes.find("night-001.vy2\": the last record is partial; bytes skipped at the end: 300 (records loaded: 10)"),
              std::string::npos) << notes;
    EXPECT_NE(notes.find("night-002.vy2\" is missing"), std::string::npos) << notes;
    EXPECT_NE(notes.find("night-004.vy2\" was left out of the log: the file is empty"), std::string::npos) << notes;
    EXPECT_NE(notes.find("night-005.vy2\" was left out of the log: the last record is partial"), std::string::npos)
        << notes;
    EXPECT_NE(notes.find("night-006.vy2\" was left out of the log: Cannot open the file (not a regular file (a directory))"),
              std::string::npos) << notes;
    EXPECT_EQ(log.notes().size(), 5u) << notes;
    EXPECT_EQ(log.members().size(), 3u);
    EXPECT_EQ(Pass(log), Range(0, 25));
    EXPECT_EQ(log.TailBytes(), 20u); // the last member's tail is the log's, as for one file
    EXPECT_EQ(log.SizeAtOpen() % kRecordSize, 20u);
}

TEST(LogSet, OneFileAndNamesGivenTwiceReadAsBefore) {
    TempDir dir;
    Append(dir / "run.vy2", 0, 5, "abc");
    Append(dir / "b.vy2", 5, 9);
    LogStream log;
    ASSERT_TRUE(log.OpenSet({dir / "run.vy2"}));
    EXPECT_FALSE(log.IsSet());
    EXPECT_EQ(log.SizeAtOpen(), 5 * kRecordSize + 3);
    EXPECT_EQ(Pass(log), Range(0, 5));
    EXPECT_EQ(log.TailBytes(), 3u);

    // The same file twice, once through another spelling, is one member.
    ASSERT_TRUE(log.OpenSet({dir / "b.vy2", dir.path() / "." / "b.vy2", dir / "run.vy2"}, false));
    EXPECT_EQ(log.members().size(), 2u);
    EXPECT_EQ(Pass(log), Range(0, 9));

    // Nothing to open at all: the first failure is told.
    EXPECT_FALSE(log.OpenSet({dir / "gone-1.vy2", dir / "gone-2.vy2"}));
    EXPECT_TRUE(log.error());
    EXPECT_FALSE(log.message().empty());
    ASSERT_EQ(log.notes().size(), 2u);
    EXPECT_NE(log.notes()[0].find("gone-1.vy2"), std::string::npos) << log.notes()[0];
    EXPECT_NE(log.notes()[1].find("gone-2.vy2"), std::string::npos) << log.notes()[1];
}

TEST(LogSet, OnDemandFollowsTheLastMemberAndNamesEachRecordsFile) {
    TempDir dir;
    Append(dir / "night-001.vy2", 0, 50);
    Append(dir / "night-002.vy2", 50, 60);
    OnDemandLog log;
    const OnDemandOpen r = log.OpenSet({dir / "night-001.vy2"});
    ASSERT_TRUE(r.ok()) << r.Message;
    ASSERT_TRUE(log.IsSet());
    EXPECT_EQ(log.size(), 60u);
    EXPECT_EQ(log.path(), dir / "night-002.vy2");
    for (std::size_t i : {0u, 49u, 50u, 59u}) {
        SCOPED_TRACE(i);
        const auto rec = log.record(i);
        ASSERT_TRUE(rec) << log.message();
        EXPECT_EQ(rec->Time, static_cast<double>(i));
        EXPECT_EQ(log.memberOf(i)->Path.filename(), i < 50 ? "night-001.vy2" : "night-002.vy2");
    }
    Append(dir / "night-002.vy2", 60, 64);
    EXPECT_EQ(log.Refresh(), LogChange::Grew);
    EXPECT_EQ(log.size(), 64u);
    ASSERT_TRUE(log.record(63));
    EXPECT_EQ(log.record(63)->Time, 63.0);

    // The recording moves on to its next file: opened while still empty, that file is followed.
    Append(dir / "night-003.vy2", 0, 0);
    const OnDemandOpen moved = log.OpenSet({dir / "night-001.vy2"});
    EXPECT_TRUE(moved.ok()) << moved.Message;
    EXPECT_EQ(log.memberCount(), 3u);
    EXPECT_EQ(log.path(), dir / "night-003.vy2");
    EXPECT_EQ(log.size(), 64u);
    Append(dir / "night-003.vy2", 64, 66);
    EXPECT_EQ(log.Refresh(), LogChange::Grew);
    ASSERT_TRUE(log.record(65));
    EXPECT_EQ(log.record(65)->Time, 65.0);
    EXPECT_EQ(log.memberOf(65)->Path.filename(), "night-003.vy2");
    log.Close(); // Windows removes no file that is open
    fs::remove(dir / "night-003.vy2");

    // A member missing: opened all the same, told in the result.
    fs::rename(dir / "night-002.vy2", dir / "night-003.vy2");
    Append(dir / "night-002.vy2", 0, 0); // an empty file where 002 was
    const OnDemandOpen again = log.OpenSet({dir / "night-003.vy2"});
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.Status, LoadStatus::Ok);
    EXPECT_EQ(again.Notes.size(), 1u);
    EXPECT_NE(again.Message.find("night-002.vy2"), std::string::npos) << again.Message;
    EXPECT_EQ(log.size(), 64u);
}

#ifdef __linux__
TEST(LogSet, KeepsFewFilesOpenWhateverTheNumberOfMembers) {
    TempDir dir;
    std::vector<fs::path> names;
    for (int f = 0; f < 40; ++f) {
        names.push_back(dir / ("part" + std::to_string(f) + ".vy2"));
        Append(names.back(), f * 3, f * 3 + 3);
    }
    auto openFiles = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = openFiles();
    LogStream log;
    ASSERT_TRUE(log.OpenSet(names, false));
    for (std::uint64_t i = 0; i < 120; i += 7) ASSERT_TRUE(log.ReadAt(119 - i));
    EXPECT_EQ(Pass(log), Range(0, 120));
    EXPECT_LE(openFiles(), before + 4);
}
#endif
