// The file seam on this system: what the log files rely on (reads at an offset that stop at
// the end, writes that land at the end, sizes, kinds) and its failures. Built into the Windows
// suite as well, so both implementations answer the same cases.
#include "platform/File.h"

#include "tests/logfiles/TempDir.h"

#ifndef _WIN32
#include "tests/logfiles/FifoProbe.h"
#include "tests/logfiles/FileSizeLimit.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using platform::File;
using platform::FileKind;
using spectr::testing::TempDir;

namespace {

std::string Contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Put(File& f, const std::string& s) { ASSERT_FALSE(f.Write(s.data(), s.size())); }

class FileTest : public ::testing::Test {
protected:
    std::filesystem::path Written(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TempDir dir_;
};

} // namespace

TEST_F(FileTest, CreateEmptiesAnExistingFileAndWritesLandAtTheEnd) {
    const auto path = Written("a.bin", "old contents, longer than the new");
    File f;
    ASSERT_FALSE(f.CreateForAppending(path));
    Put(f, "abc");
    Put(f, "defg");
    ASSERT_FALSE(f.SyncData());
    std::error_code ec;
    EXPECT_EQ(f.Size(ec), 7u);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(f.Close());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Close()); // nothing left to close
    EXPECT_EQ(Contents(path), "abcdefg");
}

TEST_F(FileTest, ReadAtStopsAtTheEndOfTheFile) {
    File f;
    ASSERT_FALSE(f.OpenForReading(Written("r.bin", "0123456789")));
    std::error_code ec;
    EXPECT_EQ(f.Kind(ec), FileKind::Regular);
    EXPECT_EQ(f.Size(ec), 10u);
    ASSERT_FALSE(ec);

    struct Case {
        std::uint64_t offset;
        std::size_t n;
        std::string got;
    };
    const Case cases[] = {
        {0, 10, "0123456789"}, {3, 4, "3456"}, {8, 5, "89"}, // straddles the end: short
        {10, 4, ""},           {1000, 4, ""},                // at and past the end: nothing
        {2, 0, ""},
    };
    for (const Case& c : cases) {
        char buf[16] = {};
        const std::size_t n = f.ReadAt(buf, c.n, c.offset, ec);
        EXPECT_FALSE(ec) << c.offset;
        EXPECT_EQ(std::string(buf, n), c.got) << c.offset << "+" << c.n;
    }
}

TEST(File, OpenFailuresLeaveItClosedWithTheOsReason) {
    TempDir dir;
    File f;
    EXPECT_TRUE(f.OpenForReading(dir / "missing.bin"));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(f.CreateForAppending(dir / "no-such-folder" / "x.bin"));
    EXPECT_FALSE(f.IsOpen());
#ifndef _WIN32
    EXPECT_EQ(f.OpenForReading(dir / "missing.bin"), std::errc::no_such_file_or_directory);
#endif
}

TEST(File, MovingHandsTheOpenFileOver) {
    TempDir dir;
    const auto path = dir / "m.bin";
    File a;
    ASSERT_FALSE(a.CreateForAppending(path));
    File b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());
    Put(b, "xy");
    File c;
    c = std::move(b);
    Put(c, "z");
    EXPECT_FALSE(c.Close());
    EXPECT_EQ(Contents(path), "xyz");
}

#ifndef _WIN32
TEST(File, KindTellsDirectoriesAndFifosApartWithoutWaiting) {
    TempDir dir;
    File f;
    std::error_code ec;
    ASSERT_FALSE(f.OpenForReading(dir.path()));
    EXPECT_EQ(f.Kind(ec), FileKind::Directory);

    const auto fifo = dir / "fifo";
    ASSERT_TRUE(spectr::testing::MakeFifo(fifo));
    std::error_code openError;
    // A blocking open would wait here for a writer; the probe would have to free it.
    EXPECT_FALSE(spectr::testing::OpensFifoForReading(fifo, [&] { openError = f.OpenForReading(fifo); }));
    ASSERT_FALSE(openError);
    EXPECT_EQ(f.Kind(ec), FileKind::Other);
    EXPECT_FALSE(ec);
}

// Writing never waits and never goes anywhere but into a regular file: a FIFO (with a reader
// or without), a device, a socket or a directory is refused with the reason, and nothing is
// written into it. Both ways of writing: appending (logs) and a whole file (pictures).
TEST(File, WritersRefuseWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_TRUE(spectr::testing::MakeFifo(fifo));
    const auto socket = dir / "socket";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    std::filesystem::create_symlink("/dev/null", dir / "null-link");
    struct Row {
        std::filesystem::path path;
        std::error_code reason;
        const char* message;
    } rows[] = {
        {fifo, platform::SpecialFile::Fifo, "not a regular file (a FIFO)"},
        {"/dev/null", platform::SpecialFile::CharacterDevice, "not a regular file (a character device)"},
        {"/dev/full", platform::SpecialFile::CharacterDevice, "not a regular file (a character device)"},
        {dir / "null-link", platform::SpecialFile::CharacterDevice, "not a regular file (a character device)"},
        {socket, platform::SpecialFile::Socket, "not a regular file (a socket)"},
        {dir.path(), std::make_error_code(std::errc::is_a_directory), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        EXPECT_EQ(platform::NotWritableAsFile(row.path), row.reason);
        std::error_code append, whole;
        const std::string text = "must not arrive";
        // Without a reader, a blind open waits for one; with a reader, it writes.
        const std::size_t written = row.path == fifo ? spectr::testing::BytesWrittenToFifo(fifo, [&] {
            File f;
            append = f.CreateForAppending(row.path);
            EXPECT_FALSE(f.IsOpen());
            whole = platform::WriteWholeFile(row.path, text.data(), text.size());
        }) : 0;
        if (row.path != fifo) {
            File f;
            append = f.CreateForAppending(row.path);
            EXPECT_FALSE(f.IsOpen());
            whole = platform::WriteWholeFile(row.path, text.data(), text.size());
        }
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(append, row.reason);
        EXPECT_EQ(whole, row.reason);
        if (row.message) {
            EXPECT_EQ(append.message(), row.message);
        }
        EXPECT_FALSE(std::filesystem::is_regular_file(row.path)); // left as it was
    }
    // Without a reader, a FIFO is refused at once as well.
    File f;
    EXPECT_EQ(f.CreateForAppending(fifo), platform::SpecialFile::Fifo);
    // Nor is it taken for a file that exists when a new one is asked for.
    EXPECT_EQ(f.CreateForAppending(fifo, platform::IfExists::Fail), platform::SpecialFile::Fifo);
    EXPECT_EQ(f.CreateForAppending("/dev/null", platform::IfExists::Fail), platform::SpecialFile::CharacterDevice);
    EXPECT_EQ(f.CreateForAppending(dir.path(), platform::IfExists::Fail), std::errc::is_a_directory);
}

TEST(File, WholeFileThatCannotBeWrittenLeavesNothingBehind) {
    TempDir dir;
    const auto path = dir / "picture.png";
    const std::string big(4096, 'x');
    {
        std::ofstream(path) << "yesterday's picture";
        spectr::testing::FileSizeLimit full(1000);
        ASSERT_TRUE(full.ok());
        EXPECT_EQ(platform::WriteWholeFile(path, big.data(), big.size()), std::errc::file_too_large);
    }
    EXPECT_FALSE(std::filesystem::exists(path)); // neither empty nor cut
    EXPECT_FALSE(platform::WriteWholeFile(path, big.data(), big.size()));
    EXPECT_EQ(Contents(path), big);
}

TEST(File, TruncateToCutsTheFileBack) {
    TempDir dir;
    const auto path = dir / "t.bin";
    File f;
    ASSERT_FALSE(f.CreateForAppending(path));
    Put(f, "0123456789");
    EXPECT_FALSE(f.TruncateTo(4));
    Put(f, "ab"); // appends go on at the new end
    EXPECT_FALSE(f.Close());
    EXPECT_EQ(Contents(path), "0123ab");
}

TEST(File, StillLinkedTurnsFalseOnceTheFileIsRemoved) {
    TempDir dir;
    const auto path = dir / "gone.bin";
    File f;
    ASSERT_FALSE(f.CreateForAppending(path));
    EXPECT_TRUE(f.StillLinked());
    std::filesystem::remove(path);
    EXPECT_FALSE(f.StillLinked());
    Put(f, "still takes writes"); // silently: hence the check
}
#endif

TEST(LargeBuffer, EverySizeIsWholeAndWritable) {
    EXPECT_EQ(platform::AllocateLargeBuffer(0), nullptr);
    // Below and above the size that takes huge pages where there are any.
    for (const std::size_t bytes : {std::size_t{2}, std::size_t{880}, std::size_t{8} << 20,
                                    (std::size_t{9} << 20) + 880}) {
        platform::LargeBuffer b = platform::AllocateLargeBuffer(bytes);
        ASSERT_NE(b, nullptr) << bytes;
        b[0] = 1;
        b[bytes - 1] = 2;
        EXPECT_EQ(b[0] + b[bytes - 1], 3) << bytes;
    }
}
