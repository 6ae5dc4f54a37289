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

namespace spectr {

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

    std::error_code error() const { return error_; }
    // The reason of a failed Open() or read, in English, for command-line tools:
    // "not a regular file (a FIFO)", "No such file or directory", ...
    const std::string& message() const { return message_; }

private:
    bool Fill();
    void Fail(std::error_code ec, std::string text = {});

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
};

// What kind of thing a path names, for the refusal: "a FIFO", "a character device",
// "a block device", "a socket", "a directory"; empty for a regular file, a missing path or
// one that cannot be examined (opening it says why).
std::string NotRegularFileKind(const std::filesystem::path& path);

} // namespace spectr
