#pragma once
// Loading a .vy2 log file whole into one contiguous buffer of 880-byte records: one bulk read,
// or pieces with a progress callback that may cancel (no per-record allocation or system call;
// a million records take the file's size in memory).

#include "platform/File.h"
#include "record/MeasureRecord.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace spectr {

struct LoadResult;

// Told between the pieces of a load how many bytes of the file have been read and how many
// there are; returning false stops the load (LoadStatus::Cancelled, nothing loaded).
using LoadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// 8 MiB a piece: a million records (880 MB) report about a hundred times, and the extra
// system calls cost nothing next to the copy.
inline constexpr std::size_t kLoadPieceBytes = std::size_t{8} << 20;

LoadResult LoadLogFile(const std::filesystem::path& path);
LoadResult LoadLogFile(const std::filesystem::path& path, const LoadProgress& progress,
                       std::size_t pieceBytes = kLoadPieceBytes);

// The records of a loaded file, in file order, kept as their encoded bytes.
class LogRecords {
public:
    LogRecords() = default;
    LogRecords(LogRecords&&) noexcept = default;
    LogRecords& operator=(LogRecords&&) noexcept = default;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Record i; an index beyond the last record throws std::out_of_range (a slider position
    // must never reach past the loaded records).
    RecordView operator[](std::size_t i) const { return RecordView(raw(i)); }
    std::span<const std::uint8_t, kRecordSize> raw(std::size_t i) const;
    // A copy of record i, as the viewer copies it into the current record.
    TMeasureRecord record(std::size_t i) const { return (*this)[i].Decode(); }
    // All records, 880 bytes each, back to back.
    std::span<const std::uint8_t> bytes() const { return {data_.get(), count_ * kRecordSize}; }

    // Builds a set in memory (tests, tools).
    static LogRecords FromRecords(std::span<const TMeasureRecord> records);

private:
    friend LoadResult LoadLogFile(const std::filesystem::path& path, const LoadProgress& progress,
                                  std::size_t pieceBytes);
    static LogRecords Allocate(std::size_t count);
    platform::LargeBuffer data_;
    std::size_t count_ = 0;
};

enum class LoadStatus {
    Ok,
    OpenFailed,  // missing, no access, not a regular file: nothing loaded
    ReadFailed,  // the OS failed a read, or memory ran out: nothing loaded
    Empty,       // length 0: no record
    PartialTail, // the last piece is shorter than 880 bytes: the whole records before it load
    Cancelled,   // the progress callback stopped the load: nothing loaded
};

struct LoadResult {
    LoadStatus Status = LoadStatus::Ok;
    LogRecords Records;             // whole records read; usable after PartialTail as well
    std::uint64_t FileSize = 0;
    std::uint64_t IgnoredBytes = 0; // length of a partial tail
    std::error_code OsError;        // OpenFailed, ReadFailed
    // Text for the user, empty when Ok: "Невозможно открыть файл" when the file cannot be
    // opened; otherwise an I/O error naming the file and, for a partial tail, the number of
    // bytes ignored at its end.
    std::string Message;

    bool ok() const { return Status == LoadStatus::Ok; }
    // The load produced records the viewer may use (Ok, or PartialTail with whole records).
    bool usable() const { return !Records.empty(); }
};

} // namespace spectr
