#include "logfiles/LogIoError.h"
#include "logfiles/LogOnDemand.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogText.h"
#include "logfiles/LogWriter.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/logfiles/TempDir.h"
#include "tests/record/RecordFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/logfiles/FifoProbe.h"
#include "tests/logfiles/FileSizeLimit.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace spectr;
using fixtures::MakeRecord;
using fixtures::ParamReply;
using fixtures::SpectrumReply;
using spectr::testing::TempDir;

namespace {

std::vector<char> ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFileBytes(const std::filesystem::path& p, const std::vector<char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Three records as the program makes them: the parameter record keeps the stale end of the
// spectrum before it, and every record carries its own gap bytes.
std::vector<TMeasureRecord> SampleRecords() {
    TMeasureRecord snapshot;
    std::vector<TMeasureRecord> out;
    snapshot.SetDeviceId("V03");
    snapshot.Gap = {9, 8, 7, 6, 5, 4, 3};
    snapshot.Kind = kKindSpectrum;
    snapshot.Time = 46000.25;
    snapshot.SetData(SpectrumReply(fixtures::Flat(300)));
    out.push_back(snapshot);
    snapshot.Kind = kKindParams;
    snapshot.Time = 46000.2500116;
    snapshot.SetData(ParamReply({{85, 12}, {84, 32768}}));
    out.push_back(snapshot);
    snapshot.Kind = kKindSpectrum;
    snapshot.SetDeviceId("\xC2\xDB\xD1\xCA"); // Windows-1251 text
    snapshot.SetData(SpectrumReply(fixtures::Flat(1)));
    out.push_back(snapshot);
    return out;
}

} // namespace

TEST(LogFile, RecordsRoundTripByteForByte) {
    TempDir dir;
    const auto path = dir / "run1.vy2";
    const auto records = SampleRecords();
    {
        LogWriter w;
        w.Create(path);
        for (const auto& r : records) w.Append(r);
        w.Close();
        EXPECT_EQ(w.RecordsWritten(), 3u);
    }
    const auto bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 3 * 880u);
    // Record i at offset 880 * i, exactly its encoding.
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::array<std::uint8_t, kRecordSize> enc;
        EncodeRecord(records[i], enc);
        EXPECT_TRUE(std::equal(enc.begin(), enc.end(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()) + 880 * i))
            << i;
    }

    const LoadResult r = LoadLogFile(path);
    ASSERT_TRUE(r.ok()) << r.Message;
    EXPECT_TRUE(r.Message.empty());
    ASSERT_EQ(r.Records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(r.Records.record(i), records[i]);
    EXPECT_EQ(r.Records[1].Kind(), kKindParams);
    EXPECT_EQ(r.Records[2].DeviceIdBytes(), "\xC2\xDB\xD1\xCA");
}

TEST(LogFile, CreateEmptiesAnExistingFile) {
    TempDir dir;
    const auto path = dir / "old.vy2";
    WriteFileBytes(path, std::vector<char>(5000, 'x'));
    LogWriter w;
    w.Create(path);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    w.Close(); // started and stopped before any reply: a file of length 0
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(LogFile, CreateNewRefusesAnExistingFileAndLeavesItAlone) {
    TempDir dir;
    const auto path = dir / "old.vy2";
    WriteFileBytes(path, std::vector<char>(5000, 'x'));
    LogWriter w;
    try {
        w.Create(path, LogWriter::CreateMode::New);
        FAIL() << "an existing file was taken";
    } catch (const spectr::LogIoError& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
        EXPECT_NE(std::string(e.what()).find("old.vy2"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(std::filesystem::file_size(path), 5000u);

    const auto fresh = dir / "new.vy2";
    w.Create(fresh, LogWriter::CreateMode::New);
    w.Append(spectr::TMeasureRecord{});
    w.Close();
    EXPECT_EQ(std::filesystem::file_size(fresh), 880u);
}

TEST(LogFile, EachAppendReachesTheFileBeforeItReturns) {
    TempDir dir;
    const auto path = dir / "live.vy2";
    LogWriter w;
    w.Create(path);
    const auto records = SampleRecords();
    for (std::size_t i = 0; i < records.size(); ++i) {
        w.Append(records[i]);
        // Another reader of the file (or a crash right now) sees the whole record.
        EXPECT_EQ(std::filesystem::file_size(path), 880 * (i + 1));
    }
    const LoadResult r = LoadLogFile(path); // while the writer still holds the file
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.Records.size(), 3u);
}

TEST(LogFile, CreateFailureNamesThePathAndTheReason) {
    TempDir dir;
    const auto path = dir / "missing-dir" / "run.vy2";
    LogWriter w;
    try {
        w.Create(path);
        FAIL() << "no exception";
    } catch (const LogIoError& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path(), path);
        const std::string what = e.what();
        EXPECT_NE(what.find(path.string()), std::string::npos) << what;
        // The OS's own wording: "No such file or directory" here, "Path not found" on Windows.
        EXPECT_NE(what.find(e.code().message()), std::string::npos) << what;
    }
    EXPECT_FALSE(w.IsOpen());
    EXPECT_THROW(w.Append(TMeasureRecord{}), std::logic_error); // never writes to no file
}

#ifndef _WIN32
// A log goes into a regular file only: a device (/dev/full, /dev/null) would take or lose the
// records elsewhere, a FIFO would hold the recording until someone reads it.
TEST(LogFile, DevicesAndFifosAreRefusedWithTheReason) {
    TempDir dir;
    const auto fifo = dir / "pipe.vy2";
    ASSERT_TRUE(spectr::testing::MakeFifo(fifo));
    for (const std::filesystem::path& path : {std::filesystem::path("/dev/full"), fifo}) {
        LogWriter w;
        const std::size_t written = spectr::testing::BytesWrittenToFifo(fifo, [&] {
            try {
                w.Create(path);
                ADD_FAILURE() << "created " << path;
            } catch (const LogIoError& e) {
                EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
            }
        });
        EXPECT_EQ(written, 0u);
        EXPECT_FALSE(w.IsOpen());
    }
}

// A disk that fills up takes the part of a record that fits and fails the rest: the file is
// cut back to its last whole record, so it never ends in a torn one.
TEST(LogFile, WriteFailureOnAFullDiskIsReportedAndLeavesOnlyWholeRecords) {
    TempDir dir;
    const auto path = dir / "full.vy2";
    LogWriter w;
    w.Create(path);
    const auto records = SampleRecords();
    std::size_t appended = 0;
    {
        spectr::testing::FileSizeLimit full(2 * kRecordSize + 300);
        ASSERT_TRUE(full.ok());
        try {
            for (const auto& r : records) {
                w.Append(r);
                ++appended;
            }
            FAIL() << "no exception";
        } catch (const LogIoError& e) {
            EXPECT_EQ(e.code(), std::errc::file_too_large);
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
        }
    }
    EXPECT_EQ(appended, 2u);
    EXPECT_EQ(w.RecordsWritten(), 2u);
    EXPECT_EQ(std::filesystem::file_size(path), 2 * kRecordSize);
    w.Append(records[2]); // room again: the log goes on whole
    w.Close();
    const LoadResult r = LoadLogFile(path);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.Records.size(), 3u);
    EXPECT_EQ(r.Records.record(2).Time, records[2].Time);
}
#endif

TEST(LogFileSync, QuietFileIsSyncedOneSecondAfterItsFirstUnsyncedRecord) {
    TempDir dir;
    platform::VirtualClock clock;
    LogWriter w([&] { return clock.now(); }, &clock);
    w.Create(dir / "s.vy2");
    w.Append(TMeasureRecord{});
    clock.advance(300);
    w.Append(TMeasureRecord{});
    clock.advance(699);
    EXPECT_TRUE(w.HasUnsyncedData());
    EXPECT_EQ(w.SyncCount(), 0u);
    clock.advance(1); // one second after the first record
    EXPECT_FALSE(w.HasUnsyncedData());
    EXPECT_EQ(w.SyncCount(), 1u);
    clock.advance(10000); // nothing new: no more syncs
    EXPECT_EQ(w.SyncCount(), 1u);
}

TEST(LogFileSync, SteadyAppendsSyncAtLeastOnceASecond) {
    // Replies every 250 ms for 10 s, with and without a timer: no record waits a second or more
    // unsynced, and there is no sync per record.
    for (bool withTimer : {false, true}) {
        TempDir dir;
        platform::VirtualClock clock;
        LogWriter w([&] { return clock.now(); }, withTimer ? &clock : nullptr);
        w.Create(dir / "s.vy2");
        std::int64_t oldestUnsynced = -1;
        std::uint64_t syncs = 0;
        for (int i = 0; i < 40; ++i) {
            w.Append(TMeasureRecord{});
            if (w.SyncCount() != syncs) {
                syncs = w.SyncCount();
                oldestUnsynced = -1;
            }
            if (w.HasUnsyncedData() && oldestUnsynced < 0) oldestUnsynced = clock.now();
            if (oldestUnsynced >= 0) {
                EXPECT_LT(clock.now() - oldestUnsynced, 1000) << withTimer;
            }
            clock.advance(250);
            if (w.SyncCount() != syncs) {
                syncs = w.SyncCount();
                oldestUnsynced = -1;
            }
        }
        // A sync costs a disk round trip: about one per second, never one per record.
        EXPECT_GE(w.SyncCount(), 7u) << withTimer;
        EXPECT_LE(w.SyncCount(), 10u) << withTimer;
    }
}

#ifndef _WIN32
// A folder removed while recording takes every write silently: the records go to a file that
// nobody can reach. The sync, at least once a second, is where the writer finds out: in the
// append that finds the data a second old, or in the timer tick of a quiet file.
TEST(LogFileSync, RemovedFileIsReportedAtTheNextSync) {
    for (bool byTimer : {false, true}) {
        SCOPED_TRACE(byTimer ? "timer tick" : "append");
        TempDir dir;
        std::filesystem::create_directory(dir / "logs");
        platform::VirtualClock clock;
        LogWriter w([&] { return clock.now(); }, byTimer ? &clock : nullptr);
        std::vector<std::string> reported;
        w.OnTimerSyncError = [&](const std::exception& e) { reported.push_back(e.what()); };
        w.Create(dir / "logs" / "run1.vy2");
        w.Append(TMeasureRecord{});
        std::filesystem::remove_all(dir / "logs");
        clock.advance(1000);
        if (!byTimer) {
            try {
                w.Append(TMeasureRecord{});
                FAIL() << "no exception";
            } catch (const LogIoError& e) {
                EXPECT_EQ(e.code(), FileRemovedError());
                reported.push_back(e.what());
            }
        }
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find("logs/run1.vy2"), std::string::npos) << reported[0];
        EXPECT_NE(reported[0].find("удалён"), std::string::npos) << reported[0];
        EXPECT_TRUE(w.IsOpen()); // closing is the owner's decision
    }
}
#endif

TEST(LogFileSync, CloseSyncsWhatIsPending) {
    TempDir dir;
    platform::VirtualClock clock;
    LogWriter w([&] { return clock.now(); }, &clock);
    w.Create(dir / "s.vy2");
    w.Append(TMeasureRecord{});
    w.Close();
    EXPECT_EQ(w.SyncCount(), 1u);
    EXPECT_FALSE(w.IsOpen());
    clock.advance(5000); // the timer does not touch a closed file
    EXPECT_EQ(w.SyncCount(), 1u);
}

TEST(LogLoad, EmptyFileEndsWithAnErrorAndNoRecords) {
    TempDir dir;
    const auto path = dir / "empty.vy2";
    WriteFileBytes(path, {});
    const LoadResult r = LoadLogFile(path);
    EXPECT_EQ(r.Status, LoadStatus::Empty);
    EXPECT_FALSE(r.usable());
    EXPECT_NE(r.Message.find(path.string()), std::string::npos) << r.Message;
}

TEST(LogLoad, PartialTailKeepsTheWholeRecordsBeforeIt) {
    TempDir dir;
    const auto records = SampleRecords();
    struct Row {
        std::size_t whole;
        std::size_t tail;
    } rows[] = {{2, 100}, {2, 879}, {0, 1}, {0, 500}};
    for (const auto& row : rows) {
        const auto path = dir / "tail.vy2";
        {
            LogWriter w;
            w.Create(path);
            for (std::size_t i = 0; i < row.whole; ++i) w.Append(records[i]);
        }
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << std::string(row.tail, '\x5A');
        }
        const LoadResult r = LoadLogFile(path);
        EXPECT_EQ(r.Status, LoadStatus::PartialTail);
        EXPECT_EQ(r.IgnoredBytes, row.tail);
        EXPECT_EQ(r.FileSize, row.whole * 880 + row.tail);
        ASSERT_EQ(r.Records.size(), row.whole);
        EXPECT_EQ(r.usable(), row.whole > 0);
        for (std::size_t i = 0; i < row.whole; ++i) EXPECT_EQ(r.Records.record(i), records[i]);
        EXPECT_NE(r.Message.find(std::to_string(row.tail)), std::string::npos) << r.Message;
        EXPECT_NE(r.Message.find(path.string()), std::string::npos) << r.Message;
    }
}

TEST(LogLoad, FilesThatCannotBeOpenedLoadNothing) {
    TempDir dir;
    struct Row {
        const char* name;
        std::filesystem::path path;
    } rows[] = {
        {"missing", dir / "nope.vy2"},
        {"directory", dir.path()},
    };
    for (const auto& row : rows) {
        const LoadResult r = LoadLogFile(row.path);
        EXPECT_EQ(r.Status, LoadStatus::OpenFailed) << row.name;
        EXPECT_EQ(r.Message, "Невозможно открыть файл") << row.name;
        EXPECT_TRUE(r.OsError) << row.name;
        EXPECT_TRUE(r.Records.empty()) << row.name;
    }
#ifndef _WIN32
    // A device without an end must not be read forever.
    if (std::filesystem::exists("/dev/zero")) {
        EXPECT_EQ(LoadLogFile("/dev/zero").Status, LoadStatus::OpenFailed);
    }
#endif
}

#ifndef _WIN32
// Opening a named pipe for reading waits until someone opens it for writing, which may be
// never. The load must refuse it at once. Run in a child process with an alarm, so that the
// fault shows as a failure instead of a test that never ends.
TEST(LogLoad, NamedPipeWithoutWriterIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir / "pipe.vy2";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10); // only ever reached when the open blocks
        const LoadResult r = LoadLogFile(fifo);
        ::_exit(r.Status == LoadStatus::OpenFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the load waited on the pipe until signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the pipe was not refused";
}
#endif

TEST(LogLoad, HugeDataLenIsReadAs606) {
    TempDir dir;
    const auto path = dir / "foreign.vy2";
    TMeasureRecord r = MakeRecord(kKindSpectrum, SpectrumReply(fixtures::Flat(4)));
    r.DataLen = 65535; // written by something else
    {
        LogWriter w;
        w.Create(path);
        w.Append(r);
    }
    const LoadResult res = LoadLogFile(path);
    ASSERT_TRUE(res.ok());
    // The only record is the last bytes of the buffer: 606 bytes of Data end exactly there.
    const auto data = res.Records[0].ValidData();
    EXPECT_EQ(data.size(), 606u);
    EXPECT_EQ(data.data() + data.size(), res.Records.bytes().data() + res.Records.bytes().size());
    EXPECT_EQ(res.Records.record(0).DataLen, 65535); // kept as stored
}

TEST(LogRecords, FromRecordsLaysThemOutBackToBack) {
    const auto records = SampleRecords();
    const LogRecords set = LogRecords::FromRecords(records);
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set.bytes().size(), 3 * 880u);
    EXPECT_EQ(set.raw(1).data(), set.bytes().data() + 880);
    EXPECT_EQ(set.record(2), records[2]);
    EXPECT_THROW(set[3], std::out_of_range);
    EXPECT_THROW(LogRecords()[0], std::out_of_range);
}

// The messages of the log files in the chosen language: the designed Russian ones by default,
// English ones, without a Russian word, once English is chosen. The path is named either way.
TEST(LogText, MessagesInTheChosenLanguage) {
    TempDir dir;
    const auto empty = dir / "empty.vy2", tail = dir / "tail.vy2", missing = dir / "none" / "x.vy2";
    WriteFileBytes(empty, {});
    WriteFileBytes(tail, std::vector<char>(100, 'Z'));
    auto cyrillic = [](const std::string& s) {
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i] == '\xD0' || s[i] == '\xD1') return true; // the lead bytes of U+0400..U+047F
        return false;
    };
    auto messages = [&] {
        std::vector<std::string> m{LoadLogFile(empty).Message, LoadLogFile(tail).Message,
                                   LoadLogFile(missing).Message};
        OnDemandLog onDemand;
        m.push_back(onDemand.Open(empty).Message);
        m.push_back(onDemand.Open(missing).Message);
        try {
            LogWriter w;
            w.Create(missing);
        } catch (const LogIoError& e) {
            m.push_back(e.what());
        }
        m.push_back(LogIoError(FileRemovedError(), logtext::WriteOp(), tail).what());
        return m;
    };
    struct Row {
        Language language;
        std::vector<std::string> parts; // in each message, in the order above
    } rows[] = {
        {Language::Russian,
         {"Ошибка чтения файла «" + empty.string() + "»: файл пуст", "последняя запись неполная, пропущено байт в конце: 100",
          "Невозможно открыть файл", "файл пуст", "Невозможно открыть файл", "Невозможно создать файл «" + missing.string() + "»",
          "файл удалён с диска"}},
        {Language::English,
         {"Cannot read the file \"" + empty.string() + "\": the file is empty",
          "the last record is partial; bytes skipped at the end: 100", "Cannot open the file", "the file is empty",
          "Cannot open the file", "Cannot create the file \"" + missing.string() + "\"", "the file was deleted"}},
    };
    for (const auto& row : rows) {
        SetLogTextLanguage(row.language);
        const auto m = messages();
        ASSERT_EQ(m.size(), row.parts.size());
        for (std::size_t i = 0; i < m.size(); ++i) {
            EXPECT_NE(m[i].find(row.parts[i]), std::string::npos) << m[i];
            if (row.language == Language::English) {
                EXPECT_FALSE(cyrillic(m[i])) << m[i];
            }
        }
    }
    SetLogTextLanguage(Language::Russian);
}
