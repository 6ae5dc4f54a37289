#include "publish/Publisher.h"

#include "logfiles/LogStream.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spectr::publish {
namespace {

// How far back the state of the meter (serial, frequency) is looked for when publishing
// resumes in the middle of a log, and how far ahead a spectrum record that comes before the
// first parameter record looks for its serial.
constexpr std::uint64_t kLookBack = 4096;
constexpr std::uint64_t kLookAhead = 16;
constexpr auto kIdleWait = std::chrono::milliseconds(200);
constexpr auto kConnectGrace = std::chrono::seconds(2);
// Messages in flight up to which acknowledgements may wait for the client's next read.
constexpr std::size_t kLazyInFlight = 8;

// Writes `text` to `path` so that a reader sees the old or the new contents, never a part:
// a temporary file beside it, synced, renamed over it.
bool WriteAtomically(const std::filesystem::path& path, const std::string& text, std::string& error) {
    const std::filesystem::path tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ok && ::fdatasync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        error = "cannot write " + tmp.string() + ": " + std::strerror(savedErrno);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::filesystem::path CursorPathFor(const std::filesystem::path& log) { return log.string() + ".publish"; }

Publisher::Publisher(std::filesystem::path log, PublishOptions options)
    : log_(std::move(log)), options_(std::move(options)),
      cursorPath_(options_.cursorPath.empty() ? CursorPathFor(log_) : options_.cursorPath) {
    if (options_.window == 0) options_.window = 1;
    client_.OnConnect = [this](int rc, const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            connected_ = rc == 0;
            if (rc == 0) {
                everConnected_ = true;
                problem_.clear();
                refused_ = false;
            } else {
                problem_ = "the broker refused the connection: " + text;
                // A wrong user or password, or a client not allowed, stays so: a caller that
                // waits for the end of a backfill is told.
                refused_ = rc == 2 || rc == 4 || rc == 5;
            }
            // What was sent and not acknowledged before goes out again from the log.
            rewind_ = true;
        }
        wake_.notify_all();
        if (rc == 0) {
            if (!statusTopic_.empty()) {
                std::string error;
                client_.Publish(statusTopic_, "online", 1, true, error);
            }
            event("connected to " + options_.url.Display());
        } else {
            event("the broker at " + options_.url.Display() + " refused the connection: " + text);
        }
    };
    client_.OnDisconnect = [this](int rc, const std::string& text) {
        bool was;
        {
            std::lock_guard lock(mutex_);
            was = connected_;
            connected_ = false;
            if (rc != 0) problem_ = "connection lost: " + text;
        }
        wake_.notify_all();
        if (rc != 0 && was) event("connection to " + options_.url.Display() + " lost: " + text + "; retrying");
    };
    client_.OnPublished = [this](int mid) {
        {
            std::lock_guard lock(mutex_);
            const auto it = inflight_.find(mid);
            if (it == inflight_.end()) {
                // The worker has not noted this id yet (or it is the status message).
                earlyAcks_.insert(mid);
                wake_.notify_all(); // Stop() may wait for its status message
                return;
            }
            const std::uint64_t index = it->second;
            const bool wasFull = inflight_.size() >= options_.window;
            inflight_.erase(it);
            markAcked(index);
            // The worker waits for a free place in the window or for the end of the log
            // (and switches to the next log) or WaitDone for the last acknowledgement; a cursor
            // save falls due by the worker's own clock.
            if (!wasFull && acked_ < known_) return;
        }
        wake_.notify_all();
    };
}

Publisher::~Publisher() {
    Stop();
    closeCursor();
}

void Publisher::event(const std::string& line) {
    if (OnEvent) OnEvent(line);
}

std::uint64_t Publisher::resumePoint(const std::filesystem::path& log, const std::filesystem::path& cursorPath,
                                     std::uint64_t records) {
    std::uint64_t from = 0;
    std::ifstream in(cursorPath, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        const auto cursor = DecodeCursor(text.str());
        if (!cursor) {
            event("the cursor file " + cursorPath.string() + " is damaged; publishing from the first record");
        } else if (cursor->target != options_.url.Display()) {
            event("the cursor file " + cursorPath.string() + " is for " + cursor->target +
                  "; publishing to " + options_.url.Display() + " from the first record");
        } else if (cursor->acked > records) {
            event("the cursor file " + cursorPath.string() + " counts " + std::to_string(cursor->acked) +
                  " records, the log holds " + std::to_string(records) +
                  " (a new log under the same name?); publishing from the first record");
        } else {
            from = cursor->acked;
        }
    } else if (options_.cursorAtOnce) {
        std::string error;
        if (!WriteAtomically(cursorPath, EncodeCursor(Cursor{options_.url.Display(), 0}), error))
            event(error + " (publishing goes on; a restart would not know of " + log.string() + ")");
    }
    return from;
}

bool Publisher::Start(std::string& error) {
    LogStream probe;
    if (!probe.Open(log_)) {
        error = "cannot open " + log_.string() + ": " + probe.message();
        return false;
    }
    const std::uint64_t records = probe.RecordsAtOpen();
    probe.Close();
    const std::uint64_t from = resumePoint(log_, cursorPath_, records);
    {
        std::lock_guard lock(mutex_);
        known_ = std::max(known_, records);
        next_ = acked_ = savedAcked_ = resumedFrom_ = from;
        backlogEnd_ = options_.allHistorical ? UINT64_MAX : std::max(backlogEnd_, records);
        started_ = true;
        stop_ = false;
    }
    loop_ = NetworkLoop::Shared();
    loop_->Add(this);
    return true;
}

bool Publisher::AddLog(const std::filesystem::path& next, std::string& error) {
    LogStream probe;
    if (!probe.Open(next)) {
        error = "cannot open " + next.string() + ": " + probe.message();
        return false;
    }
    Pending p;
    p.log = next;
    p.cursor = CursorPathFor(next);
    p.known = probe.RecordsAtOpen();
    probe.Close();
    p.from = resumePoint(p.log, p.cursor, p.known);
    p.backlogEnd = options_.allHistorical ? UINT64_MAX : p.known;
    {
        std::lock_guard lock(mutex_);
        later_.push_back(std::move(p));
    }
    if (loop_) loop_->Wake(this);
    return true;
}

bool Publisher::PublishSide(const std::string& leaf, const std::string& payload, const std::string& serial) {
    {
        std::lock_guard lock(mutex_);
        if (!connected_ || !loop_) return false;
        const std::string& s = serial.empty() ? serial_ : serial;
        side_.emplace_back(options_.url.prefix + "/" + (s.empty() ? std::string("unknown") : s) + "/" + leaf, payload);
    }
    loop_->Wake(this);
    return true;
}

// With the lock held (released while the cursor is written).
void Publisher::switchLog(std::unique_lock<std::mutex>& lock) {
    saveCursor(lock, true);
    Pending p = std::move(later_.front());
    later_.pop_front();
    log_ = std::move(p.log);
    cursorPath_ = std::move(p.cursor);
    known_ = p.known;
    next_ = acked_ = savedAcked_ = p.from;
    backlogEnd_ = p.backlogEnd;
    inflight_.clear();
    earlyAcks_.clear();
    ackedAhead_.clear();
    lastSave_ = {};
    ++logGeneration_;
    event("publishing " + log_.string() + " from record " + std::to_string(p.from));
}

void Publisher::OnRecordWritten(std::uint64_t index) {
    {
        std::lock_guard lock(mutex_);
        std::uint64_t& known = later_.empty() ? known_ : later_.back().known;
        std::uint64_t& backlogEnd = later_.empty() ? backlogEnd_ : later_.back().backlogEnd;
        known = std::max(known, index + 1);
        // Written while the broker cannot be reached: it goes out later, as history. The first
        // connection being made (milliseconds, normally) is no outage.
        if (clientStarted_ && !connected_ &&
            (everConnected_ || std::chrono::steady_clock::now() - clientStartedAt_ > kConnectGrace))
            backlogEnd = std::max(backlogEnd, index + 1);
    }
    // Nobody waits for more records but the loop (WaitDone waits for acknowledgements).
    if (loop_) loop_->Wake(this);
}

void Publisher::SetLogComplete() {
    {
        std::lock_guard lock(mutex_);
        complete_ = true;
    }
    wake_.notify_all();
    if (loop_) loop_->Wake(this);
}

bool Publisher::WaitDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout, [&] { return allDone() || refused_ || stop_; });
    return allDone();
}

void Publisher::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        started_ = false;
        stop_ = true; // from here the loop serves the connection but publishes no record
    }
    wake_.notify_all();
    // A goodbye disconnect sends no last will: the offline status goes out by hand.
    std::optional<int> mid;
    loop_->Call([&] {
        {
            std::lock_guard lock(mutex_);
            if (!connected_ || statusTopic_.empty()) return;
            earlyAcks_.clear();
        }
        std::string error;
        mid = client_.Publish(statusTopic_, "offline", 1, true, error);
    });
    if (mid) {
        loop_->Wake(this); // for the write, if the socket did not take it at once
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return earlyAcks_.count(*mid) != 0 || !connected_; });
    }
    loop_->Call([&] { client_.Stop(); });
    loop_->Remove(this);
    std::unique_lock lock(mutex_);
    saveCursor(lock, true);
    closeCursor();
}

Publisher::Stats Publisher::GetStats() const {
    std::lock_guard lock(mutex_);
    Stats s;
    s.log = log_;
    s.logsAhead = later_.size();
    s.records = known_;
    s.acked = acked_;
    s.resumedFrom = resumedFrom_;
    s.messages = messages_;
    s.connected = connected_;
    s.refused = refused_;
    s.problem = problem_;
    return s;
}

// With the lock held.
void Publisher::markAcked(std::uint64_t index) {
    if (index < acked_) return;
    ackedAhead_.insert(index);
    while (!ackedAhead_.empty() && *ackedAhead_.begin() <= acked_) {
        if (*ackedAhead_.begin() == acked_) ++acked_;
        ackedAhead_.erase(ackedAhead_.begin());
    }
}

// With the lock held.
bool Publisher::saveCursor(std::unique_lock<std::mutex>& lock, bool force) {
    if (acked_ == savedAcked_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastSave_ < options_.cursorInterval) return false;
    lastSave_ = now;
    const bool sync = force || now - lastSync_ >= options_.cursorSyncInterval;
    if (sync) lastSync_ = now;
    // The write and its data sync happen without the lock: a recorder that notes a record
    // meanwhile does not wait for the disk. Only this thread changes the cursor's path.
    const std::uint64_t acked = acked_;
    const std::filesystem::path path = cursorPath_;
    lock.unlock();
    std::string error;
    const bool ok = writeCursor(path, EncodeCursor(Cursor{options_.url.Display(), acked}), sync, error);
    lock.lock();
    if (ok) {
        savedAcked_ = acked;
        cursorError_.clear();
    } else if (error != cursorError_) { // told once, not at every try
        cursorError_ = error;
        event(error + " (publishing goes on; a restart would send records again)");
    }
    return true;
}

// A cursor file is made by the atomic replacement (synced); after that, while it is the same
// file, its text is rewritten in place, synced when `sync`. Its text never gets shorter (the
// count only grows), so a reader sees the old count or the new one: the few bytes lie in one
// sector. A process killed leaves what it wrote to the kernel; a machine that loses its power
// keeps the count of the last sync, or a newer one. In place, a sync writes one block and no
// directory entry, which matters with fifty meters a process.
bool Publisher::writeCursor(const std::filesystem::path& path, const std::string& text, bool sync,
                            std::string& error) {
    if (cursorFd_ >= 0) {
        struct stat st {};
        if (cursorFdPath_ == path && text.size() >= cursorSize_ && ::fstat(cursorFd_, &st) == 0 && st.st_nlink > 0) {
            if (::pwrite(cursorFd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                (!sync || ::fdatasync(cursorFd_) == 0)) {
                cursorSize_ = text.size();
                return true;
            }
            // Made again below: a failure there is the one told.
        }
        closeCursor();
    }
    if (!WriteAtomically(path, text, error)) return false;
    cursorFd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (cursorFd_ >= 0) {
        cursorFdPath_ = path;
        cursorSize_ = text.size();
    }
    return true;
}

void Publisher::closeCursor() {
    if (cursorFd_ >= 0) ::close(cursorFd_);
    cursorFd_ = -1;
    cursorFdPath_.clear();
    cursorSize_ = 0;
}

// The serial and frequency in force before record `index`: from the nearest parameter record
// before it. Only the worker (or Start, before it) reads the log.
Publisher::MeterState Publisher::stateBefore(std::uint64_t index) {
    MeterState s;
    LogStream log;
    if (!log.Open(log_)) return s;
    for (std::uint64_t i = index; i > 0 && index - i < kLookBack; --i) {
        const auto v = log.ReadAt(i - 1);
        if (!v) break;
        if (v->Kind() != kKindParams) continue;
        s.serial = std::to_string(SerialOf(*v));
        s.maxFreq = MaxFreqOf(*v, 0);
        break;
    }
    return s;
}

void Publisher::startClient(const std::string& serial) {
    MqttClient::Options o;
    o.url = options_.url;
    o.password = options_.password;
    o.caFile = options_.caFile;
    o.clientId = options_.clientId.empty() ? "spectr-" + std::to_string(::getpid()) : options_.clientId;
    o.reconnectDelayMaxSeconds = options_.reconnectDelayMaxSeconds;
    if (options_.statusTopic) {
        statusTopic_ = StatusTopic(options_.url.prefix, serial);
        o.will = std::make_pair(statusTopic_, std::string("offline"));
    }
    std::string error;
    if (!client_.Start(o, error)) {
        std::lock_guard lock(mutex_);
        problem_ = error;
        refused_ = true;
        event(error);
        return;
    }
}

int Publisher::Socket(short& events) {
    bool eager;
    {
        // A recording's trickle (a message or two in flight) has its acknowledgements read at
        // the client's next quarter second; a backlog, the connection being made, the end of a
        // log and a stop have them read at once.
        std::lock_guard lock(mutex_);
        eager = stop_ || complete_ || !connected_ || inflight_.size() > kLazyInFlight;
    }
    return client_.Socket(events, eager);
}

NetworkLoop::Clock::time_point Publisher::Run(short revents) {
    // Acknowledgements and connection changes first (the callbacks), then what they allow.
    client_.Service(revents);
    std::deque<std::pair<std::string, std::string>> side;
    {
        std::lock_guard lock(mutex_);
        side.swap(side_);
    }
    for (const auto& [topic, payload] : side) {
        std::string error;
        client_.Publish(topic, payload, 1, false, error); // not connected after all: dropped
    }
    const auto due = step();
    // Once more for what the step started: a connection to make, a message to write.
    return std::min(due, client_.Service(0));
}

// Cursor saves fall due on a grid of the clock, so that the publishers of a process save in
// one wake-up of the loop, not in one each.
static NetworkLoop::Clock::time_point OnGrid(NetworkLoop::Clock::time_point t) {
    constexpr auto grid = std::chrono::milliseconds(500);
    return NetworkLoop::Clock::time_point((t.time_since_epoch() / grid + 1) * grid);
}

NetworkLoop::Clock::time_point Publisher::step() {
    using Clock = NetworkLoop::Clock;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!opened_) {
            opened_ = true;
            const std::filesystem::path path = log_;
            const std::uint64_t from = next_;
            lock.unlock();
            openError_ = reader_.Open(path) ? std::string() : reader_.message();
            MeterState s = stateBefore(from);
            lock.lock();
            state_ = std::move(s);
            continue;
        }
        // The lock was let go for the write: what happened meanwhile (a stop, a record, an
        // acknowledgement) is looked at again.
        if (saveCursor(lock, false)) continue;
        if (rewind_) {
            rewind_ = false;
            inflight_.clear();
            earlyAcks_.clear();
            ackedAhead_.clear();
            if (next_ != acked_) {
                next_ = acked_;
                lock.unlock();
                MeterState s = stateBefore(next_);
                lock.lock();
                // At the start of a later log of a series the meter is the one of the log before.
                if (!s.serial.empty() || generation_ == 0) state_ = std::move(s);
            }
            continue;
        }
        if (!later_.empty() && acked_ >= known_ && next_ >= known_) {
            switchLog(lock);
            continue;
        }
        if (generation_ != logGeneration_) {
            // The next log of the series: the meter is the same, its state goes on unless the
            // log is taken up in its middle.
            generation_ = logGeneration_;
            const std::uint64_t from = next_;
            const std::filesystem::path path = log_;
            lock.unlock();
            openError_ = reader_.Open(path) ? std::string() : reader_.message();
            std::optional<MeterState> s;
            if (from > 0) s = stateBefore(from);
            lock.lock();
            if (s && !s->serial.empty()) state_ = std::move(*s);
            continue;
        }
        if (reopen_) {
            // A record could not be read: a second later, or at the next record, again.
            reopen_ = false;
            if (!openError_.empty()) {
                const std::filesystem::path path = log_;
                lock.unlock();
                openError_ = reader_.Open(path) ? std::string() : reader_.message();
                lock.lock();
            }
            continue;
        }
        const bool haveRecord = next_ < known_;
        const bool canSend = !clientStarted_ || (connected_ && inflight_.size() < options_.window);
        if (!haveRecord || !canSend || refused_) {
            // Everything that changes this wakes the loop; only a cursor save falls due by itself.
            return acked_ != savedAcked_ ? OnGrid(lastSave_ + options_.cursorInterval) : NetworkLoop::kNever;
        }
        if (options_.ratePerSecond > 0) {
            const auto now = Clock::now();
            if (now < nextSlot_) return nextSlot_;
            const auto step = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / options_.ratePerSecond));
            nextSlot_ = std::max(nextSlot_ + step, now - step);
        }
        const std::uint64_t index = next_;
        const std::uint64_t known = known_;
        const bool historical = index < backlogEnd_;
        const bool complete = currentComplete();
        lock.unlock();

        // The record, read back from the log.
        std::optional<RecordView> read;
        if (openError_.empty()) read = reader_.ReadAt(index);
        if (!read) {
            lock.lock();
            if (problem_.empty() || problem_.rfind("cannot read", 0) != 0) {
                problem_ = "cannot read record " + std::to_string(index) + " of " + log_.string() + ": " +
                           (openError_.empty() ? reader_.message() : openError_);
                event(problem_ + "; trying again");
            }
            reopen_ = true;
            return Clock::now() + std::chrono::seconds(1);
        }
        const RecordView& v = *read;

        RecordContext ctx;
        ctx.index = index;
        ctx.historical = historical;
        ctx.port = options_.port;
        ctx.serial = state_.serial;
        ctx.maxFreq = state_.maxFreq;
        if (v.Kind() == kKindParams) {
            ctx.serial = std::to_string(SerialOf(v));
        } else if (v.Kind() == kKindSpectrum && ctx.serial.empty()) {
            // A spectrum before the meter's first parameter record: its serial comes from the
            // parameter record that follows, which the recorder writes a second later.
            if (auto ahead = serialAhead(index, known)) {
                ctx.serial = *ahead;
            } else if (complete || known - index > kLookAhead) {
                ctx.serial = "unknown";
            } else {
                lock.lock();
                if (known_ == known && !stop_ && !currentComplete() && !rewind_) return NetworkLoop::kNever; // for the next record
                continue;
            }
        }
        std::optional<Message> message =
            FormatRecord(v, ctx, options_.url.prefix, options_.format, options_.toUtc);
        if (v.Kind() == kKindParams) {
            state_.serial = ctx.serial;
            state_.maxFreq = MaxFreqOf(v, state_.maxFreq);
        }

        lock.lock();
        if (rewind_ || next_ != index) continue; // the connection changed meanwhile: start over
        if (v.Kind() == kKindParams) serial_ = ctx.serial;
        if (!message) { // nothing to publish in this record
            ++next_;
            markAcked(index);
            wake_.notify_all();
            continue;
        }
        if (!clientStarted_) {
            clientStarted_ = true;
            clientStartedAt_ = std::chrono::steady_clock::now();
            lock.unlock();
            startClient(ctx.serial);
            lock.lock();
            continue; // the record goes out once connected
        }
        lock.unlock();
        std::string error;
        const std::optional<int> mid = client_.Publish(message->topic, message->payload, 1, false, error);
        lock.lock();
        if (!mid) {
            // Not connected after all: the record is published again after the reconnection.
            problem_ = "cannot publish: " + error;
            return Clock::now() + kIdleWait;
        }
        ++messages_;
        if (rewind_) continue; // published into a connection that has gone: sent again
        ++next_;
        // Acknowledged before it was noted here? Not on this thread, which also reads the
        // acknowledgements; any early one is of the status message or of a connection gone.
        const bool early = earlyAcks_.count(*mid) != 0;
        earlyAcks_.clear();
        if (early)
            markAcked(index);
        else
            inflight_[*mid] = index;
        if (allDone()) wake_.notify_all();
    }
    return NetworkLoop::kNever;
}

std::optional<std::string> Publisher::serialAhead(std::uint64_t index, std::uint64_t known) {
    LogStream log;
    if (!log.Open(log_)) return std::nullopt;
    for (std::uint64_t i = index + 1; i < known && i <= index + kLookAhead; ++i) {
        const auto v = log.ReadAt(i);
        if (!v) break;
        if (v->Kind() == kKindParams) return std::to_string(SerialOf(*v));
    }
    return std::nullopt;
}

} // namespace spectr::publish
