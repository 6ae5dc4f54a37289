#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code SpecialFileError(mode_t mode) {
    if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
    if (S_ISFIFO(mode)) return SpecialFile::Fifo;
    if (S_ISCHR(mode)) return SpecialFile::CharacterDevice;
    if (S_ISBLK(mode)) return SpecialFile::BlockDevice;
    if (S_ISSOCK(mode)) return SpecialFile::Socket;
    return SpecialFile::Other;
}

// The most one read or write takes at once on every system we build for.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;

} // namespace

std::error_code File::Open(const std::filesystem::path& path, Use use) {
    (void)Close();
    // Writing: O_APPEND, so every write lands at the end even if someone else moved the
    // offset. Reading: O_NONBLOCK, as opening a named pipe would wait for a writer; a regular
    // file reads the same either way.
    // Writing never waits either: a FIFO is refused before the open, and the open is
    // non-blocking in case the path became one meanwhile (without a reader it then fails with
    // ENXIO, with one it opens and the kind check below refuses it). O_EXCL opens nothing that
    // exists, so only a replacing open needs the look first.
    const int write = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    const int flags = use == Use::Read      ? O_RDONLY | O_CLOEXEC | O_NONBLOCK
                      : use == Use::Replace ? write | O_TRUNC
                                            : write | O_EXCL;
    if (use == Use::Replace) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return SpecialFileError(st.st_mode);
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const std::error_code ec = LastError();
        struct stat st {};
        // ENXIO: it became a FIFO without a reader. EEXIST: a new file was asked for, and
        // what is there is no file at all, which says more than "file exists".
        if (use != Use::Read && (errno == ENXIO || (use == Use::CreateNew && errno == EEXIST)) &&
            ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return SpecialFileError(st.st_mode);
        return ec;
    }
    if (use != Use::Read) {
        struct stat st {};
        const std::error_code ec = ::fstat(fd, &st) != 0 ? LastError()
                                   : S_ISREG(st.st_mode) ? std::error_code()
                                                         : SpecialFileError(st.st_mode);
        if (ec) {
            ::close(fd);
            return ec;
        }
        // A regular file: back to ordinary writes.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    handle_ = fd;
#ifdef POSIX_FADV_SEQUENTIAL
    if (use == Use::Read) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); // a hint; a pipe refuses it
#endif
    return {};
}

FileKind File::Kind(std::error_code& ec) const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        ec = LastError();
        return FileKind::Other;
    }
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
}

std::uint64_t File::Size(std::error_code& ec) const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        ec = LastError();
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::StillLinked() const {
    // A removed file (or folder) takes every write silently: only its link count tells.
    struct stat st {};
    return ::fstat(static_cast<int>(handle_), &st) != 0 || st.st_nlink > 0;
}

bool File::IsNamedBy(const std::filesystem::path& path) const {
    struct stat open {}, named {};
    if (::fstat(static_cast<int>(handle_), &open) != 0) return true;
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::size_t File::ReadOnce(void* dst, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    for (;;) {
        const ssize_t got = ::pread(static_cast<int>(handle_), dst, std::min(n, kMaxCall),
                                    static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        ec = LastError();
        return 0;
    }
}

std::size_t File::WriteOnce(const void* src, std::size_t n, std::error_code& ec) {
    for (;;) {
        const ssize_t put = ::write(static_cast<int>(handle_), src, std::min(n, kMaxCall));
        if (put >= 0) return static_cast<std::size_t>(put);
        if (errno == EINTR) continue;
        ec = LastError();
        return 0;
    }
}

std::error_code File::SyncData() {
#if defined(__linux__)
    // The size changes with every append, and fdatasync covers it.
    const int rc = ::fdatasync(static_cast<int>(handle_));
#else
    const int rc = ::fsync(static_cast<int>(handle_));
#endif
    return rc == 0 ? std::error_code() : LastError();
}

std::error_code File::TruncateTo(std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? std::error_code() : LastError();
}

std::error_code File::Close() {
    if (!IsOpen()) return {};
    // No retry on EINTR: the descriptor is released either way on Linux.
    const bool closed = ::close(static_cast<int>(handle_)) == 0;
    const std::error_code ec = closed ? std::error_code() : LastError();
    handle_ = kNoHandle;
    return ec;
}

void LargeBufferFree::operator()(std::uint8_t* p) const noexcept {
    if (mapped) {
        ::munmap(p, mapped);
        return;
    }
    std::free(p);
}

LargeBuffer AllocateLargeBuffer(std::size_t bytes) {
    if (bytes == 0) return {};
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // On the machines measured a million records spent most of their load time in page
    // faults; huge pages cut them 512-fold. The mapping is rounded up to whole 2 MiB pages,
    // under 3 % of 88 MB.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes >= 4 * kHuge) {
        const std::size_t len = (bytes + kHuge - 1) / kHuge * kHuge;
        void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        ::madvise(m, len, MADV_HUGEPAGE); // a hint; without it the load is only slower
        return LargeBuffer(static_cast<std::uint8_t*>(m), LargeBufferFree{len});
    }
#endif
    // malloc, not new[]: the read fills the buffer, so zeroing it first would only touch every
    // page twice.
    auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!p) throw std::bad_alloc();
    return LargeBuffer(p);
}

} // namespace platform
