#include "logfiles/LogWriter.h"

#include "logfiles/LogIoError.h"
#include "logfiles/LogText.h"
#include "platform/Timer.h"

#include <array>
#include <chrono>
#include <stdexcept>

namespace spectr {

std::int64_t LogWriter::SteadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

LogWriter::LogWriter(NowMs now, platform::TimerService* timers) : now_(std::move(now)) {
    if (!now_) now_ = SteadyNowMs;
    if (timers) {
        timer_ = timers->createTimer();
        timer_->setInterval(static_cast<int>(kSyncDelayMs));
        // Armed at the first unsynced write, so it fires a second after it; a file that has
        // gone quiet still reaches the disk.
        timer_->setOnTimer([this] {
            timer_->setEnabled(false);
            if (!dirty_ || !IsOpen()) return;
            if (!OnTimerSyncError) {
                Sync();
                return;
            }
            try {
                Sync();
            } catch (const LogIoError& e) {
                OnTimerSyncError(e);
            }
        });
    }
}

LogWriter::~LogWriter() { CloseQuietly(); }

bool LogWriter::IsOpen() const { return file_.IsOpen(); }

void LogWriter::Create(const std::filesystem::path& path, CreateMode mode) {
    Close(); // a failure to finish the previous file is reported, not dropped
    path_ = path;
    records_ = 0;
    dirty_ = false;
    // New is decided by the OS in one step, so no other writer can slip in between.
    const std::error_code ec = file_.CreateForAppending(
        path, mode == CreateMode::New ? platform::IfExists::Fail : platform::IfExists::Empty);
    if (ec) throw LogIoError(ec, logtext::CreateOp(), path);
}

void LogWriter::Append(const TMeasureRecord& record) {
    if (!IsOpen()) throw std::logic_error("LogWriter::Append without an open file");
    std::array<std::uint8_t, kRecordSize> bytes;
    EncodeRecord(record, bytes);

    // One record, one write. One that stopped partway (a full disk takes what fits) is cut
    // back off, so the file still ends with a whole record and every reader keeps its count.
    if (const std::error_code ec = file_.Write(bytes.data(), bytes.size())) {
        (void)file_.TruncateTo(records_ * kRecordSize);
        throw LogIoError(ec, logtext::WriteOp(), path_);
    }
    ++records_;

    const std::int64_t t = now_();
    if (!dirty_) {
        dirty_ = true;
        dirtySince_ = t;
        if (timer_) timer_->setEnabled(true);
    }
    if (t - dirtySince_ >= kSyncDelayMs) Sync();
}

void LogWriter::Sync() {
    if (!dirty_ || !IsOpen()) return;
    // Whatever the outcome, this data has had its chance: a failure is reported once, and the
    // next append starts a new period.
    dirty_ = false;
    if (timer_) timer_->setEnabled(false);
    if (const std::error_code ec = file_.SyncData()) throw LogIoError(ec, logtext::SyncOp(), path_);
    // A removed file (or folder) takes every write silently: only its link count tells.
    if (!file_.StillLinked()) throw LogIoError(FileRemovedError(), logtext::WriteOp(), path_);
    ++syncs_;
}

void LogWriter::Close() {
    if (!IsOpen()) return;
    std::error_code syncError;
    try {
        Sync();
    } catch (const LogIoError& e) {
        syncError = e.code();
    }
    const std::error_code closeError = file_.Close(); // released even when this fails
    if (timer_) timer_->setEnabled(false);
    if (syncError) throw LogIoError(syncError, logtext::SyncOp(), path_);
    if (closeError) throw LogIoError(closeError, logtext::CloseOp(), path_);
}

void LogWriter::CloseQuietly() noexcept {
    try {
        Close();
    } catch (...) {
        // Destruction or replacement: there is nobody left to tell.
    }
}

} // namespace spectr
