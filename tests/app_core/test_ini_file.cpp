/*
 * Tests IniFile, the reader and writer of the settings file, and the typed settings table built on
 * it. Each test works in a fresh random folder under the system temporary path, made in SetUp and
 * removed in TearDown; put writes raw bytes and bytes reads them back, so the on-disk form is
 * checked exactly. Reads give the default for a missing file, key or non-integer value and look at
 * the file anew on every call. Writes create the file and its folders, keep lines they do not
 * touch byte for byte, store text as Windows-1251, and replace the file without breaking links or
 * permissions. The last tests bound how much of a large file is read or kept, and refuse FIFOs and
 * devices.
 */
#include "app/core/IniFile.h"
#include "app/core/Settings.h"
#include "tests/logfiles/FifoProbe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using spectr::IniFile;

class IniFileTest : public ::testing::Test {
protected:
    // Each test gets its own folder; path_ inside it does not exist until a test writes it.
    void SetUp() override
    {
        std::random_device rd;
        // Two random numbers in the folder name keep tests run in parallel from sharing a folder.
        dir_ = fs::temp_directory_path() / ("spectr-ini-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        path_ = dir_ / "spectr.ini";
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    void put(const std::string& bytes, const fs::path& p) const
    {
        // Binary mode writes the bytes exactly as given, so CR LF pairs and Windows-1251 bytes
        // reach the file unchanged.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void put(const std::string& bytes) const { put(bytes, path_); }

    static std::string bytesOf(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file in binary mode; a missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string bytes() const { return bytesOf(path_); }

    fs::path dir_;
    fs::path path_;
};

TEST_F(IniFileTest, MissingFileGivesEveryDefaultAndFirstWriteCreatesIt)
{
    // No file exists yet, so every read below gives the default it is passed.
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("Main", "Mode", "Мониторинг"), "Мониторинг");
    EXPECT_EQ(ini.readInteger("COM", "BaudRate", 9600), 9600);
    EXPECT_TRUE(ini.readBool("Main", "ControlsVisible", true));
    EXPECT_FALSE(ini.readBool("COM", "Enabled", false));
    // Reading never creates the file; only the write below does.
    EXPECT_FALSE(fs::exists(path_));

    ini.writeInteger("Main", "f_width", 472);
    // The first write makes the section header and the key line, each ended with CR LF.
    EXPECT_EQ(bytes(), "[Main]\r\nf_width=472\r\n");
}

// The rows of the settings file's edge cases: what a stored value reads as.
TEST_F(IniFileTest, StoredValuesReadByTheIntegerTextRule)
{
    struct Case {
        const char* stored;
        std::int32_t defaultValue;
        std::int32_t expectedInteger;
    };
    // Worked rows: "0x1F4" is hex for 500; "500px" and "" are not integer text and give the
    // default; leading blanks are allowed; "$FFFFFFFF" is taken as the 32 bits, so -1; 2147483648
    // is past the int32 range and gives the default.
    const Case cases[] = {
        {"0x1F4", 472, 500},
        {"500px", 472, 472},
        {"  613", 472, 613},
        {"$FFFFFFFF", 472, -1},
        {"", 472, 472},
        {"2147483648", 472, 472},
    };
    for (const Case& c : cases) {
        // Each row rewrites the whole file, and a fresh IniFile reads it.
        put(std::string("[Main]\r\nf_width=") + c.stored + "\r\n");
        EXPECT_EQ(IniFile(path_).readInteger("Main", "f_width", c.defaultValue), c.expectedInteger)
            << "stored: [" << c.stored << "]";
    }
}

TEST_F(IniFileTest, BooleansAreIntegers)
{
    struct Case {
        const char* stored;
        bool defaultValue;
        bool expected;
    };
    // A stored boolean is read as an integer: any nonzero value, 7 or -1 included, is true, and 0
    // is false; "x0" is hex zero, so false whatever the default; only text that is not an integer,
    // such as "yes", falls back to the default.
    const Case cases[] = {
        {"yes", true, true},   // not integer text: the default
        {"yes", false, false},
        {"0", true, false},
        {"7", false, true},
        {"1", false, true},
        {"-1", false, true},
        {"x0", true, false},
    };
    for (const Case& c : cases) {
        put(std::string("[Main]\r\nControlsVisible=") + c.stored + "\r\n");
        EXPECT_EQ(IniFile(path_).readBool("Main", "ControlsVisible", c.defaultValue), c.expected)
            << "stored: [" << c.stored << "] default " << c.defaultValue;
    }
}

TEST_F(IniFileTest, SectionsAndKeysMatchWithoutRegardToCase)
{
    // Ж/ж are 0xC6/0xE6 in Windows-1251.
    put("[mAIN]\r\nF_WIDTH=500\r\n[\xC6\xF3\xF0\xED\xE0\xEB]\r\n\xE8\xEC\xFF=3\r\n");
    IniFile ini(path_);
    // Sections and keys match without regard to case, for Cyrillic letters in Windows-1251 as well
    // as for ASCII.
    EXPECT_EQ(ini.readInteger("Main", "f_width", 0), 500);
    EXPECT_EQ(ini.readInteger("ЖУРНАЛ", "ИМЯ", 0), 3);

    // A write found by a case-blind match changes only the value and keeps the spelling of the
    // stored section and key.
    ini.writeInteger("MAIN", "f_Width", 640);
    EXPECT_EQ(bytes(), "[mAIN]\r\nF_WIDTH=640\r\n[\xC6\xF3\xF0\xED\xE0\xEB]\r\n\xE8\xEC\xFF=3\r\n");
}

TEST_F(IniFileTest, TextIsWindows1251OnDisk)
{
    IniFile ini(path_);
    // The text is converted to Windows-1251 before it is written, one byte per letter.
    ini.writeString("Main", "Mode", "Просмотр");
    // П р о с м о т р = CF F0 EE F1 EC EE F2 F0
    EXPECT_EQ(bytes(), "[Main]\r\nMode=\xCF\xF0\xEE\xF1\xEC\xEE\xF2\xF0\r\n");

    // The file is replaced after ini was made; the read sees the new bytes and converts them back
    // to UTF-8.
    put("[Main]\r\nMode=\xCC\xEE\xED\xE8\xF2\xEE\xF0\xE8\xED\xE3\r\n");
    EXPECT_EQ(ini.readString("Main", "Mode", "x"), "Мониторинг");
}

TEST_F(IniFileTest, TextIsTakenWholeUpTo2047Characters)
{
    // The value is everything after '=' up to the line end: ';', '#' and inner blanks are kept,
    // not taken as comments.
    put("[Main]\r\nMode=a;b = c # d\r\nEmpty=\r\nLong=" + std::string(3000, 'q') + "\r\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("Main", "Mode", "x"), "a;b = c # d");
    // An empty value reads as empty text, not as the default.
    EXPECT_EQ(ini.readString("Main", "Empty", "x"), "");
    // A 3000-character value is cut to its first 2047 characters.
    EXPECT_EQ(ini.readString("Main", "Long", "x"), std::string(2047, 'q'));
}

TEST_F(IniFileTest, ModeNameKeepsTheFirst255Characters)
{
    put("[Main]\r\nMode=" + std::string(300, '\xC6') + "\r\n"); // 300 × Ж
    std::string expected;
    for (int i = 0; i < 255; ++i) expected += "Ж";
    // ReadModeName keeps the first 255 characters after conversion, each Ж being two UTF-8 bytes,
    // so the result is 510 bytes.
    EXPECT_EQ(spectr::ReadModeName(IniFile(path_)), expected);
    // Without a file, ReadModeName gives its own default mode name.
    EXPECT_EQ(spectr::ReadModeName(IniFile(dir_ / "none.ini")), "Мониторинг");
}

// A key of the settings table: its default when missing or not a number, a stored value outside
// its bounds brought to the nearest one, and what is written read back through the same entry.
TEST_F(IniFileTest, SettingsTableKeysGiveDefaultsAndBounds)
{
    using namespace spectr::settings;
    struct Case {
        const char* stored; // the [Analysis] section's PeakCount line, or none
        std::int32_t peakCount;
    };
    // Worked rows: PeakCount reads 3 when missing or not a number; 9 is brought down to the upper
    // bound 5, and 0 or -7 up to the lower bound 1.
    const Case cases[] = {{nullptr, 3}, {"PeakCount=4", 4}, {"PeakCount=9", 5}, {"PeakCount=0", 1},
                          {"PeakCount=-7", 1}, {"PeakCount=abc", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        // With no stored line, the section header stands alone, so the key is missing, not the
        // section.
        put(std::string("[Analysis]\r\n") + (c.stored ? c.stored : "") + "\r\n");
        EXPECT_EQ(spectr::Read(IniFile(path_), kAnalysisPeakCount), c.peakCount);
    }
    IniFile ini(dir_ / "table.ini");
    // table.ini does not exist yet, so every Read here gives its entry's default.
    EXPECT_EQ(spectr::Read(ini, kFullWidth, 500), 500); // a fallback of the moment
    EXPECT_EQ(spectr::Read(ini, kPort), 1);
    EXPECT_TRUE(spectr::Read(ini, kOverviewLogScale));
    spectr::Write(ini, kPort, 7);
    spectr::Write(ini, kOverviewLogScale, false);
    spectr::Write(ini, kLanguage, "en");
    // The port entry is stored under key COM in section COM, as this plain readInteger shows.
    EXPECT_EQ(ini.readInteger("COM", "COM", 0), 7);
    // Read and Write go through the same entry, so what is written reads back for integers,
    // booleans and text alike.
    EXPECT_EQ(spectr::Read(ini, kPort), 7);
    EXPECT_FALSE(spectr::Read(ini, kOverviewLogScale));
    EXPECT_EQ(spectr::Read(ini, kLanguage), "en");
}

TEST_F(IniFileTest, LinesTheWriteDoesNotTouchStayByteForByte)
{
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // A comment and a stray line before the first section are kept as they are in every case.
    const std::string head = "; top comment\r\nstray line\r\n";
    // The written line is rebuilt as key=value with its old line ending, losing its spacing; a new
    // key goes after the section's last non-blank line; a new section takes the file's own line
    // ending; only the first of duplicate keys changes; each CR and each LF inside a value becomes
    // a space, so "a\r\n[COM]\nb" becomes "a  [COM] b".
    const Case cases[] = {
        {"replace in place, odd spacing elsewhere kept", head +
             "[Main]\r\n  Mode = \xCF\r\n\tf_width\t=  1 \r\n; x=1\r\n\r\n[COM]\r\nCOM=2\n",
         "Main", "f_width", "600",
         head + "[Main]\r\n  Mode = \xCF\r\nf_width=600\r\n; x=1\r\n\r\n[COM]\r\nCOM=2\n"},
        {"new key after the section's last non-blank line", "[Main]\r\na=1\r\n\r\n[COM]\r\nx=2\r\n",
         "Main", "b", "3", "[Main]\r\na=1\r\nb=3\r\n\r\n[COM]\r\nx=2\r\n"},
        {"new section appended with the file's own line ending", "[Main]\na=1\n",
         "COM", "COM", "1", "[Main]\na=1\n[COM]\nCOM=1\n"},
        {"last line without an ending", "[Main]\na=1", "Main", "b", "2", "[Main]\na=1\nb=2\n"},
        {"first of duplicate keys", "[Main]\r\na=1\r\na=2\r\n", "Main", "a", "9",
         "[Main]\r\na=9\r\na=2\r\n"},
        {"key of another section untouched", "[COM]\r\nMode=1\r\n[Main]\r\n", "Main", "Mode", "2",
         "[COM]\r\nMode=1\r\n[Main]\r\nMode=2\r\n"},
        {"line breaks in a value cannot start new lines", "", "Main", "Mode", "a\r\n[COM]\nb",
         "[Main]\r\nMode=a  [COM] b\r\n"},
    };
    for (const Case& c : cases) {
        put(c.before);
        // A fresh IniFile per case writes one key into the content put just before.
        IniFile(path_).writeString(c.section, c.key, c.value);
        EXPECT_EQ(bytes(), c.after) << c.name;
    }
}

TEST_F(IniFileTest, WritesTheTypesAsTextAndReadsThemBack)
{
    IniFile ini(path_);
    ini.writeString("Main", "Mode", "Просмотр");
    // -2147483647 - 1 is the smallest int32, written in decimal with its sign.
    ini.writeInteger("Main", "f_width", -2147483647 - 1);
    ini.writeBool("Main", "ControlsVisible", false);
    ini.writeBool("COM", "Enabled", true);
    // Booleans are written as 0 and 1, and the COM section is appended after Main.
    EXPECT_EQ(bytes(), "[Main]\r\nMode=\xCF\xF0\xEE\xF1\xEC\xEE\xF2\xF0\r\nf_width=-2147483648\r\n"
                       "ControlsVisible=0\r\n[COM]\r\nEnabled=1\r\n");
    EXPECT_EQ(ini.readInteger("Main", "f_width", 0), -2147483647 - 1);
    EXPECT_FALSE(ini.readBool("Main", "ControlsVisible", true));
}

TEST_F(IniFileTest, NothingIsCachedBetweenCalls)
{
    IniFile ini(path_);
    // The file is then replaced behind ini; the read and the write after it both see the new
    // content.
    ini.writeInteger("COM", "COM", 1);
    put("[COM]\r\nCOM=5\r\n");
    EXPECT_EQ(ini.readInteger("COM", "COM", 0), 5);
    ini.writeInteger("COM", "BaudRate", 19200);
    // The write keeps COM=5 from the replaced file, so it did not write back an earlier copy.
    EXPECT_EQ(bytes(), "[COM]\r\nCOM=5\r\nBaudRate=19200\r\n");
}

TEST_F(IniFileTest, UnwritableLocationRaisesUnableToWrite)
{
    // A plain file stands where the folder should be, so neither the folder nor the settings file
    // can be made.
    put("not a directory", dir_ / "file");
    const fs::path inside = dir_ / "file" / "spectr.ini";
    IniFile ini(inside);
    try {
        ini.writeInteger("Main", "f_width", 1);
        FAIL() << "no exception";
    } catch (const spectr::EIniFileException& e) {
        // The exception message names the full path that could not be written.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + inside.string());
    }
    // After the failed write, reads still give defaults.
    EXPECT_EQ(ini.readInteger("Main", "f_width", 7), 7);
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNotOverwritten)
{
    // A directory where the file should be: reads give defaults, a write must fail rather
    // than replace it with a file holding only the one new value.
    fs::create_directory(path_);
    // path_ is now a folder holding a file, standing where the settings file should be.
    put("keep", path_ / "inner");
    IniFile ini(path_);
    EXPECT_EQ(ini.readInteger("Main", "f_width", 3), 3);
    // The write must fail, not replace the folder with a file holding only the new value.
    EXPECT_THROW(ini.writeInteger("Main", "f_width", 1), spectr::EIniFileException);
    EXPECT_EQ(bytesOf(path_ / "inner"), "keep");
    // Only the folder at path_ remains in dir_, so the failed write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
}

TEST_F(IniFileTest, ReplacingKeepsPermissionsLinksAndLeavesNoTemporary)
{
    put("[Main]\r\na=1\r\n", dir_ / "real.ini");
    // The real file gets mode 0640, and path_ becomes a relative symbolic link to it.
    fs::permissions(dir_ / "real.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.ini", path_);

    // Writing through the link must update its target, not replace the link with a new file.
    IniFile(path_).writeInteger("Main", "a", 2);

    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(bytesOf(dir_ / "real.ini"), "[Main]\r\na=2\r\n");
    EXPECT_EQ(fs::status(dir_ / "real.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // dir_ holds only the target and the link, so no temporary was left after the replace.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

#ifndef _WIN32
// A settings file the user may write, in a folder the user may not (as an administrator may set
// up an install): no temporary file can be made beside it, so the file is rewritten in place.
// Root may write any folder, so then the write runs in a child as an ordinary user.
TEST_F(IniFileTest, FileInAFolderThatCannotBeWrittenIsRewrittenInPlace)
{
    // The old content is longer than the new, so an in-place rewrite must also shorten the file.
    put("[Main]\r\nMode=x\r\nf_width=123456789\r\n");
    // As root the folder's permissions would not stop the write, so the file is given to uid 65534
    // and the child later switches to that user.
    const bool asRoot = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (asRoot) {
        ASSERT_EQ(::chown(path_.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    // The file is writable by all while its folder allows only reading and listing, so no new file
    // can be made beside it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    // fork keeps the user switch in the child; the child ends with _exit, so it never runs the
    // test framework's teardown.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 3 marks a failed switch to the ordinary user, 1 a write that threw, 0 success.
        if (asRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
        try {
            IniFile(path_).writeInteger("Main", "f_width", 500);
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir_.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed";
    // Shorter than before: the rest of the old content is cut off.
    EXPECT_EQ(bytesOf(path_), "[Main]\r\nMode=x\r\nf_width=500\r\n");
    // Only the settings file is in the folder: the write made no temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}
#endif

TEST_F(IniFileTest, MissingDirectoryIsCreatedOnFirstWrite)
{
    const fs::path nested = dir_ / "config" / "spectr" / "spectr.ini";
    // The write creates each missing folder on the path, then the file.
    IniFile(nested).writeBool("COM", "Enabled", false);
    EXPECT_EQ(bytesOf(nested), "[COM]\r\nEnabled=0\r\n");
}

TEST_F(IniFileTest, NamesThatCannotBeStoredAreRejected)
{
    IniFile ini(path_);
    // A '=' in a key, a ']' in a section name, an empty key and a line break in a key are each
    // rejected with invalid_argument.
    EXPECT_THROW(ini.writeInteger("Main", "a=b", 1), std::invalid_argument);
    EXPECT_THROW(ini.writeInteger("Ma]in", "a", 1), std::invalid_argument);
    EXPECT_THROW(ini.writeInteger("Main", "", 1), std::invalid_argument);
    EXPECT_THROW(ini.writeInteger("Main", "a\nb", 1), std::invalid_argument);
    // The rejections happen before anything reaches the disk, so no file is created.
    EXPECT_FALSE(fs::exists(path_));
}

} // namespace

TEST_F(IniFileTest, ReadingIsBoundedAndIgnoresWhatLiesPast)
{
    // A damaged or hostile file must not cost its size in memory and time on every read:
    // each line counts with its first 4096 bytes, and reading stops after 1000 lines or 16 MiB.
    std::string comments;
    for (int i = 0; i < 998; ++i) comments += ";c\r\n";
    struct Row {
        const char* name;
        std::string content;
        std::int32_t width, height; // f_width, f_height as read (defaults 1 and 2)
    } rows[] = {
        {"lines 999 and 1000 are read, 1001 is not",
         comments + "[Main]\r\nf_width=500\r\nf_height=400\r\n", 500, 2},
        {"a line's bytes past 4096 are ignored, the next line is read",
         "[Main]\n" + std::string(5000, ' ') + "f_width=9\nf_height=8\n", 1, 8},
        {"a 10 MB line is skipped", std::string(10u << 20, 'x') + "\n[Main]\nf_width=7\n", 7, 2},
        {"nothing past the first 16 MiB", std::string(17u << 20, 'x') + "\n[Main]\nf_width=7\n", 1,
         2},
        {"a cut CR LF line keeps its ending",
         "[Main]\r\nf_width=3" + std::string(5000, ' ') + "\r\nf_height=4\r\n", 3, 4},
    };
    // One IniFile serves every row, since each read opens the file anew.
    IniFile ini(path_);
    for (const auto& row : rows) {
        put(row.content);
        EXPECT_EQ(ini.readInteger("Main", "f_width", 1), row.width) << row.name;
        EXPECT_EQ(ini.readInteger("Main", "f_height", 2), row.height) << row.name;
    }
}

TEST_F(IniFileTest, AWriteToAFileBeyondTheBoundsKeepsItWithinThemAndReadsBack)
{
    std::string sections;
    // 200 000 section headers, one per line, lie far past the 1000-line bound.
    for (int i = 0; i < 200000; ++i) sections += "[s" + std::to_string(i) + "]\r\n";
    struct Row {
        const char* name;
        std::string content;
    } rows[] = {
        {"200 000 sections", sections},
        {"the key's section past the bound", sections + "[COM]\r\nCOM=9\r\n"},
        {"a 10 MB line", "[COM]\r\n" + std::string(10u << 20, 'y') + "\r\nBaudRate=1200\r\n"},
    };
    IniFile ini(path_);
    for (const auto& row : rows) {
        put(row.content);
        // Both keys are written into each row's content; COM may lie past the bound, and Main is
        // missing.
        ini.writeInteger("COM", "COM", 5);
        ini.writeInteger("Main", "f_width", 600);
        // Both written values read back even when the COM section lay past the bound before the
        // write.
        EXPECT_EQ(ini.readInteger("COM", "COM", 0), 5) << row.name;
        EXPECT_EQ(ini.readInteger("Main", "f_width", 0), 600) << row.name;
        const std::string after = bytes();
        // The written file stays within 1000 lines of at most 4096 bytes plus CR LF each, hence
        // 4098 per line.
        EXPECT_LE(std::count(after.begin(), after.end(), '\n'), 1000) << row.name;
        EXPECT_LE(after.size(), 1000u * 4098u) << row.name;
    }
    // Within the bounds, lines the write does not touch stay as they were.
    EXPECT_EQ(ini.readInteger("COM", "BaudRate", 0), 1200);
    // The last row's 10 MB line is kept as its first 4096 bytes followed by its CR, and BaudRate
    // after it still reads 1200.
    EXPECT_EQ(bytes().substr(0, 8 + 4096), "[COM]\r\n" + std::string(4096, 'y') + "\r");
}

TEST_F(IniFileTest, AFifoInPlaceOfTheFileIsNotOpened)
{
    // Opening a FIFO for reading waits for a writer: the defaults apply instead.
    ASSERT_TRUE(spectr::testing::MakeFifo(path_));
    IniFile ini(path_);
    std::int32_t width = 0;
    // The helper reports whether the callback opened the FIFO for reading; the read must not,
    // since it would wait for a writer.
    EXPECT_FALSE(spectr::testing::OpensFifoForReading(
        path_, [&] { width = ini.readInteger("Main", "f_width", 472); }));
    // With the FIFO not opened, the read gives its default 472.
    EXPECT_EQ(width, 472);
}

TEST_F(IniFileTest, WritingIntoAFifoOrADeviceIsRefusedWithTheReason)
{
    ASSERT_TRUE(spectr::testing::MakeFifo(path_));
    const std::pair<std::filesystem::path, const char*> targets[] = {
        {path_, "not a regular file (a FIFO)"}, {"/dev/null", "not a regular file (a device)"}};
    for (const auto& [target, reason] : targets) {
        IniFile ini(target);
        std::string what;
        // BytesWrittenToFifo counts what reaches path_'s FIFO while the callback runs; nothing may
        // reach it, including from the write aimed at the device.
        EXPECT_EQ(spectr::testing::BytesWrittenToFifo(path_, [&] {
                      try {
                          ini.writeInteger("Main", "f_width", 500);
                      } catch (const spectr::EIniFileException& e) {
                          what = e.what();
                      }
                  }),
                  0u);
        // The message names the target and why it was refused: a FIFO or a device.
        EXPECT_EQ(what, "Unable to write to " + target.string() + ": " + reason);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(path_)); // not replaced by a file either
}
