#include "logfiles/LogWriter.h"

#include "logfiles/LogIoError.h"
#include "platform/Timer.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX // std::min, not the macro
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace spectr {
namespace {

#ifdef _WIN32
std::error_code LastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}
#else
std::error_code LastError() { return {errno, std::generic_category()}; }
#endif

const char* const kCreateOp = "Невозможно создать файл";
const char* const kWriteOp = "Ошибка записи в файл";
const char* const kSyncOp = "Ошибка сброса на диск файла";
const char* const kCloseOp = "Ошибка закрытия файла";

} // namespace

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

bool LogWriter::IsOpen() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

void LogWriter::Create(const std::filesystem::path& path, CreateMode mode) {
    Close(); // a failure to finish the previous file is reported, not dropped
    path_ = path;
    records_ = 0;
    dirty_ = false;
#ifdef _WIN32
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, mode == CreateMode::New ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw LogIoError(LastError(), kCreateOp, path);
    handle_ = h;
#else
    // O_APPEND: every record lands at the end even if someone else moved the offset.
    const int how = mode == CreateMode::New ? O_EXCL : O_TRUNC;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw LogIoError(LastError(), kCreateOp, path);
    fd_ = fd;
#endif
}

void LogWriter::Append(const TMeasureRecord& record) {
    if (!IsOpen()) throw std::logic_error("LogWriter::Append without an open file");
    std::array<std::uint8_t, kRecordSize> bytes;
    EncodeRecord(record, bytes);

    // One record, one write; a short write (signal, nearly full disk) continues where it stopped.
    std::size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
        DWORD n = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data() + done,
                       static_cast<DWORD>(bytes.size() - done), &n, nullptr))
            throw LogIoError(LastError(), kWriteOp, path_);
#else
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw LogIoError(LastError(), kWriteOp, path_);
        }
#endif
        if (n == 0) throw LogIoError(std::make_error_code(std::errc::io_error), kWriteOp, path_);
        done += static_cast<std::size_t>(n);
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
#ifdef _WIN32
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_)))
        throw LogIoError(LastError(), kSyncOp, path_);
#else
#if defined(__linux__)
    const int rc = ::fdatasync(fd_); // the size changes with every append, and fdatasync covers it
#else
    const int rc = ::fsync(fd_);
#endif
    if (rc != 0) throw LogIoError(LastError(), kSyncOp, path_);
    // A removed file (or folder) takes every write silently: only its link count tells.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) throw LogIoError(FileRemovedError(), kWriteOp, path_);
#endif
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
#ifdef _WIN32
    const bool closed = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
    const std::error_code closeError = closed ? std::error_code() : LastError();
    handle_ = nullptr;
#else
    // No retry on EINTR: the descriptor is released either way on Linux.
    const bool closed = ::close(fd_) == 0;
    const std::error_code closeError = closed ? std::error_code() : LastError();
    fd_ = -1;
#endif
    if (timer_) timer_->setEnabled(false);
    if (syncError) throw LogIoError(syncError, kSyncOp, path_);
    if (closeError) throw LogIoError(closeError, kCloseOp, path_);
}

void LogWriter::CloseQuietly() noexcept {
    try {
        Close();
    } catch (...) {
        // Destruction or replacement: there is nobody left to tell.
    }
}

} // namespace spectr
