#pragma once
// Recording a .vy2 log file: create (or empty) it, append whole 880-byte records.
//
// Durability: every Append hands its record to the OS before it returns (one write of 880
// bytes), so a crash of the program loses nothing it has handled. Data reaches the disk with
// a data sync at most a second after it was written: Append syncs when the oldest unsynced
// record is a second old, and, given a timer service, a one-second timer syncs a file that
// has gone quiet. A power loss therefore costs at most the last second.

#include "platform/File.h"
#include "record/MeasureRecord.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform {
class TimerService;
class Timer;
} // namespace platform

namespace spectr {

class LogWriter {
public:
    // Milliseconds on a monotonic clock.
    using NowMs = std::function<std::int64_t()>;
    static std::int64_t SteadyNowMs();

    inline static constexpr std::int64_t kSyncDelayMs = 1000;

    // With `timers`, a quiet file is synced by a timer tick; a sync that fails there is handed
    // to OnTimerSyncError, or without one thrown out of the tick as LogIoError, to the guard
    // the application keeps around timer callbacks.
    explicit LogWriter(NowMs now = SteadyNowMs, platform::TimerService* timers = nullptr);
    ~LogWriter(); // closes an open file; errors at that point are dropped
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Replace: an existing file of that name is emptied (the window asked the user first).
    // New: an existing file is left alone and the creation fails (an unattended recording
    // never overwrites anything), decided by the OS in one step.
    enum class CreateMode { Replace, New };
    // Creates the file. Closes a file already open first (and reports a failure to finish it).
    // Throws LogIoError (path and OS reason; "file exists" for New and an existing file).
    void Create(const std::filesystem::path& path, CreateMode mode = CreateMode::Replace);
    // Writes the record's 880 bytes at the end of the file. Throws LogIoError on a failed
    // write (disk full...), after cutting off the part of the record that did reach the file,
    // and std::logic_error when no file is open.
    void Append(const TMeasureRecord& record);
    // Syncs now if anything is unsynced. Throws LogIoError, also when the file has been removed
    // meanwhile (FileRemovedError): every record written to it is lost then.
    void Sync();
    // Syncs and closes; the file is closed even when this throws. Nothing when not open.
    void Close();

    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }
    std::uint64_t RecordsWritten() const { return records_; }
    std::uint64_t SyncCount() const { return syncs_; }
    bool HasUnsyncedData() const { return dirty_; }

    // Told about a failed sync of the timer tick; the file stays open. It runs inside the
    // tick, so it must not destroy this writer there.
    std::function<void(const std::exception& error)> OnTimerSyncError;

private:
    void CloseQuietly() noexcept;

    NowMs now_;
    std::unique_ptr<platform::Timer> timer_;
    std::filesystem::path path_;
    platform::File file_;
    bool dirty_ = false;
    std::int64_t dirtySince_ = 0;
    std::uint64_t records_ = 0;
    std::uint64_t syncs_ = 0;
};

} // namespace spectr
