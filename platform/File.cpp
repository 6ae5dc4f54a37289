/*
 * Turns single OS reads and writes into whole-buffer loops, gives non-regular files their own
 * error codes, and hands the one handle between File objects. The open calls only map their
 * arguments to a Use for Open. WriteWholeFile chains CreateForAppending, Write and Close, and
 * removes the file after any failure that follows its creation.
 */
#include "platform/File.h"

#include <string>

namespace platform {

namespace {
class SpecialFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "platform.file"; }
    std::string message(int kind) const override {
        switch (static_cast<SpecialFile>(kind)) {
        case SpecialFile::Fifo: return "not a regular file (a FIFO)";
        case SpecialFile::CharacterDevice: return "not a regular file (a character device)";
        case SpecialFile::BlockDevice: return "not a regular file (a block device)";
        case SpecialFile::Socket: return "not a regular file (a socket)";
        // Other, and any number outside the enum, gets the plain wording.
        case SpecialFile::Other: break;
        }
        return "not a regular file";
    }
};
} // namespace

std::error_code make_error_code(SpecialFile kind) {
    // One static category object, so codes made here compare equal by category.
    static const SpecialFileCategory category;
    return {static_cast<int>(kind), category};
}

std::error_code NotWritableAsFile(const std::filesystem::path& path) {
    std::error_code ec;
    switch (std::filesystem::status(path, ec).type()) {
    case std::filesystem::file_type::directory: return std::make_error_code(std::errc::is_a_directory);
    case std::filesystem::file_type::fifo: return SpecialFile::Fifo;
    case std::filesystem::file_type::character: return SpecialFile::CharacterDevice;
    case std::filesystem::file_type::block: return SpecialFile::BlockDevice;
    case std::filesystem::file_type::socket: return SpecialFile::Socket;
    case std::filesystem::file_type::regular:
    case std::filesystem::file_type::not_found:
    // none means status itself failed with ec set; returning nothing leaves the open to report its
    // own reason.
    case std::filesystem::file_type::none: return {};
    // An unknown type counts as Other, unless status reported an error.
    default: return ec ? std::error_code() : make_error_code(SpecialFile::Other);
    }
}

File::~File() { (void)Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
    // The own handle is closed before the other's is taken, so it is not leaked; the self check
    // keeps it from closing the handle it would take.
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
        // After a short read the next call resumes where it stopped: asked for 880 bytes at offset
        // 1000 and given 500, it then asks for 380 at 1500.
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
        // A write that takes nothing without an error would loop forever, so it ends as io_error.
        if (put == 0) return std::make_error_code(std::errc::io_error);
        done += put;
    }
    return {};
}

std::error_code WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t n) {
    File file;
    if (const std::error_code ec = file.CreateForAppending(path)) return ec;
    std::error_code ec = file.Write(data, n);
    const std::error_code closeError = file.Close();
    // The write's error wins; a close error is reported only when the write succeeded.
    if (!ec) ec = closeError;
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ec;
}

} // namespace platform
