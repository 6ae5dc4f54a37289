#include "logfiles/LogStream.h"

#include "logfiles/LogText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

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

namespace {

// How many member files of a set stay open at once: the pass's, the last (followed as it grows,
// and kept open so that its deletion is seen as for one file) and a few for jumps.
constexpr std::size_t kOpenMembers = 4;

// "night-012.vy2" -> {"night", 12, ".vy2"} when the number is written as RotatedName writes it:
// three digits at least, no leading zero beyond those.
struct RotationName {
    std::string stem;
    std::uint64_t number = 0;
    std::string ext;
};

std::optional<RotationName> ParseRotationName(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::string ext = file.extension().string();
    const std::string base = name.substr(0, name.size() - ext.size());
    const std::size_t dash = base.rfind('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    const std::string digits = base.substr(dash + 1);
    if (digits.size() < 3 || digits.size() > 9 || (digits.size() > 3 && digits[0] == '0')) return std::nullopt;
    RotationName r{base.substr(0, dash), 0, ext};
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), r.number);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || r.number == 0) return std::nullopt;
    return r;
}

fs::path RotationMember(const fs::path& folder, const RotationName& r, std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return folder / (r.stem + "-" + digits + r.ext);
}

} // namespace

std::vector<fs::path> RotationSet(const fs::path& name, std::vector<fs::path>* missing) {
    if (missing) missing->clear();
    const std::optional<RotationName> mine = ParseRotationName(name);
    if (!mine) return {name};
    const fs::path folder = name.parent_path();
    std::map<std::uint64_t, fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::optional<RotationName> r = ParseRotationName(it->path().filename());
        if (r && r->stem == mine->stem && r->ext == mine->ext)
            found.emplace(r->number, RotationMember(folder, *r, r->number));
    }
    found.emplace(mine->number, name); // listed or not (a folder that cannot be listed)
    if (found.size() == 1) return {name};
    std::vector<fs::path> set;
    std::uint64_t expect = found.begin()->first;
    for (const auto& [number, path] : found) {
        for (; missing && expect < number && missing->size() < 1000; ++expect)
            missing->push_back(RotationMember(folder, *mine, expect));
        expect = number + 1;
        set.push_back(number == mine->number ? name : path);
    }
    return set;
}

LogStream::LogStream() = default;
LogStream::~LogStream() = default;

bool LogStream::IsOpen() const { return file_ != nullptr || IsSet(); }

void LogStream::Close() {
    members_.clear();
    memberFiles_.clear();
    memberUsed_.clear();
    notes_.clear();
    passMember_ = 0;
    passOffset_ = 0;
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
    members_.push_back(LogMember{path, 0, sizeAtOpen_ / kRecordSize, sizeAtOpen_, 0});
    return true;
}

bool LogStream::OpenSet(const std::vector<fs::path>& names, bool discover) {
    Close();
    std::vector<fs::path> wanted = names;
    std::vector<fs::path> missing;
    if (discover && names.size() == 1) wanted = RotationSet(names.front(), &missing);
    if (wanted.size() == 1) return Open(wanted.front());

    // Each file looked at in turn, one open at a time.
    struct Candidate {
        LogMember member;
        std::size_t given = 0;
        std::uint64_t tail = 0;
    };
    std::vector<Candidate> candidates;
    std::vector<fs::path> seen; // canonical names: the same file named twice counts once
    std::error_code firstError;
    std::string firstMessage;
    std::vector<std::string> notes; // Open() below starts afresh each time
    for (std::size_t n = 0; n < wanted.size(); ++n) {
        const fs::path& path = wanted[n];
        if (!Open(path)) {
            if (!firstError) {
                firstError = error_;
                firstMessage = message_;
            }
            notes.push_back(logtext::MemberLeftOut(path, logtext::CannotOpen() + " (" + message_ + ")"));
            continue;
        }
        Candidate c;
        c.member = members_.front();
        c.given = n;
        c.tail = sizeAtOpen_ % kRecordSize;
        std::error_code canonicalError;
        const fs::path canonical = fs::weakly_canonical(path, canonicalError);
        if (!canonicalError) {
            if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
            seen.push_back(canonical);
        }
        if (const auto first = ReadAt(0))
            c.member.FirstTime = first->Time();
        else if (error_) {
            notes.push_back(logtext::MemberLeftOut(path, message_));
            continue;
        }
        candidates.push_back(std::move(c));
    }
    Close();
    notes_ = std::move(notes);
    for (const fs::path& gap : missing) notes_.push_back(logtext::MemberMissing(gap));
    if (candidates.empty()) {
        Fail(firstError ? firstError : std::make_error_code(std::errc::no_such_file_or_directory),
             firstMessage.empty() ? "no file given" : firstMessage);
        return false;
    }
    // Files without a whole record add nothing; a set of only such files is one empty log.
    auto firstKey = [](const Candidate& c) {
        return std::isfinite(c.member.FirstTime) ? c.member.FirstTime : std::numeric_limits<double>::infinity();
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if ((a.member.Count == 0) != (b.member.Count == 0)) return a.member.Count != 0;
        return firstKey(a) < firstKey(b) || (firstKey(a) == firstKey(b) && a.given < b.given);
    });
    // A recording that has just moved on to its next file leaves that file empty for a moment:
    // an empty file that comes last by name (the highest number of a rotation set, or the last
    // name given) is kept as the last member after the files with records, followed as it grows,
    // rather than left out.
    const bool followEmpty = candidates.size() > 1 && candidates.front().member.Count != 0 &&
                             candidates.back().member.Size == 0 && candidates.back().given + 1 == wanted.size();
    std::size_t lastMember = candidates.size() - 1; // the one that may end in a partial record
    if (!followEmpty)
        while (lastMember > 0 && candidates[lastMember].member.Count == 0) --lastMember;
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        Candidate& c = candidates[k];
        const bool keptEmpty = followEmpty && k + 1 == candidates.size();
        const bool last = k == lastMember;
        if (c.member.Count == 0 && !keptEmpty) {
            if (members_.empty() && k + 1 == candidates.size()) {
                // Nothing in any of them: the last one stands for the set, as an empty file.
                c.member.First = 0;
                members_.push_back(c.member);
                break;
            }
            notes_.push_back(logtext::MemberLeftOut(c.member.Path, c.tail ? logtext::PartialRecord(c.tail, 0)
                                                                          : logtext::EmptyFile()));
            continue;
        }
        if (!last && c.tail)
            notes_.push_back(logtext::ReadErrorPrefix(c.member.Path) + logtext::PartialRecord(c.tail, c.member.Count));
        c.member.First = next;
        next += c.member.Count;
        members_.push_back(c.member);
    }
    if (members_.size() == 1) {
        // One file with records is left: it reads as that file alone.
        std::vector<std::string> keep = std::move(notes_);
        const fs::path only = members_.front().Path;
        const bool opened = Open(only);
        notes_ = std::move(keep);
        return opened;
    }
    sizeAtOpen_ = members_.back().First * kRecordSize + members_.back().Size;
    memberFiles_.resize(members_.size());
    memberUsed_.assign(members_.size(), 0);
    buffer_.reset(new std::uint8_t[kBufferRecords * kRecordSize]);
    // The last member is held open from here, as one file is: it is the one followed.
    return memberFile(members_.size() - 1) != nullptr;
}

std::size_t LogStream::MemberOf(std::uint64_t index) const {
    if (members_.empty()) return 0;
    const auto it = std::upper_bound(members_.begin(), members_.end(), index,
                                     [](std::uint64_t i, const LogMember& m) { return i < m.First; });
    return it == members_.begin() ? 0 : static_cast<std::size_t>(it - members_.begin() - 1);
}

platform::File* LogStream::memberFile(std::size_t m) {
    memberUsed_[m] = ++fileTick_;
    if (memberFiles_[m]) return memberFiles_[m].get();
    std::size_t open = 0;
    for (const auto& f : memberFiles_) open += f != nullptr;
    if (open >= kOpenMembers) {
        std::size_t oldest = members_.size();
        for (std::size_t k = 0; k < members_.size(); ++k)
            if (memberFiles_[k] && k != passMember_ && k + 1 != members_.size() && (oldest == members_.size() || memberUsed_[k] < memberUsed_[oldest]))
                oldest = k;
        if (oldest < members_.size()) memberFiles_[oldest].reset();
    }
    const fs::path& path = members_[m].Path;
    if (std::string kind = NotRegularFileKind(path); !kind.empty()) {
        Fail(std::make_error_code(std::errc::invalid_argument),
             logtext::ReadErrorPrefix(path) + "not a regular file (" + kind + ")");
        return nullptr;
    }
    auto file = std::make_unique<platform::File>();
    if (const std::error_code ec = file->OpenForReading(path)) {
        Fail(ec, logtext::ReadErrorPrefix(path) + ec.message());
        return nullptr;
    }
    memberFiles_[m] = std::move(file);
    return memberFiles_[m].get();
}

// The pass over a set: each member up to the whole records it held at the opening (the last
// as far as it reaches), a partial record left at a member's end dropped.
bool LogStream::FillSet() {
    const std::size_t cap = kBufferRecords * kRecordSize;
    const std::size_t rest = have_ - used_;
    if (rest) std::memmove(buffer_.get(), buffer_.get() + used_, rest);
    have_ = rest;
    used_ = 0;
    for (;;) {
        const bool last = passMember_ + 1 == members_.size();
        const LogMember& m = members_[passMember_];
        std::size_t want = cap - have_;
        if (!last) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m.Count * kRecordSize - passOffset_));
        std::size_t got = 0;
        if (want) {
            platform::File* f = memberFile(passMember_);
            if (!f) return false;
            std::error_code ec;
            got = f->ReadAt(buffer_.get() + have_, want, passOffset_, ec);
            if (ec) {
                Fail(ec, logtext::ReadErrorPrefix(m.Path) + ec.message());
                return false;
            }
        }
        have_ += got;
        passOffset_ += got;
        bytesRead_ += got;
        if (have_ >= kRecordSize) return true;
        if (got != 0) continue;
        if (last) return false;
        have_ = 0; // a record cut short in a member that was not the last
        ++passMember_;
        passOffset_ = 0;
    }
}

// Keeps the unused rest (less than a record) and reads until the buffer is full or the file
// ends. True when at least one whole record is there.
bool LogStream::Fill() {
    if (IsSet()) return FillSet();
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
    if (!IsOpen() || atEnd_ || error_) return std::nullopt;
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
    if (IsSet()) {
        if (ReadSetAt(index, 1, one_) != 1) return std::nullopt;
        return RecordView(std::span<const std::uint8_t, kRecordSize>(one_, kRecordSize));
    }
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

std::size_t LogStream::ReadSetAt(std::uint64_t first, std::size_t count, std::uint8_t* dst) {
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t index = first + done;
        const std::size_t m = MemberOf(index);
        const LogMember& member = members_[m];
        const bool last = m + 1 == members_.size();
        const std::uint64_t local = index - member.First;
        if (!last && local >= member.Count) break;
        std::size_t want = count - done;
        if (!last) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, member.Count - local));
        if (local > std::numeric_limits<std::uint64_t>::max() / kRecordSize - want) break;
        platform::File* f = memberFile(m);
        if (!f) return 0;
        std::error_code ec;
        const std::size_t got = f->ReadAt(dst + done * kRecordSize, want * kRecordSize, local * kRecordSize, ec);
        if (ec) {
            Fail(ec, logtext::ReadErrorPrefix(member.Path) + ec.message());
            return 0;
        }
        done += got / kRecordSize;
        if (got < want * kRecordSize) break; // the member no longer holds them all
    }
    return done;
}

std::size_t LogStream::ReadRecordsAt(std::uint64_t first, std::size_t count, std::uint8_t* dst) {
    if (IsSet()) return count == 0 ? 0 : ReadSetAt(first, count, dst);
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
    if (IsSet()) {
        // The members before the last count what they held at the opening; the last is looked at.
        platform::File* f = memberFile(members_.size() - 1);
        if (!f) return std::nullopt;
        std::error_code ec;
        const std::uint64_t size = f->Size(ec);
        if (ec) {
            Fail(ec, logtext::ReadErrorPrefix(members_.back().Path) + ec.message());
            return std::nullopt;
        }
        return members_.back().First * kRecordSize + size;
    }
    if (!file_) return std::nullopt;
    std::error_code ec;
    const std::uint64_t size = file_->Size(ec);
    if (ec) {
        Fail(ec);
        return std::nullopt;
    }
    return size;
}

bool LogStream::StillLinked() {
    if (IsSet()) {
        platform::File* f = memberFile(members_.size() - 1);
        return !f || f->StillLinked();
    }
    return !file_ || file_->StillLinked();
}

bool LogStream::NamedBy(const std::filesystem::path& path) {
    if (IsSet()) {
        platform::File* f = memberFile(members_.size() - 1);
        return !f || f->IsNamedBy(path);
    }
    return !file_ || file_->IsNamedBy(path);
}

} // namespace spectr
