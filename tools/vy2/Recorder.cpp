#include "tools/vy2/Recorder.h"

#include "logfiles/LogIoError.h"
#include "logfiles/LogText.h"
#include "record/MeasureRecord.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace spectr::vy2 {

std::optional<std::int64_t> ParseDurationMs(std::string_view text) {
    std::int64_t unitMs = 1000;
    if (!text.empty()) {
        switch (text.back()) {
        case 's': unitMs = 1000; text.remove_suffix(1); break;
        case 'm': unitMs = 60'000; text.remove_suffix(1); break;
        case 'h': unitMs = 3'600'000; text.remove_suffix(1); break;
        default: break;
        }
    }
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    if (value > kMaxDurationMs / unitMs)
        return std::nullopt;
    return value * unitMs;
}

std::optional<std::uint64_t> ParseSizeMB(std::string_view text) {
    // Digits, at most one dot, at most six decimals (a byte is 0.000001 MB): no exponents,
    // signs, spaces or locale-dependent separators.
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (whole.size() > 7 || fraction.size() > 6 || (dot != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::uint64_t bytes = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    std::uint64_t scale = 1'000'000;
    bytes *= scale;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        scale /= 10;
        bytes += static_cast<std::uint64_t>(c - '0') * scale;
    }
    if (bytes < kRecordSize || bytes > 1'000'000ull * 1'000'000ull)
        return std::nullopt;
    return bytes;
}

std::filesystem::path RotatedName(const std::filesystem::path& base, unsigned number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%03u", number);
    std::filesystem::path name = base;
    const std::filesystem::path ext = base.has_extension() ? base.extension() : std::filesystem::path(".vy2");
    name.replace_filename(base.stem().string() + digits + ext.string());
    return name;
}

std::optional<std::vector<std::uint8_t>> ParseAddressList(std::string_view text, std::string* why) {
    auto refuse = [&](const std::string& w) -> std::optional<std::vector<std::uint8_t>> {
        if (why)
            *why = w;
        return std::nullopt;
    };
    auto number = [](std::string_view t) -> std::optional<unsigned> {
        unsigned v = 0;
        if (t.empty() || t.size() > 3)
            return std::nullopt;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size() || v < 1 || v > 255)
            return std::nullopt;
        return v;
    };
    std::vector<std::uint8_t> out;
    bool seen[256] = {};
    if (text.empty())
        return refuse("no address given");
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const auto first = number(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        if (!first || !last)
            return refuse("\"" + std::string(item) + "\" is not an address from 1 to 255 or a range such as 1-50");
        if (*last < *first)
            return refuse("the range \"" + std::string(item) + "\" runs downwards");
        for (unsigned a = *first; a <= *last; ++a) {
            if (seen[a])
                return refuse("address " + std::to_string(a) + " is given twice");
            seen[a] = true;
            out.push_back(static_cast<std::uint8_t>(a));
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::filesystem::path MeterFileName(const std::filesystem::path& base, std::uint8_t address) {
    std::filesystem::path name = base;
    const std::filesystem::path ext = base.has_extension() ? base.extension() : std::filesystem::path(".vy2");
    name.replace_filename(base.stem().string() + "-a" + std::to_string(address) + ext.string());
    return name;
}

std::vector<std::uint8_t> RecordOptions::Addresses() const {
    return NetAddrs.empty() ? std::vector<std::uint8_t>{NetAddr} : NetAddrs;
}

RecordOptions RecordOptions::ForMeter(std::uint8_t address) const {
    RecordOptions o = *this;
    o.NetAddr = address;
    o.NetAddrs.clear();
    if (SeveralMeters())
        o.Output = MeterFileName(Output, address);
    return o;
}

// ---- One meter -------------------------------------------------------------------------------

Recorder::Meter::Meter(Recorder& owner, platform::MessageBus& bus, RecordOptions options,
                       std::function<double()> oleNow)
    : owner_(owner), options_(std::move(options)), context_(std::make_unique<QObject>()) {
    SessionHooks h;
    h.oleNow = std::move(oleNow);
    h.steadyMs = owner_.now_;
    h.writerMs = owner_.now_;
    // An exception must not unwind into the bus's dispatch: it ends the recording instead.
    h.guard = [this](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            owner_.fail(e.what());
        }
    };
    h.storedLink = [this] {
        return StoredLink{options_.Port, static_cast<std::int32_t>(options_.BaudRate), options_.NetAddr, true,
                          options_.Line};
    };
    // After the end a registration starts nothing.
    h.viewing = [this] { return phase_ == Phase::Finished; };
    session_ = std::make_unique<Session>(bus, owner_.timers_, state_, std::move(h));
    Session& session = *session_;
    // Unattended, with other meters or recorders on the line: a request that had to wait for
    // its turn is followed by the next as soon as it is answered, not a second later.
    session.link().SetCatchUp(true);
    QObject* context = context_.get();
    QObject::connect(&session, &Session::agentRegistered, context, [this] {
        if (phase_ == Phase::WaitingForAgent)
            phase_ = Phase::Identifying;
        owner_.searching_ = false;
    });
    QObject::connect(&session, &Session::deviceIdentified, context, [this](const QByteArray& id) {
        linkAnswered();
        deviceId_.assign(id.constData(), static_cast<std::size_t>(id.size()));
        if (phase_ != Phase::Finished) {
            phase_ = Phase::Recording;
            if (OnIdentified)
                OnIdentified();
        }
    });
    QObject::connect(&session, &Session::exchangeFinished, context,
                     [this](const Exchange& e) { exchangeFinished(e); });
    QObject::connect(&session, &Session::recordWritten, context, [this] {
        ++records_;
        const TMeasureRecord& r = state_.Poll.Snapshot;
        if (r.Kind == kKindParams) {
            unsigned serial = 0;
            const std::string& text = state_.Poll.Params.SerialText;
            if (std::from_chars(text.data(), text.data() + text.size(), serial).ec == std::errc() && serial <= 0xFFFF)
                serial_ = static_cast<std::uint16_t>(serial);
        }
        // The record just appended is the session's snapshot.
        if (OnRecordWritten && state_.LogFile && state_.LogFile->RecordsWritten() > 0)
            OnRecordWritten(state_.LogFile->RecordsWritten() - 1, r);
    });
    QObject::connect(&session, &Session::agentErrorReported, context, [this](std::uint8_t type) {
        // The registration broadcast went unanswered. Before the first answer: still waiting
        // for the agent. After it: the agent has gone away, and an unattended recording must
        // not sit there for good.
        if (type == 5 && (phase_ == Phase::Identifying || phase_ == Phase::Recording)) {
            phase_ = Phase::WaitingForAgent;
            // A stop that waited for this meter's reply waits no more: it is gone with the agent.
            if (stopping_) {
                stopping_ = false;
                end();
                owner_.meterEnded();
                return;
            }
            owner_.agentLost();
        }
    });
    // Inside the writer's own tick: only noted here, the writer stays.
    QObject::connect(&session, &Session::recordingFailed, context,
                     [this](const QString& problem) { owner_.fail(problem.toStdString()); });
    session.BeforeAppend = [this](LogWriter& file) { beforeAppend(file); };
    // A request the agent left unanswered: the link registers again by itself.
    QObject::connect(&session, &Session::requestLost, context, [this] { requestLost(); });
    session.link().SetAgentTimeout(options_.AgentTimeoutMs);
    // The command line has checked the rate against what the agent accepts.
    session.link().SetMaxBaudRate(kMaxBaudRate);
}

void Recorder::Meter::exchangeFinished(const Exchange& e) {
    linkAnswered(); // a reply or an error: the agent serves this recording
    if (e.outcome != agentlink::ExchangeOutcome::Good)
        countError();
    agentlink::TFormAgent& link = session_->link();
    if (e.outcome == agentlink::ExchangeOutcome::NoAnswer) {
        if (noAnswers_++ == 0)
            firstNoAnswerMs_ = owner_.now_();
        // Among several meters, one that does not answer is asked seldom: each of its
        // requests holds the shared line for the whole response time-out.
        if (noAnswers_ >= kQuietAfter && owner_.meters_.size() > 1 && phase_ != Phase::Finished) {
            if (link.CommandInterval() != kQuietRetryMs) {
                quietBefore_ = link.CommandInterval();
                link.SetCommandInterval(kQuietRetryMs);
            }
            if (!quiet_) {
                quiet_ = true;
                quietSinceMs_ = firstNoAnswerMs_;
                if (OnQuietChanged)
                    OnQuietChanged(true);
            }
        }
    } else if (e.outcome == agentlink::ExchangeOutcome::Good || e.outcome == agentlink::ExchangeOutcome::WrongCrc ||
               e.outcome == agentlink::ExchangeOutcome::Exception) {
        // The meter said something: it is there.
        noAnswers_ = 0;
        // Unless identification has set the pace of the records meanwhile, the old pace again.
        if (link.CommandInterval() == kQuietRetryMs)
            link.SetCommandInterval(quietBefore_ > 0 ? quietBefore_ : 1000);
        if (quiet_) {
            quiet_ = false;
            if (OnQuietChanged)
                OnQuietChanged(false);
        }
    }
    requestEnded();
}

// Just before a record is appended: a file that is full or due to rotate gives way to the next.
void Recorder::Meter::beforeAppend(LogWriter& file) {
    const bool full = options_.RotateBytes != 0 && (file.RecordsWritten() + 1) * kRecordSize > options_.RotateBytes;
    if ((full || rotateDue_) && file.RecordsWritten() > 0)
        rotate();
    rotateDue_ = false;
}

// Only while recording: of the two identification probes, sent in both CRC orders, the meter
// answers one, so a missing answer there is no fault.
void Recorder::Meter::countError() {
    if (phase_ == Phase::Recording)
        ++errors_;
}

void Recorder::Meter::requestLost() {
    if (phase_ == Phase::Finished)
        return;
    ++lostRequests_;
    countError();
    // A stop that waited for this request's reply waits no more.
    if (stopping_) {
        requestEnded();
        return;
    }
    if (owner_.OnRequestLost)
        owner_.OnRequestLost(*this);
    if (!restoreTimer_ || !restoreTimer_->enabled())
        restoreTimer_ = owner_.timer(kLinkRestoreMs, [this] {
            restoreTimer_->setEnabled(false);
            std::string who;
            if (owner_.meters_.size() > 1)
                who = " for the meter at address " + std::to_string(options_.NetAddr);
            owner_.fail("the agent has answered no request" + who + " for " + std::to_string(kLinkRestoreMs / 1000) +
                        " s since one went unanswered (" + std::to_string(lostRequests_) +
                        " lost); registering again did not restore the link");
        });
}

void Recorder::Meter::linkAnswered() {
    if (restoreTimer_)
        restoreTimer_->setEnabled(false);
}

void Recorder::Meter::requestEnded() {
    if (!stopping_)
        return;
    stopping_ = false;
    end();
    owner_.meterEnded();
}

void Recorder::Meter::rotate() {
    state_.LogFile->Close();
    openNext();
}

// The first file starts the session's recording; a rotation reuses its writer.
void Recorder::Meter::openNext() {
    auto create = [this](const std::filesystem::path& name) {
        if (state_.LogFile)
            state_.LogFile->Create(name, LogWriter::CreateMode::New);
        else
            session_->startRecording(name, LogWriter::CreateMode::New);
    };
    if (!options_.Rotates()) {
        create(options_.Output);
        current_ = options_.Output;
        ++files_;
        if (OnFileCreated)
            OnFileCreated(current_);
        return;
    }
    // A name that exists is passed over, never emptied: a second run with the same name
    // goes on after the files of the first.
    for (int tries = 0;; ++tries) {
        const std::filesystem::path name = RotatedName(options_.Output, nextNumber_++);
        try {
            create(name);
            current_ = name;
            ++files_;
            if (OnFileCreated)
                OnFileCreated(current_);
            return;
        } catch (const LogIoError& e) {
            if (e.code() != std::errc::file_exists || tries >= 100'000)
                throw;
        }
    }
}

bool Recorder::Meter::end() {
    if (phase_ == Phase::Finished)
        return false;
    phase_ = Phase::Finished;
    stopping_ = false;
    // Nothing more is appended: a late reply is no part of this recording.
    session_->setRecordingPaused(true);
    session_->haltLink();
    if (restoreTimer_)
        restoreTimer_->setEnabled(false);
    return true;
}

bool Recorder::Meter::close(std::string& problem) {
    try {
        session_->stopRecording();
        return true;
    } catch (const std::exception& e) {
        problem = e.what();
        return false;
    }
}

// ---- The recording ----------------------------------------------------------------------------

Recorder::Recorder(platform::MessageBus& bus, platform::TimerService& timers, RecordOptions options,
                   LogWriter::NowMs now, std::function<double()> oleNow)
    : options_(std::move(options)), timers_(timers), now_(std::move(now)) {
    for (const std::uint8_t address : options_.Addresses()) {
        meters_.push_back(std::unique_ptr<Meter>(new Meter(*this, bus, options_.ForMeter(address), oleNow)));
        // The agent's descriptions of its ports (a few hundred messages for each client that
        // asks) are the same for every meter of the port, and a recording shows none: asked
        // once. Fifty meters registering at once would otherwise hold the agent up for seconds,
        // long enough for its response time-out to pass over a reply already waiting.
        if (meters_.size() > 1)
            meters_.back()->session_->link().SetPortTexts(false);
    }
}

Recorder::~Recorder() {
    for (auto& m : meters_)
        m->session_->BeforeAppend = nullptr;
}

std::unique_ptr<platform::Timer> Recorder::timer(int ms, std::function<void()> tick) {
    auto t = timers_.createTimer();
    t->setInterval(ms);
    t->setOnTimer(std::move(tick));
    t->setEnabled(true);
    return t;
}

Recorder::Phase Recorder::CurrentPhase() const {
    if (finished_)
        return Phase::Finished;
    Phase furthest = Phase::WaitingForAgent;
    for (const auto& m : meters_)
        if (m->phase_ != Phase::Finished)
            furthest = std::max(furthest, m->phase_);
    return furthest;
}

std::uint64_t Recorder::Records() const {
    std::uint64_t n = 0;
    for (const auto& m : meters_)
        n += m->records_;
    return n;
}

std::uint64_t Recorder::Errors() const {
    std::uint64_t n = 0;
    for (const auto& m : meters_)
        n += m->errors_;
    return n;
}

unsigned Recorder::Files() const {
    unsigned n = 0;
    for (const auto& m : meters_)
        n += m->files_;
    return n;
}

std::uint64_t Recorder::LostRequests() const {
    std::uint64_t n = 0;
    for (const auto& m : meters_)
        n += m->lostRequests_;
    return n;
}

void Recorder::Start() {
    // Several meters, fixed names: none is created while another's name is taken, so that a
    // refused start leaves nothing behind.
    if (!options_.Rotates() && meters_.size() > 1)
        for (const auto& m : meters_) {
            std::error_code ec;
            if (std::filesystem::symlink_status(m->options_.Output, ec).type() != std::filesystem::file_type::not_found)
                throw LogIoError(std::make_error_code(std::errc::file_exists), logtext::CreateOp(), m->options_.Output);
        }
    for (auto& m : meters_) {
        m->openNext();
        m->first_ = m->current_;
    }
    searchTimer_ = timer(kAgentSearchMs, [this] {
        searchTimer_->setEnabled(false);
        if (!finished_ && allWaitingForAgent() && OnAgentSearch) {
            searching_ = true;
            OnAgentSearch();
        }
    });
    if (options_.DurationMs > 0)
        durationTimer_ = timer(static_cast<int>(options_.DurationMs), [this] {
            durationTimer_->setEnabled(false);
            Stop();
        });
    if (options_.RotateMs > 0)
        rotateTimer_ = timer(static_cast<int>(options_.RotateMs), [this] {
            for (auto& m : meters_)
                m->rotateDue_ = true;
        });
}

bool Recorder::allWaitingForAgent() const {
    return std::all_of(meters_.begin(), meters_.end(),
                       [](const auto& m) { return m->phase_ == Phase::WaitingForAgent; });
}

void Recorder::AgentStarted() {
    graceTimer_ = timer(kAgentStartMs, [this] {
        graceTimer_->setEnabled(false);
        if (!finished_ && allWaitingForAgent())
            fail("the agent was started but did not answer within " + std::to_string(kAgentStartMs / 1000) + " s");
    });
}

void Recorder::Stop() {
    if (finished_ || stopping_)
        return;
    stopping_ = true;
    // The reply to a request in flight is on its way: the agent has read it from the meter,
    // so it belongs in the file. Anything else ends at once.
    for (auto& m : meters_) {
        if (m->phase_ == Phase::Recording && m->session_->link().RequestOutstanding())
            m->stopping_ = true;
        else
            m->end();
    }
    if (std::none_of(meters_.begin(), meters_.end(), [](const auto& m) { return m->stopping_; })) {
        finish();
        return;
    }
    graceTimer_ = timer(kStopGraceMs, [this] {
        graceTimer_->setEnabled(false);
        finish();
    });
}

void Recorder::meterEnded() {
    if (!stopping_ || finished_)
        return;
    if (std::all_of(meters_.begin(), meters_.end(), [](const auto& m) { return m->phase_ == Phase::Finished; }))
        finish();
}

void Recorder::agentLost() {
    // Every meter's link notices on its own, within a registration period: the recording
    // looks for the agent once, when none has it any more.
    if (!allWaitingForAgent() || searching_)
        return;
    ++agentLosses_;
    if (OnAgentLost)
        OnAgentLost();
    // As at the start: the program starts an agent, which then has kAgentStartMs to answer.
    // The links re-register by themselves and the controllers identify the meters again; the
    // records go on into the same files.
    if (!finished_ && allWaitingForAgent() && OnAgentSearch) {
        searching_ = true;
        OnAgentSearch();
    }
}

bool Recorder::end() {
    if (finished_)
        return false;
    finished_ = true;
    stopping_ = false;
    for (auto& m : meters_)
        m->end();
    for (auto* t : {&rotateTimer_, &durationTimer_, &graceTimer_, &searchTimer_})
        if (*t)
            (*t)->setEnabled(false);
    return true;
}

void Recorder::finish() {
    if (!end())
        return;
    // Every file is closed, even after one failed to close.
    std::string problem;
    for (auto& m : meters_) {
        std::string p;
        if (!m->close(p) && problem.empty())
            problem = p;
    }
    if (!problem.empty()) {
        if (OnFailure)
            OnFailure(problem);
        return;
    }
    if (OnFinished)
        OnFinished();
}

void Recorder::fail(const std::string& problem) {
    if (!end())
        return;
    // The writers are left open: this may run inside one's own tick. Their records are
    // written; the destructor closes them.
    if (OnFailure)
        OnFailure(problem);
}

} // namespace spectr::vy2
