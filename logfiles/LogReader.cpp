#include "logfiles/LogReader.h"

#include "logfiles/PathText.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace spectr {

void RecordBufferFree::operator()(std::uint8_t* p) const noexcept {
#ifndef _WIN32
    if (mapped) {
        ::munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

std::span<const std::uint8_t, kRecordSize> LogRecords::raw(std::size_t i) const {
    if (i >= count_)
        throw std::out_of_range("record " + std::to_string(i) + " of " + std::to_string(count_));
    return std::span<const std::uint8_t, kRecordSize>(data_.get() + i * kRecordSize,
                                                      kRecordSize);
}

LogRecords LogRecords::Allocate(std::size_t count) {
    LogRecords r;
    if (count == 0) return r;
    if (count > std::numeric_limits<std::size_t>::max() / kRecordSize) throw std::bad_alloc();
    const std::size_t bytes = count * kRecordSize;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A long recording: every fresh 4 KiB page costs a fault, and on the machines measured a
    // million records spent most of their load time in those faults. Huge pages cut the
    // faults 512-fold; the mapping is rounded up to whole 2 MiB pages, under 3 % of 88 MB.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes >= 4 * kHuge) {
        const std::size_t len = (bytes + kHuge - 1) / kHuge * kHuge;
        void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        ::madvise(m, len, MADV_HUGEPAGE); // a hint; without it the load is only slower
        r.data_ = std::unique_ptr<std::uint8_t[], RecordBufferFree>(
            static_cast<std::uint8_t*>(m), RecordBufferFree{len});
        r.count_ = count;
        return r;
    }
#endif
    // malloc, not new[]: the read fills the buffer, so zeroing it first would only touch every
    // page twice.
    auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!p) throw std::bad_alloc();
    r.data_.reset(p);
    r.count_ = count;
    return r;
}

LogRecords LogRecords::FromRecords(std::span<const TMeasureRecord> records) {
    LogRecords r = Allocate(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EncodeRecord(records[i], std::span<std::uint8_t, kRecordSize>(
                                     r.data_.get() + i * kRecordSize, kRecordSize));
    return r;
}

namespace {

const char* const kCannotOpen = "Невозможно открыть файл";

// The OS side: open a regular file, tell its size, read into a buffer, close.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path) {
#ifdef _WIN32
        // The recorder may hold the file open for writing.
        h_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h_ == INVALID_HANDLE_VALUE) {
            error_ = LastError();
            h_ = nullptr;
            return;
        }
        if (GetFileType(h_) != FILE_TYPE_DISK) {
            error_ = std::make_error_code(std::errc::invalid_argument);
            return;
        }
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h_, &size)) {
            error_ = LastError();
            return;
        }
        size_ = static_cast<std::uint64_t>(size.QuadPart);
#else
        // O_NONBLOCK: opening a named pipe for reading would wait for a writer; a regular
        // file reads the same either way.
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            error_ = LastError();
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = LastError();
            return;
        }
        // A directory, a pipe or a device has no fixed length to load (and /dev/zero no end).
        if (S_ISDIR(st.st_mode)) {
            error_ = std::make_error_code(std::errc::is_a_directory);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            error_ = std::make_error_code(std::errc::invalid_argument);
            return;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#endif
    }
    ~InputFile() {
#ifdef _WIN32
        if (h_) CloseHandle(h_);
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::error_code error() const { return error_; }
    std::uint64_t size() const { return size_; }

    // Reads up to n bytes; returns how many arrived before the end of the file. Large
    // requests go out in pieces of at most 1 GiB, the most one call takes everywhere.
    std::size_t ReadAll(std::uint8_t* dst, std::size_t n, std::error_code& ec) {
        constexpr std::size_t kPiece = std::size_t{1} << 30;
        std::size_t done = 0;
        while (done < n) {
            const std::size_t want = std::min(n - done, kPiece);
#ifdef _WIN32
            DWORD got = 0;
            if (!ReadFile(h_, dst + done, static_cast<DWORD>(want), &got, nullptr)) {
                ec = LastError();
                return done;
            }
#else
            const ssize_t got = ::read(fd_, dst + done, want);
            if (got < 0) {
                if (errno == EINTR) continue;
                ec = LastError();
                return done;
            }
#endif
            if (got == 0) break; // the file shrank since its size was taken
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
#ifdef _WIN32
    static std::error_code LastError() {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    HANDLE h_ = nullptr;
#else
    static std::error_code LastError() { return {errno, std::generic_category()}; }
    int fd_ = -1;
#endif
    std::error_code error_;
    std::uint64_t size_ = 0;
};

std::string ReadErrorPrefix(const std::filesystem::path& path) {
    return "Ошибка чтения файла «" + PathText(path) + "»: ";
}

} // namespace

LoadResult LoadLogFile(const std::filesystem::path& path) { return LoadLogFile(path, {}); }

LoadResult LoadLogFile(const std::filesystem::path& path, const LoadProgress& progress,
                       std::size_t pieceBytes) {
    LoadResult res;
    InputFile file(path);
    if (file.error()) {
        res.Status = LoadStatus::OpenFailed;
        res.OsError = file.error();
        res.Message = kCannotOpen;
        return res;
    }
    res.FileSize = file.size();

    const std::uint64_t whole = res.FileSize / kRecordSize;
    try {
        if (whole > std::numeric_limits<std::size_t>::max() / kRecordSize) throw std::bad_alloc();
        res.Records = LogRecords::Allocate(static_cast<std::size_t>(whole));
    } catch (const std::bad_alloc&) {
        res.Status = LoadStatus::ReadFailed;
        res.OsError = std::make_error_code(std::errc::not_enough_memory);
        res.Message = ReadErrorPrefix(path) + res.OsError.message();
        return res;
    }

    // The whole records, in one go or, when someone watches, in pieces; the tail, if any, is
    // only counted.
    std::error_code ec;
    const std::size_t want = static_cast<std::size_t>(whole) * kRecordSize;
    std::size_t got = 0;
    if (!progress) {
        got = want ? file.ReadAll(res.Records.data_.get(), want, ec) : 0;
    } else {
        const std::size_t piece = std::max<std::size_t>(pieceBytes, 1);
        bool goOn = progress(0, want);
        while (goOn && got < want && !ec) {
            const std::size_t n = std::min(want - got, piece);
            const std::size_t arrived = file.ReadAll(res.Records.data_.get() + got, n, ec);
            got += arrived;
            if (arrived < n) break; // an error, or the file shrank
            goOn = progress(got, want);
        }
        if (!goOn) {
            res.Records = LogRecords();
            res.Status = LoadStatus::Cancelled;
            return res;
        }
    }
    if (ec) {
        res.Records = LogRecords();
        res.Status = LoadStatus::ReadFailed;
        res.OsError = ec;
        res.Message = ReadErrorPrefix(path) + ec.message();
        return res;
    }
    // A file that shrank while it was read keeps what arrived.
    const std::uint64_t length = got < want ? got : res.FileSize;
    res.Records.count_ = static_cast<std::size_t>(length / kRecordSize);
    res.IgnoredBytes = length % kRecordSize;

    if (length == 0) {
        res.Status = LoadStatus::Empty;
        res.Message = ReadErrorPrefix(path) + "файл пуст, в нём нет ни одной записи";
    } else if (res.IgnoredBytes != 0) {
        res.Status = LoadStatus::PartialTail;
        res.Message = ReadErrorPrefix(path) + "последняя запись неполная, пропущено байт в конце: " +
                      std::to_string(res.IgnoredBytes) + " (загружено записей: " +
                      std::to_string(res.Records.size()) + ")";
    }
    return res;
}

} // namespace spectr
