#include "logfiles/LogReader.h"

#include "logfiles/LogText.h"
#include "logfiles/PathText.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace spectr {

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
    // Contents undefined: the read fills them. A long recording gets huge pages where the OS
    // offers them.
    r.data_ = platform::AllocateLargeBuffer(count * kRecordSize);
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


// The OS side: open a regular file, tell its size, read it front to back.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path) {
        if ((error_ = file_.OpenForReading(path))) return;
        // A directory, a pipe or a device has no fixed length to load (and /dev/zero no end).
        const platform::FileKind kind = file_.Kind(error_);
        if (error_) return;
        if (kind == platform::FileKind::Directory) {
            error_ = std::make_error_code(std::errc::is_a_directory);
            return;
        }
        if (kind != platform::FileKind::Regular) {
            error_ = std::make_error_code(std::errc::invalid_argument);
            return;
        }
        size_ = file_.Size(error_);
    }

    std::error_code error() const { return error_; }
    std::uint64_t size() const { return size_; }

    // Reads up to n bytes on from where the last read stopped; returns how many arrived
    // before the end of the file (it may have shrunk since its size was taken).
    std::size_t ReadAll(std::uint8_t* dst, std::size_t n, std::error_code& ec) {
        const std::size_t got = file_.ReadAt(dst, n, offset_, ec);
        offset_ += got;
        return got;
    }

private:
    platform::File file_;
    std::error_code error_;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
};

std::string ReadErrorPrefix(const std::filesystem::path& path) { return logtext::ReadErrorPrefix(path); }

} // namespace

LoadResult LoadLogFile(const std::filesystem::path& path) { return LoadLogFile(path, {}); }

LoadResult LoadLogFile(const std::filesystem::path& path, const LoadProgress& progress,
                       std::size_t pieceBytes) {
    LoadResult res;
    InputFile file(path);
    if (file.error()) {
        res.Status = LoadStatus::OpenFailed;
        res.OsError = file.error();
        res.Message = logtext::CannotOpen();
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
        res.Message = ReadErrorPrefix(path) + logtext::EmptyFile();
    } else if (res.IgnoredBytes != 0) {
        res.Status = LoadStatus::PartialTail;
        res.Message = ReadErrorPrefix(path) + logtext::PartialRecord(res.IgnoredBytes, res.Records.size());
    }
    return res;
}

} // namespace spectr
