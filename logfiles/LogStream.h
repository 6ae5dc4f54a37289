#pragma once
// Reading a .vy2 log file record by record through one fixed buffer: constant memory whatever
// the file's size, for tools that pass over a file once, and records read at their offset on
// demand for those that jump about.
//
// The path is looked at before it is opened: a FIFO, a device, a socket or a directory is
// refused without being opened (opening a FIFO for reading waits for a writer, reading a
// device may never end). A file that grows while it is read (a recording in progress) is read
// as far as it reaches.

#include "platform/File.h"
#include "record/MeasureRecord.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace spectr {

// One file of a set: its records are the set's records First .. First + Count - 1.
struct LogMember {
    std::filesystem::path Path;
    std::uint64_t First = 0;
    std::uint64_t Count = 0;    // whole records when the set was opened (the last may grow)
    std::uint64_t Size = 0;     // bytes when the set was opened
    double FirstTime = 0;       // the first record's time (OLE date)
};

// The rotation set that `name` belongs to: `vy2 record --rotate-...` names its files
// STEM-001.EXT, STEM-002.EXT, ... STEM-999.EXT, STEM-1000.EXT (the number three digits at
// least, without a leading zero beyond those three). For such a name, every file of its folder
// named STEM-NUMBER.EXT the same way, by number; for any other name, or when no other file of
// the set exists, just `name`. The numbers missing between the first and the last found are
// returned in `missing` (their names), when asked for.
std::vector<std::filesystem::path> RotationSet(const std::filesystem::path& name,
                                               std::vector<std::filesystem::path>* missing = nullptr);

class LogStream {
public:
    // 512 records (440 KiB) a read: as many system calls as `cat` makes, or fewer.
    static constexpr std::size_t kBufferRecords = 512;

    LogStream();
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Opens a regular file for reading. False, with error() and message() set, when the path
    // is missing, cannot be opened or is not a regular file.
    bool Open(const std::filesystem::path& path);
    // Opens several files as one log. One name is taken for its whole rotation set
    // (RotationSet); several names are taken as given (the same file twice counts once). Each
    // is looked at: one that is missing, cannot be opened, is not a regular file or holds no
    // whole record is left out, and a member other than the last that ends in a partial record
    // gives its whole records; each such problem, and each number missing from a rotation set,
    // is told in notes() naming the file, in the log texts' language. The rest are ordered by
    // their first records' times (names given in order where these are equal). False, with
    // error() and message() of the first failure, when no member could be opened; a set of
    // files that all hold nothing opens as one empty log. A set of one file reads exactly as
    // Open() of it.
    bool OpenSet(const std::vector<std::filesystem::path>& names, bool discover = true);
    void Close();
    bool IsOpen() const;

    // The next record in file order, valid until the next call of Next() or ReadAt(); nothing
    // at the end of the file or after a read error (error() tells which).
    std::optional<RecordView> Next();
    // Index of the record that Next() returns next.
    std::uint64_t NextIndex() const { return nextIndex_; }
    // Bytes read so far, and, once Next() has reached the end, the bytes of a last piece
    // shorter than a record (not returned as a record).
    std::uint64_t BytesRead() const { return bytesRead_; }
    std::uint64_t TailBytes() const { return atEnd_ ? tail_ : 0; }
    bool AtEnd() const { return atEnd_; }

    // The file's size when it was opened, and its whole records then.
    std::uint64_t SizeAtOpen() const { return sizeAtOpen_; }
    std::uint64_t RecordsAtOpen() const { return sizeAtOpen_ / kRecordSize; }

    // Record `index` read at its offset, without disturbing Next(); nothing when the file does
    // not hold that whole record (error() is set only for a failed read).
    std::optional<RecordView> ReadAt(std::uint64_t index);
    // Up to `count` whole records from record `first` on, into dst (count * 880 bytes), in as
    // few positioned reads as the OS allows; how many whole records arrived (fewer at the end
    // of the file; 0 and error() set after a failed read).
    std::size_t ReadRecordsAt(std::uint64_t first, std::size_t count, std::uint8_t* dst);
    // The file's size now (it may have grown or shrunk since it was opened); nothing, with
    // error() set, when the OS cannot tell.
    std::optional<std::uint64_t> CurrentSize();
    // Whether the file still has a name on Linux and the like: a file deleted while open
    // reads on, but nobody will write to it again. True where it cannot be told.
    bool StillLinked();
    // Whether `path` still names the open file (false once it was renamed or moved away).
    bool NamedBy(const std::filesystem::path& path);

    // The files of the open log in record order: one after Open(), the members after OpenSet().
    const std::vector<LogMember>& members() const { return members_; }
    bool IsSet() const { return members_.size() > 1; }
    // The member that holds record `index` (the last for an index beyond the records).
    std::size_t MemberOf(std::uint64_t index) const;
    // What OpenSet() left out or cut, one line each; empty when all was used.
    const std::vector<std::string>& notes() const { return notes_; }

    std::error_code error() const { return error_; }
    // The reason of a failed Open() or read, in English, for command-line tools:
    // "not a regular file (a FIFO)", "No such file or directory", ...
    const std::string& message() const { return message_; }

private:
    bool Fill();
    bool FillSet();
    void Fail(std::error_code ec, std::string text = {});
    // The open handle of member m in a set, opened again when it was closed to keep few open;
    // null with error() set when that fails.
    platform::File* memberFile(std::size_t m);
    std::size_t ReadSetAt(std::uint64_t first, std::size_t count, std::uint8_t* dst);

    std::unique_ptr<platform::File> file_; // set while open
    std::unique_ptr<std::uint8_t[]> buffer_; // kBufferRecords records
    std::size_t have_ = 0;                   // bytes in buffer_
    std::size_t used_ = 0;                   // bytes of buffer_ handed out as records
    std::uint8_t one_[kRecordSize] = {};     // ReadAt's record
    std::uint64_t nextIndex_ = 0;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t sizeAtOpen_ = 0;
    std::uint64_t tail_ = 0;
    bool atEnd_ = false;
    std::error_code error_;
    std::string message_;
    // A set: its members, their handles (a few open at once) and where the pass reads.
    std::vector<LogMember> members_;
    std::vector<std::unique_ptr<platform::File>> memberFiles_;
    std::vector<std::uint64_t> memberUsed_;
    std::uint64_t fileTick_ = 0;
    std::size_t passMember_ = 0;
    std::uint64_t passOffset_ = 0; // in passMember_
    std::vector<std::string> notes_;
};

// What kind of thing a path names, for the refusal: "a FIFO", "a character device",
// "a block device", "a socket", "a directory"; empty for a regular file, a missing path or
// one that cannot be examined (opening it says why).
std::string NotRegularFileKind(const std::filesystem::path& path);

} // namespace spectr
