/*
 * Tests for the log reader, run against files built with Append. The files contain numbered
 * records whose times equal their indexes, sometimes followed by a partial trailing piece. One
 * test makes a pass with Next across several buffer refills. Others cover a file that grows during
 * the pass and an empty file from LogWriter. On POSIX a last test checks that FIFOs, devices,
 * directories and missing paths are refused with the reason as message.
 */
#include "logfiles/LogStream.h"
#include "logfiles/LogWriter.h"
#include "tests/logfiles/NumberedRecords.h"
#include "tests/logfiles/TempDir.h"
#include "tests/record/RecordFixtures.h"

#ifndef _WIN32
#include "tests/logfiles/FifoProbe.h"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace spectr;
using fixtures::MakeRecord;
using fixtures::ParamReply;
using spectr::testing::Append;
using spectr::testing::Numbered;
using spectr::testing::TempDir;

namespace {

} // namespace

TEST(LogStream, ReadsEveryRecordOnceAcrossBuffersAndTellsTheTail) {
    TempDir dir;
    const auto path = dir / "a.vy2";
    // With one record past three full buffers, the pass refills its buffer three times and ends on
    // a buffer that holds a single record.
    const std::size_t count = 3 * LogStream::kBufferRecords + 1;
    // The 500 trailing bytes are the partial record that TailBytes and BytesRead are checked
    // against below.
    Append(path, 0, count, std::string(500, 'x'));

    LogStream log;
    ASSERT_TRUE(log.Open(path)) << log.message();
    EXPECT_EQ(log.RecordsAtOpen(), count);
    std::size_t seen = 0;
    while (const auto v = log.Next()) {
        // Times equal indexes, so this checks order and that no record is skipped or read twice.
        ASSERT_EQ(v->Time(), static_cast<double>(seen));
        ++seen;
        if (seen == 700) { // a jump elsewhere leaves the pass where it was
            const auto far = log.ReadAt(5);
            ASSERT_TRUE(far);
            EXPECT_EQ(far->Time(), 5.0);
        }
    }
    EXPECT_EQ(seen, count);
    EXPECT_TRUE(log.AtEnd());
    EXPECT_FALSE(log.error());
    EXPECT_EQ(log.TailBytes(), 500u);
    // The byte count covers every whole record plus the 500-byte partial tail.
    EXPECT_EQ(log.BytesRead(), count * kRecordSize + 500);
    // Index count would start inside the 500-byte tail, so no record is there, and this is not an
    // error.
    EXPECT_FALSE(log.ReadAt(count)); // only the partial piece is there
    EXPECT_FALSE(log.error());
}

TEST(LogStream, AFileThatGrowsIsReadAsFarAsItReaches) {
    // A recording in progress: records appended during the pass are read too.
    TempDir dir;
    const auto path = dir / "a.vy2";
    Append(path, 0, 3);
    LogStream log;
    ASSERT_TRUE(log.Open(path));
    ASSERT_TRUE(log.Next());
    // This adds records 3 and 4 after the first Next, so the running pass must see five in all.
    Append(path, 3, 5);
    std::size_t seen = 1;
    while (log.Next()) ++seen;
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(log.TailBytes(), 0u);
}

TEST(LogStream, EmptyFileHasNoRecordsAndIsNoError) {
    TempDir dir;
    { LogWriter w; w.Create(dir / "e.vy2"); }
    LogStream log;
    ASSERT_TRUE(log.Open(dir / "e.vy2"));
    EXPECT_FALSE(log.Next());
    EXPECT_TRUE(log.AtEnd());
    EXPECT_FALSE(log.error());
    // With nothing read, the next index stays at zero.
    EXPECT_EQ(log.NextIndex(), 0u);
}

// FIFOs, /dev/zero and the OS's own reasons in English: POSIX systems.
#ifndef _WIN32
TEST(LogStream, OnlyRegularFilesAreOpenedAndAFifoIsNotEvenTried) {
    TempDir dir;
    const auto fifo = dir / "pipe.vy2";
    ASSERT_TRUE(spectr::testing::MakeFifo(fifo));
    LogStream log;
    bool opened = true;
    // The probe must see no open of the FIFO for reading while Open runs.
    EXPECT_FALSE(spectr::testing::OpensFifoForReading(fifo, [&] { opened = log.Open(fifo); }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(log.message(), "not a regular file (a FIFO)");

    const std::pair<std::filesystem::path, std::string> rows[] = {
        {"/dev/zero", "not a regular file (a character device)"},
        {dir.path(), "not a regular file (a directory)"},
        {dir / "missing.vy2", std::make_error_code(std::errc::no_such_file_or_directory).message()},
    };
    // The same object is reused, so each failed Open must replace the previous message and leave
    // Next empty.
    for (const auto& [path, message] : rows) {
        EXPECT_FALSE(log.Open(path)) << path;
        EXPECT_EQ(log.message(), message);
        EXPECT_FALSE(log.Next());
    }
}
#endif
