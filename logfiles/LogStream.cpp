#include "logfiles/LogStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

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
    // Every read names its offset, so the sequential pass and ReadAt() never move each other.
    auto file = std::make_unique<platform::File>();
    // Non-blocking, in case the path became a FIFO since it was looked at.
    if (const std::error_code ec = file->OpenForReading(path)) {
        Fail(ec);
        return false;
    }
    std::error_code ec;
    const platform::FileKind kind = file->Kind(ec);
    if (ec) {
        Fail(ec);
        return false;
    }
    if (kind != platform::FileKind::Regular) {
        Fail(std::make_error_code(std::errc::invalid_argument), "not a regular file");
        return false;
    }
    sizeAtOpen_ = file->Size(ec);
    if (ec) {
        Fail(ec);
        return false;
    }
    buffer_.reset(new std::uint8_t[kBufferRecords * kRecordSize]);
    file_ = std::move(file);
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
    std::error_code ec;
    const std::size_t got = file_->ReadAt(buffer_.get() + have_, cap - have_, bytesRead_, ec);
    have_ += got;
    bytesRead_ += got;
    if (ec) {
        Fail(ec);
        return false;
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
    std::error_code ec;
    const std::size_t got = file_->ReadAt(one_, kRecordSize, index * kRecordSize, ec);
    if (ec) {
        Fail(ec);
        return std::nullopt;
    }
    if (got < kRecordSize) return std::nullopt;
    return RecordView(std::span<const std::uint8_t, kRecordSize>(one_, kRecordSize));
}

std::size_t LogStream::ReadRecordsAt(std::uint64_t first, std::size_t count, std::uint8_t* dst) {
    if (!file_ || count == 0) return 0;
    if (first > std::numeric_limits<std::uint64_t>::max() / kRecordSize - count) return 0;
    const std::size_t want = count * kRecordSize;
    std::error_code ec;
    const std::size_t got = file_->ReadAt(dst, want, first * kRecordSize, ec);
    if (ec) {
        Fail(ec);
        return 0;
    }
    return got / kRecordSize;
}

std::optional<std::uint64_t> LogStream::CurrentSize() {
    if (!file_) return std::nullopt;
    std::error_code ec;
    const std::uint64_t size = file_->Size(ec);
    if (ec) {
        Fail(ec);
        return std::nullopt;
    }
    return size;
}

bool LogStream::StillLinked() { return !file_ || file_->StillLinked(); }

bool LogStream::NamedBy(const std::filesystem::path& path) { return !file_ || file_->IsNamedBy(path); }

} // namespace spectr
