#include "logfiles/LogStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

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

namespace fs = std::filesystem;

std::string NotRegularFileKind(const fs::path& path) {
    std::error_code ec;
    switch (fs::status(path, ec).type()) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    default: return {};
    }
}

// Every read names its offset, so the sequential pass and ReadAt() never move each other.
struct LogStream::Handle {
#ifdef _WIN32
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    static std::error_code LastError() {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    // Bytes read at `offset`, up to n; 0 at the end; -1 on error.
    long long ReadAt(std::uint8_t* dst, std::size_t n, std::uint64_t offset, std::error_code& ec) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (!ReadFile(h, dst, want, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return 0;
            ec = LastError();
            return -1;
        }
        return got;
    }
#else
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
    static std::error_code LastError() { return {errno, std::generic_category()}; }
    long long ReadAt(std::uint8_t* dst, std::size_t n, std::uint64_t offset, std::error_code& ec) {
        for (;;) {
            const ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            ec = LastError();
            return -1;
        }
    }
#endif
};

LogStream::LogStream() = default;
LogStream::~LogStream() = default;

bool LogStream::IsOpen() const { return file_ != nullptr; }

void LogStream::Close() {
    file_.reset();
    buffer_.reset();
    have_ = used_ = 0;
    nextIndex_ = bytesRead_ = sizeAtOpen_ = tail_ = 0;
    atEnd_ = false;
    error_.clear();
    message_.clear();
}

void LogStream::Fail(std::error_code ec, std::string text) {
    error_ = ec;
    message_ = text.empty() ? ec.message() : std::move(text);
}

bool LogStream::Open(const fs::path& path) {
    Close();
    // Looked at first: open() itself would wait on a FIFO until someone writes to it.
    if (std::string kind = NotRegularFileKind(path); !kind.empty()) {
        Fail(std::make_error_code(kind == "a directory" ? std::errc::is_a_directory
                                                        : std::errc::invalid_argument),
             "not a regular file (" + kind + ")");
        return false;
    }
    auto handle = std::make_unique<Handle>();
#ifdef _WIN32
    // The recorder may hold the file open for writing.
    handle->h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle->h == INVALID_HANDLE_VALUE) {
        Fail(Handle::LastError());
        return false;
    }
    if (GetFileType(handle->h) != FILE_TYPE_DISK) {
        Fail(std::make_error_code(std::errc::invalid_argument), "not a regular file");
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle->h, &size)) {
        Fail(Handle::LastError());
        return false;
    }
    sizeAtOpen_ = static_cast<std::uint64_t>(size.QuadPart);
#else
    // Non-blocking, in case the path became a FIFO since it was looked at; a regular file
    // reads the same either way.
    do {
        handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (handle->fd < 0 && errno == EINTR);
    if (handle->fd < 0) {
        Fail(Handle::LastError());
        return false;
    }
    struct stat st {};
    if (::fstat(handle->fd, &st) != 0) {
        Fail(Handle::LastError());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Fail(std::make_error_code(std::errc::invalid_argument), "not a regular file");
        return false;
    }
    sizeAtOpen_ = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(handle->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#endif
    buffer_.reset(new std::uint8_t[kBufferRecords * kRecordSize]);
    file_ = std::move(handle);
    return true;
}

// Keeps the unused rest (less than a record) and reads until the buffer is full or the file
// ends. True when at least one whole record is there.
bool LogStream::Fill() {
    const std::size_t cap = kBufferRecords * kRecordSize;
    const std::size_t rest = have_ - used_;
    if (rest) std::memmove(buffer_.get(), buffer_.get() + used_, rest);
    have_ = rest;
    used_ = 0;
    while (have_ < cap) {
        std::error_code ec;
        const long long got = file_->ReadAt(buffer_.get() + have_, cap - have_, bytesRead_, ec);
        if (got < 0) {
            Fail(ec);
            return false;
        }
        if (got == 0) break;
        have_ += static_cast<std::size_t>(got);
        bytesRead_ += static_cast<std::uint64_t>(got);
    }
    return have_ >= kRecordSize;
}

std::optional<RecordView> LogStream::Next() {
    if (!file_ || atEnd_ || error_) return std::nullopt;
    if (have_ - used_ < kRecordSize && !Fill()) {
        if (!error_) {
            atEnd_ = true;
            tail_ = have_ - used_;
        }
        return std::nullopt;
    }
    const RecordView v(std::span<const std::uint8_t, kRecordSize>(buffer_.get() + used_,
                                                                  kRecordSize));
    used_ += kRecordSize;
    ++nextIndex_;
    return v;
}

std::optional<RecordView> LogStream::ReadAt(std::uint64_t index) {
    if (!file_ || index > std::numeric_limits<std::uint64_t>::max() / kRecordSize)
        return std::nullopt;
    std::size_t got = 0;
    while (got < kRecordSize) {
        std::error_code ec;
        const long long n =
            file_->ReadAt(one_ + got, kRecordSize - got, index * kRecordSize + got, ec);
        if (n < 0) {
            Fail(ec);
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return RecordView(std::span<const std::uint8_t, kRecordSize>(one_, kRecordSize));
}

std::size_t LogStream::ReadRecordsAt(std::uint64_t first, std::size_t count, std::uint8_t* dst) {
    if (!file_ || count == 0) return 0;
    if (first > std::numeric_limits<std::uint64_t>::max() / kRecordSize - count) return 0;
    const std::size_t want = count * kRecordSize;
    std::size_t got = 0;
    while (got < want) {
        std::error_code ec;
        const long long n = file_->ReadAt(dst + got, want - got, first * kRecordSize + got, ec);
        if (n < 0) {
            Fail(ec);
            return 0;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got / kRecordSize;
}

std::optional<std::uint64_t> LogStream::CurrentSize() {
    if (!file_) return std::nullopt;
#ifdef _WIN32
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_->h, &size)) {
        Fail(Handle::LastError());
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
#else
    struct stat st {};
    if (::fstat(file_->fd, &st) != 0) {
        Fail(Handle::LastError());
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
#endif
}

bool LogStream::StillLinked() {
#ifdef _WIN32
    return true;
#else
    struct stat st {};
    return !file_ || ::fstat(file_->fd, &st) != 0 || st.st_nlink > 0;
#endif
}

} // namespace spectr
