#include "platform/File.h"

#ifndef NOMINMAX
#define NOMINMAX // std::min, not the macro
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// ReadFile and WriteFile count in a DWORD; a gibibyte a call keeps well inside it.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;

// INVALID_HANDLE_VALUE is -1 as well, so the class's "no handle" stands for it.
HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

// Readers and the writer share the file; no one may delete it while it is open.
std::error_code File::Open(const std::filesystem::path& path, Use use) {
    (void)Close();
    // The recorder may hold the file open for writing while it is read; the writer's handle
    // is the only one writing, so its position stays at the end.
    HANDLE h = use == Use::Read
                   ? CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                   : CreateFileW(path.c_str(), GENERIC_WRITE, kShare, nullptr,
                                 use == Use::Replace ? CREATE_ALWAYS : CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    // A device or a pipe (NUL, COM1, \\.\pipe\...) takes data somewhere else, or waits.
    if (const DWORD type = GetFileType(h); use != Use::Read && type != FILE_TYPE_DISK) {
        CloseHandle(h);
        return make_error_code(type == FILE_TYPE_PIPE ? SpecialFile::Fifo : SpecialFile::CharacterDevice);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return {};
}

FileKind File::Kind(std::error_code&) const {
    // A directory cannot be opened this way at all; a pipe, console or device can.
    return GetFileType(Native(handle_)) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
}

std::uint64_t File::Size(std::error_code& ec) const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Native(handle_), &size)) {
        ec = LastError();
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::StillLinked() const { return true; } // a file open here cannot be deleted anyway

bool File::IsNamedBy(const std::filesystem::path&) const { return true; } // nor renamed

std::size_t File::ReadOnce(void* dst, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(Native(handle_), dst, static_cast<DWORD>(std::min(n, kMaxCall)), &got, &ov)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        ec = LastError();
        return 0;
    }
    return got;
}

std::size_t File::WriteOnce(const void* src, std::size_t n, std::error_code& ec) {
    DWORD put = 0;
    if (!WriteFile(Native(handle_), src, static_cast<DWORD>(std::min(n, kMaxCall)), &put, nullptr)) {
        ec = LastError();
        return 0;
    }
    return put;
}

std::error_code File::SyncData() {
    return FlushFileBuffers(Native(handle_)) ? std::error_code() : LastError();
}

std::error_code File::TruncateTo(std::uint64_t size) {
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(Native(handle_), FileEndOfFileInfo, &eof, sizeof eof)) return LastError();
    // The next write goes where the file now ends, not where the last one stopped.
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(Native(handle_), none, nullptr, FILE_END)) return LastError();
    return {};
}

std::error_code File::Close() {
    if (!IsOpen()) return {};
    const bool closed = CloseHandle(Native(handle_)) != 0;
    const std::error_code ec = closed ? std::error_code() : LastError();
    handle_ = kNoHandle;
    return ec;
}

void LargeBufferFree::operator()(std::uint8_t* p) const noexcept { std::free(p); }

LargeBuffer AllocateLargeBuffer(std::size_t bytes) {
    if (bytes == 0) return {};
    // malloc, not new[]: the read fills the buffer, so zeroing it first would only touch every
    // page twice.
    auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!p) throw std::bad_alloc();
    return LargeBuffer(p);
}

} // namespace platform
