#pragma once
// The seam to the OS for files: one open file, read at an offset, appended to, synced, closed,
// and a large buffer to load a file into. File.cpp holds what all systems share; posix/File.cpp
// or win32/File.cpp, chosen by the build, the rest, so the code above this seam holds no
// platform branches.
//
// Failures come back as std::error_code with the OS's own reason (errno in the generic
// category, GetLastError() in the system category), so callers word the message themselves.
// Calls interrupted by a signal are retried here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace platform {

enum class FileKind { Regular, Directory, Other };
// What a path names when it is not a regular file, as the reason a write refuses it: a FIFO
// would hold the open (and every write) until someone reads it, a device or a socket takes the
// data somewhere else. The error's message reads "not a regular file (a FIFO)" and the like.
enum class SpecialFile { Fifo = 1, CharacterDevice, BlockDevice, Socket, Other };
std::error_code make_error_code(SpecialFile kind);
// Why `path` cannot be written as a file: is_a_directory, a SpecialFile error, or nothing
// when it is a regular file or names nothing yet. Looks without opening anything.
std::error_code NotWritableAsFile(const std::filesystem::path& path);

// What creating a file does to one that is already there.
enum class IfExists { Empty, Fail };

class File {
public:
    File() = default;
    ~File(); // closes; an error at that point is dropped
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens for reading, sequential access expected. Never waits: a FIFO without a writer opens
    // at once (POSIX). A file another program is writing opens as well (Windows sharing).
    std::error_code OpenForReading(const std::filesystem::path& path);
    // Creates the file for writing at its end only; an existing one is emptied, or left alone
    // with "file exists" (decided by the OS in one step). Others may read it meanwhile.
    // Never waits either: anything but a regular file (a FIFO, a device, a socket, a
    // directory) is refused, looked at before the open and checked again on the open handle.
    std::error_code CreateForAppending(const std::filesystem::path& path,
                                       IfExists ifExists = IfExists::Empty);

    bool IsOpen() const { return handle_ != kNoHandle; }

    // What the open handle refers to (Windows: anything that is not a disk file is Other).
    FileKind Kind(std::error_code& ec) const;
    // The size now, in bytes; 0 with ec set when the OS cannot tell.
    std::uint64_t Size(std::error_code& ec) const;
    // False only when the OS says the file has no name left (deleted while open); true where
    // that cannot be told (Windows, a failed query).
    bool StillLinked() const;
    // Whether `path` names this open file now. False once it was renamed or moved away (or
    // another file took its name); true where that cannot be told (Windows, where an open
    // file cannot be renamed, a failed query of the open file).
    bool IsNamedBy(const std::filesystem::path& path) const;

    // Reads n bytes from `offset` on, fewer only at the end of the file or on a failure (ec
    // set; what arrived before it is counted). Moves no shared file position.
    std::size_t ReadAt(void* dst, std::size_t n, std::uint64_t offset, std::error_code& ec);
    // Writes all n bytes at the end; a short write (signal, nearly full disk) continues where
    // it stopped, and one that takes nothing fails with io_error.
    std::error_code Write(const void* src, std::size_t n);
    // Hands written data to the disk (the data and the size, not every time stamp).
    std::error_code SyncData();
    // Cuts the file back to `size` bytes (a write that failed halfway leaves no torn tail).
    std::error_code TruncateTo(std::uint64_t size);
    // Releases the handle, even when it reports an error. Nothing when not open.
    std::error_code Close();

private:
    enum class Use { Read, Replace, CreateNew };
    // Closes first; the system's own open for each use.
    std::error_code Open(const std::filesystem::path& path, Use use);
    // One OS call each, as much as it takes; 0 with ec set on failure (signals are retried).
    std::size_t ReadOnce(void* dst, std::size_t n, std::uint64_t offset, std::error_code& ec);
    std::size_t WriteOnce(const void* src, std::size_t n, std::error_code& ec);

    // A file descriptor, or a HANDLE; -1 is "none" for both.
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
};

// Writes `n` bytes as the whole content of `path`, as CreateForAppending refuses what is not a
// regular file. On any failure after the file was created (disk full, a failed close) the file
// is removed: no empty or cut file is left behind under that name.
std::error_code WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t n);

// A large buffer to load a file into: where the OS offers huge pages, a big one is backed by
// them (a fresh small page costs a fault each, and a million log records touch 200 000
// pages); otherwise plain heap memory. Its contents start undefined.
struct LargeBufferFree {
    std::size_t mapped = 0; // bytes of an anonymous mapping; 0 for heap memory
    void operator()(std::uint8_t* p) const noexcept;
};
using LargeBuffer = std::unique_ptr<std::uint8_t[], LargeBufferFree>;
// Throws std::bad_alloc when the memory cannot be had; bytes 0 gives an empty buffer.
LargeBuffer AllocateLargeBuffer(std::size_t bytes);

} // namespace platform

template <>
struct std::is_error_code_enum<platform::SpecialFile> : std::true_type {};
