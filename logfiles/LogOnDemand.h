#pragma once
// A .vy2 log file seen whole without loading it: records have a fixed size, so the record
// count comes from the file's size and any record is one positioned read away. A small cache
// of blocks of neighbouring records serves a slider scrubbed back and forth; memory stays the
// same whatever the file's size.
//
// The file is read, never mapped: a recording in progress, or a user, may truncate it while
// it is open, and a mapping would fault on the lost pages. A file that grows is followed
// (Refresh), one that shrinks is noticed on the read or the Refresh that meets it.

#include "logfiles/LogReader.h"
#include "logfiles/LogStream.h"
#include "record/MeasureRecord.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace spectr {

struct OnDemandOpen {
    // Ok, OpenFailed, Empty (length 0) or PartialTail (a last piece shorter than 880 bytes:
    // the whole records before it are used).
    LoadStatus Status = LoadStatus::Ok;
    std::uint64_t FileSize = 0;
    std::uint64_t IgnoredBytes = 0;
    std::error_code OsError;
    // Text for the user, the same as a whole-file load gives; empty when Ok.
    std::string Message;
    // A set of files: the members left out or cut (LogStream::notes()), each also in Message.
    std::vector<std::string> Notes;
    bool ok() const { return Status == LoadStatus::Ok && Notes.empty(); }
};

// What Refresh() found.
enum class LogChange {
    Same,   // no new whole record
    Grew,   // more whole records than before
    Shrank, // fewer: size() is the new count, message() tells
    Failed, // the size cannot be read any more: size() unchanged, message() tells
};

class OnDemandLog {
public:
    // 32 records (28 KiB) a block, 16 blocks: 450 KiB of cache whatever the file's size.
    static constexpr std::size_t kBlockRecords = 32;
    static constexpr std::size_t kCacheBlocks = 16;

    OnDemandLog();
    ~OnDemandLog();
    OnDemandLog(OnDemandLog&&) noexcept;
    OnDemandLog& operator=(OnDemandLog&&) noexcept;

    // Opens the file and counts its whole records; reads nothing yet. After OpenFailed or
    // Empty nothing is open and size() is 0.
    OnDemandOpen Open(const std::filesystem::path& path);
    // Several files as one log (LogStream::OpenSet: one name stands for its rotation set);
    // Status and FileSize are those of the set, IgnoredBytes the last member's partial record.
    // OpenFailed only when no file could be opened; the files left out are in Notes.
    OnDemandOpen OpenSet(const std::vector<std::filesystem::path>& names, bool discover = true);
    void Close();
    bool IsOpen() const;
    // The file followed as it grows: the one file, or the last of a set.
    const std::filesystem::path& path() const { return path_; }
    // The files in record order, and the one that holds record i.
    std::vector<std::filesystem::path> paths() const;
    bool IsSet() const { return file_ && file_->IsSet(); }
    const LogMember* memberOf(std::size_t i) const;
    std::size_t memberIndexOf(std::size_t i) const { return file_ ? file_->MemberOf(i) : 0; }
    std::size_t memberCount() const { return file_ ? file_->members().size() : 0; }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Record i, read from the cache or the file. Nothing when i is beyond size() or the file no
    // longer holds it (it shrank: size() has been cut to what the file holds now, and
    // message() says so) or a read failed (message() says why).
    std::optional<TMeasureRecord> record(std::size_t i);

    // Looks at the file's size again: a recording still writing it adds records; a file cut
    // short loses them (the cache is dropped, since a file rewritten in place may hold new
    // bytes at old offsets).
    LogChange Refresh();

    // Whether the file has been deleted while open (the records stay readable).
    bool Deleted();
    // Whether the file has been renamed or moved away while open: it still has a name, but not
    // the one it was opened by (its records stay readable, and new ones are still followed).
    bool Renamed();

    // The problem met by the last record() or Refresh(), for the user; empty when none.
    const std::string& message() const { return message_; }

private:
    struct Block {
        std::uint64_t first = 0;
        std::size_t count = 0; // whole records held
        std::uint64_t used = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    const Block* fetch(std::size_t i);
    OnDemandOpen opened(std::unique_ptr<LogStream> file, const std::filesystem::path& path);
    void shrankTo(std::size_t records);
    void dropCache();

    std::unique_ptr<LogStream> file_;
    std::filesystem::path path_;
    std::vector<Block> cache_;
    std::uint64_t tick_ = 0;
    std::size_t count_ = 0;
    std::string message_;
};

} // namespace spectr
