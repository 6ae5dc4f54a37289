#include "platform/File.h"

namespace platform {

File::~File() { (void)Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)Close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

std::error_code File::OpenForReading(const std::filesystem::path& path) {
    return Open(path, Use::Read);
}

std::error_code File::CreateForAppending(const std::filesystem::path& path, IfExists ifExists) {
    return Open(path, ifExists == IfExists::Fail ? Use::CreateNew : Use::Replace);
}

std::size_t File::ReadAt(void* dst, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    auto* bytes = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = ReadOnce(bytes + done, n - done, offset + done, ec);
        if (ec || got == 0) break; // a failure, or the end (the file may have shrunk)
        done += got;
    }
    return done;
}

std::error_code File::Write(const void* src, std::size_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    std::size_t done = 0;
    while (done < n) {
        std::error_code ec;
        const std::size_t put = WriteOnce(bytes + done, n - done, ec);
        if (ec) return ec;
        if (put == 0) return std::make_error_code(std::errc::io_error);
        done += put;
    }
    return {};
}

} // namespace platform
