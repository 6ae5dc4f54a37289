/*
 * Serves records of a log opened through LogStream one at a time, without loading the file. Open
 * or OpenSet hands the stream to opened(), which counts whole records from the size at opening.
 * record() first compares the current size, then asks fetch() for the block holding the index;
 * fetch() reuses a cached block or refills the least recently used one with a positioned read. A
 * short read or a smaller size goes through shrankTo(), which lowers count_, empties every cached
 * block and sets message_. Refresh() only moves count_ up or down, and message_ is cleared at the
 * start of record() and Refresh() so that it reports the latest call alone.
 */
#include "logfiles/LogOnDemand.h"

#include "logfiles/LogText.h"
#include "logfiles/PathText.h"

#include <algorithm>
#include <limits>

namespace spectr {

namespace {


std::string ReadErrorPrefix(const std::filesystem::path& path) { return logtext::ReadErrorPrefix(path); }

// Whole records in a byte count, clamped to the largest size_t when the quotient does not fit;
// with 880-byte records, 2000 bytes give 2.
std::size_t WholeRecords(std::uint64_t size) {
    const std::uint64_t n = size / kRecordSize;
    return n > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                       : static_cast<std::size_t>(n);
}

} // namespace

OnDemandLog::OnDemandLog() = default;
OnDemandLog::~OnDemandLog() = default;
OnDemandLog::OnDemandLog(OnDemandLog&&) noexcept = default;
OnDemandLog& OnDemandLog::operator=(OnDemandLog&&) noexcept = default;

bool OnDemandLog::IsOpen() const { return file_ && file_->IsOpen(); }

// Resets everything but tick_, which only orders cache uses; emptying cache_ makes the next fetch
// allocate its blocks afresh.
void OnDemandLog::Close() {
    file_.reset();
    cache_.clear();
    path_.clear();
    count_ = 0;
    message_.clear();
}

OnDemandOpen OnDemandLog::Open(const std::filesystem::path& path) {
    Close();
    OnDemandOpen res;
    auto file = std::make_unique<LogStream>();
    if (!file->Open(path)) {
        res.Status = LoadStatus::OpenFailed;
        res.OsError = file->error();
        res.Message = logtext::CannotOpen();
        return res;
    }
    return opened(std::move(file), path);
}

OnDemandOpen OnDemandLog::OpenSet(const std::vector<std::filesystem::path>& names, bool discover) {
    Close();
    auto file = std::make_unique<LogStream>();
    if (!file->OpenSet(names, discover)) {
        OnDemandOpen res;
        res.Status = LoadStatus::OpenFailed;
        res.OsError = file->error();
        res.Message = logtext::CannotOpen();
        res.Notes = file->notes();
        for (const std::string& note : res.Notes)
            res.Message += "\n" + note;
        return res;
    }
    // The last member is the one that grows, so it becomes path_ and names the partial-tail
    // message; the notes are copied before file is moved away.
    const std::filesystem::path followed = file->members().back().Path;
    const std::vector<std::string> notes = file->notes();
    OnDemandOpen res = opened(std::move(file), followed);
    res.Notes = notes;
    for (const std::string& note : notes)
        res.Message += (res.Message.empty() ? "" : "\n") + note;
    return res;
}

OnDemandOpen OnDemandLog::opened(std::unique_ptr<LogStream> file, const std::filesystem::path& path) {
    OnDemandOpen res;
    res.FileSize = file->SizeAtOpen();
    res.IgnoredBytes = res.FileSize % kRecordSize;
    // An empty file or set is not kept: file is destroyed here, so IsOpen() stays false and size()
    // 0.
    if (res.FileSize == 0) {
        res.Status = LoadStatus::Empty;
        res.Message = ReadErrorPrefix(path) + logtext::EmptyFile();
        return res;
    }
    file_ = std::move(file);
    path_ = path;
    count_ = WholeRecords(res.FileSize);
    if (res.IgnoredBytes != 0) {
        res.Status = LoadStatus::PartialTail;
        // The last member's whole records, since only that member may end in the partial piece
        // counted here.
        res.Message = ReadErrorPrefix(path) + logtext::PartialRecord(res.IgnoredBytes, file_->members().back().Count);
    }
    return res;
}

std::vector<std::filesystem::path> OnDemandLog::paths() const {
    std::vector<std::filesystem::path> all;
    if (file_)
        for (const LogMember& m : file_->members()) all.push_back(m.Path);
    return all;
}

const LogMember* OnDemandLog::memberOf(std::size_t i) const {
    if (!file_ || file_->members().empty()) return nullptr;
    return &file_->members()[file_->MemberOf(i)];
}

void OnDemandLog::dropCache() {
    // Blocks are marked empty so that no lookup matches them; their buffers are kept for reuse.
    for (Block& b : cache_) b.count = 0;
}

void OnDemandLog::shrankTo(std::size_t records) {
    const std::size_t before = count_;
    // The min keeps a larger figure from raising the count; the message still reports the count
    // before and after.
    count_ = std::min(count_, records);
    dropCache();
    message_ = logtext::Shrunk(path_, before, count_);
}

const OnDemandLog::Block* OnDemandLog::fetch(std::size_t i) {
    ++tick_;
    for (Block& b : cache_) {
        if (b.count && i >= b.first && i - b.first < b.count) {
            b.used = tick_;
            return &b;
        }
    }
    // The least recently used block, or a new one while there are fewer than kCacheBlocks.
    Block* slot = nullptr;
    if (cache_.size() < kCacheBlocks) {
        cache_.emplace_back();
        slot = &cache_.back();
        slot->bytes.reset(new std::uint8_t[kBlockRecords * kRecordSize]);
    } else {
        slot = &*std::min_element(cache_.begin(), cache_.end(),
                                  [](const Block& a, const Block& b) { return a.used < b.used; });
    }
    // Blocks start at multiples of kBlockRecords: record 70 falls in the block starting at 64.
    const std::uint64_t first = i / kBlockRecords * kBlockRecords;
    // The block at the end may be short: with count_ 74, the block from 64 asks for 10 records,
    // and first never exceeds i, which is below count_.
    const std::size_t want = std::min<std::uint64_t>(kBlockRecords, count_ - first);
    const std::size_t got = file_->ReadRecordsAt(first, want, slot->bytes.get());
    slot->first = first;
    slot->count = got;
    slot->used = tick_;
    // The slot is left empty on error so that no later lookup serves its partly read bytes.
    if (file_->error()) {
        slot->count = 0;
        message_ = ReadErrorPrefix(path_) + file_->message();
        return nullptr;
    }
    if (got < want) {
        // The file no longer reaches record first + want - 1.
        // Never more than the read reached, so that a file growing back meanwhile cannot send
        // this round again.
        const std::optional<std::uint64_t> size = file_->CurrentSize();
        const std::size_t reached = static_cast<std::size_t>(first) + got;
        // With count_ 100 and i 70, a read of block 64 that gets 10 records gives reached 74; if
        // the file now holds 80 whole records, count_ becomes 74 and the second fetch asks for
        // exactly 10.
        shrankTo(size ? std::min(WholeRecords(*size), reached) : reached);
        if (i >= count_) return nullptr;
        return fetch(i); // the part still there, read again: the cache was dropped
    }
    return slot;
}

std::optional<TMeasureRecord> OnDemandLog::record(std::size_t i) {
    message_.clear();
    if (!IsOpen()) return std::nullopt;
    // A cached block may outlive the bytes it came from: one fstat tells a file cut short
    // before its old records are shown again.
    if (const std::optional<std::uint64_t> size = file_->CurrentSize();
        size && WholeRecords(*size) < count_)
        shrankTo(WholeRecords(*size));
    if (i >= count_) return std::nullopt;
    const Block* b = fetch(i);
    if (!b) return std::nullopt;
    // Byte offset of record i inside the block; i - b->first is below the block's count, so the
    // span stays inside its buffer.
    const std::size_t at = static_cast<std::size_t>(i - b->first) * kRecordSize;
    return RecordView(std::span<const std::uint8_t, kRecordSize>(b->bytes.get() + at, kRecordSize))
        .Decode();
}

LogChange OnDemandLog::Refresh() {
    message_.clear();
    if (!IsOpen()) return LogChange::Same;
    const std::optional<std::uint64_t> size = file_->CurrentSize();
    if (!size) {
        message_ = ReadErrorPrefix(path_) + file_->message();
        return LogChange::Failed;
    }
    const std::size_t now = WholeRecords(*size);
    if (now < count_) {
        shrankTo(now);
        return LogChange::Shrank;
    }
    if (now == count_) return LogChange::Same;
    // The block holding the old last record may have been read short of a full block: it is
    // still right, and records past it are misses that read the new part.
    count_ = now;
    return LogChange::Grew;
}

bool OnDemandLog::Deleted() { return IsOpen() && !file_->StillLinked(); }

// StillLinked is checked first, so a deleted file reads as Deleted and not as Renamed.
bool OnDemandLog::Renamed() { return IsOpen() && file_->StillLinked() && !file_->NamedBy(path_); }

} // namespace spectr
