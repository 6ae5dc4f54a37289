#include "app/session/Session.h"

#include "app/session/PortProblem.h"

#include <chrono>
#include <utility>

namespace spectr {

namespace {

constexpr std::uint8_t kReportSlaveId = 0x11; // the identification probe's function

// How far back from a spectrum record the parameter record shown with it is looked for. A
// recording alternates the two kinds, so it is the record before unless the meter refused
// the parameter read for a while; half the reader's cache, so a look stays cheap.
constexpr std::size_t kParamsLookBack = 8 * OnDemandLog::kBlockRecords;

// The parameter record nearest before record `position`, within the look-back.
std::optional<TMeasureRecord> ParamsBefore(OnDemandLog& log, std::size_t position) {
    for (std::size_t i = position; i > 0 && position - i < kParamsLookBack; --i) {
        std::optional<TMeasureRecord> r = log.record(i - 1);
        if (!r)
            return std::nullopt;
        if (r->Kind == kKindParams)
            return r;
    }
    return std::nullopt;
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Session::Session(platform::MessageBus& bus, platform::TimerService& timers, SessionState& state, SessionHooks hooks,
                 QObject* parent)
    : QObject(parent), state_(state), hooks_(std::move(hooks)), timers_(timers) {
    qRegisterMetaType<spectr::Exchange>();
    if (!hooks_.decimalSeparator)
        hooks_.decimalSeparator = [] { return std::string("."); };
    if (!hooks_.steadyMs)
        hooks_.steadyMs = SteadyMs;
    if (!hooks_.trafficMs)
        hooks_.trafficMs = hooks_.steadyMs;
    if (!hooks_.writerMs)
        hooks_.writerMs = LogWriter::SteadyNowMs;
    if (!hooks_.guard)
        hooks_.guard = [](const std::function<void()>& f) { f(); };
    if (!hooks_.storedLink)
        hooks_.storedLink = [] { return StoredLink{}; };
    if (!hooks_.viewing)
        hooks_.viewing = [] { return false; };

    link_ = std::make_unique<agentlink::TFormAgent>(bus, timers);
    // The start values of the link: idle, screening replies, one request a second.
    link_->SetCommandInterval(1000);
    link_->SetCRCDirection(0);
    link_->SetCommandEnable(false);
    link_->SetEnableMBMonitoring(true);
    // vyagent says what each port is and why one fails; the maker's agent ignores the question.
    link_->SetPortTexts(true);
    poll_ = std::make_unique<PollController>(*link_, state_.Poll, hooks_.oleNow, hooks_.decimalSeparator);
    poll_->AddListener(*this);
    bindLink();
}

Session::~Session() {
    // The link goes with the session; nothing it raises from here on reaches anybody.
    link_->OnSendString = nullptr;
    link_->OnRegistration = nullptr;
    link_->OnError = nullptr;
    link_->OnMBError = nullptr;
    link_->OnMBWrongCRC = nullptr;
    link_->OnPortSettingsRefreshed = nullptr;
    link_->OnWire = nullptr;
    link_->OnStall = nullptr;
    poll_->RemoveListener(*this);
    poll_.reset();
    link_.reset();
}

// Every event of the link comes here and nowhere else.
void Session::bindLink() {
    agentlink::TFormAgent& l = *link_;
    l.OnWire = [this](agentlink::TFormAgent*, agentlink::WireKind kind, std::string_view hex, std::uint8_t) {
        const std::int64_t now = hooks_.trafficMs();
        switch (kind) {
        case agentlink::WireKind::Request:
            traffic_.request(now, hex);
            emit trafficChanged();
            break;
        case agentlink::WireKind::Reply:
            // Its verdict follows at once, from the link's screening.
            replyPending_ = true;
            pendingHex_.assign(hex);
            pendingAt_ = now;
            break;
        case agentlink::WireKind::AgentError:
            errorPending_ = true;
            pendingAt_ = now;
            break;
        }
    };
    l.OnSendString = [this](agentlink::TFormAgent*, std::span<const std::uint8_t> bytes, int command, int, int) {
        reply(bytes, command);
    };
    l.OnMBWrongCRC = [this](agentlink::TFormAgent*) {
        agentlink::ReplyVerdict v;
        v.outcome = agentlink::ExchangeOutcome::WrongCrc;
        finishReply(v, {}, link_->CurentCommand());
    };
    l.OnMBError = [this](agentlink::TFormAgent*, std::uint8_t address, std::uint8_t function, std::uint8_t code) {
        finishReply(agentlink::ReplyVerdict{agentlink::ExchangeOutcome::Exception, address, function, code}, {},
                    link_->CurentCommand());
    };
    l.OnError = [this](agentlink::TFormAgent*, std::uint8_t type) { agentError(type); };
    l.OnStall = [this](agentlink::TFormAgent*) {
        // The reply that was on the wire, if any, will not be judged now.
        replyPending_ = errorPending_ = false;
        guarded([&] { emit requestLost(); });
    };
    l.OnRegistration = [this](agentlink::TFormAgent*, int, platform::WindowHandle agent) {
        guarded([&] { registration(agent); });
    };
    l.OnPortSettingsRefreshed = [this](agentlink::TFormAgent*) { guarded([&] { emit portSettingsRefreshed(); }); };
}

// ---- The link ------------------------------------------------------------------------------------

void Session::registration(platform::WindowHandle agentHandle) {
    poll_->Registration(agentHandle, hooks_.storedLink(), hooks_.viewing());
}

void Session::linkStart() { poll_->LinkStart(); }

void Session::linkStop() { poll_->LinkStop(); }

void Session::haltLink() {
    link_->SetCommandEnable(false);
    if (health_.running()) {
        health_.stop();
        emit linkStopped();
    }
}

void Session::reply(std::span<const std::uint8_t> bytes, int command) {
    // Screened by the link once the meter is identified; before that every whole reply comes
    // through, and the same rule judges it in either CRC order.
    agentlink::ReplyVerdict v;
    if (link_->EnableMBMonitoring()) {
        if (!bytes.empty())
            v.address = bytes[0];
    } else {
        v = agentlink::JudgeReply(bytes, std::nullopt);
    }
    finishReply(v, bytes, command);
}

void Session::finishReply(const agentlink::ReplyVerdict& verdict, std::span<const std::uint8_t> bytes, int command) {
    // Only replies that the link let through reach the controller: all of them while probing.
    const bool passed = !link_->EnableMBMonitoring() || verdict.outcome == agentlink::ExchangeOutcome::Good;
    Exchange ex;
    ex.outcome = verdict.outcome;
    ex.function = verdict.function;
    ex.code = verdict.code;
    ex.identified = state_.Poll.Identified;
    ex.command = ex.identified ? command : -1;
    if (std::exchange(replyPending_, false)) {
        traffic_.reply(pendingAt_, pendingHex_, verdict);
        emit trafficChanged();
    }
    if (passed)
        guarded([&] { poll_->Reply(bytes, command); });
    const std::int64_t now = hooks_.steadyMs();
    switch (verdict.outcome) {
    case agentlink::ExchangeOutcome::Good:
        // While probing only the identification is a good reply for the link's health: a
        // refusal or a stray reply that identified nothing is not.
        if (health_.running() && (ex.identified || state_.Poll.Identified))
            health_.goodReply(now, ex.command);
        break;
    case agentlink::ExchangeOutcome::Exception:
        // While probing the controller tells a refused identification (IdentificationRefused).
        if (health_.running() && ex.identified)
            health_.exceptionReply(now, ex.function, ex.code, ex.command);
        break;
    case agentlink::ExchangeOutcome::WrongCrc:
        ++wrongCrc_;
        break;
    default:
        break;
    }
    emit exchangeFinished(ex);
}

void Session::agentError(std::uint8_t type) {
    // Error 5 of the link's own registration timer ends no request; the agent's errors do.
    const bool ends = std::exchange(errorPending_, false);
    Exchange ex;
    ex.outcome = agentlink::AgentErrorOutcome(type);
    ex.code = type;
    ex.identified = state_.Poll.Identified;
    ex.command = ex.identified ? link_->CurentCommand() : -1;
    if (type == 1 && link_->LastPortProblem())
        ex.problem = PortProblemText(*link_->LastPortProblem());
    if (ends) {
        traffic_.agentError(pendingAt_, type, ex.problem.toStdString());
        emit trafficChanged();
    }
    guarded([&] { poll_->Error(type); });
    if (ends)
        emit exchangeFinished(ex);
    emit agentErrorReported(type);
}

// ---- What the controller tells --------------------------------------------------------------------

void Session::AgentRegistered(platform::WindowHandle agent) { emit agentRegistered(agent); }

void Session::LinkStarted() {
    health_.start(hooks_.steadyMs());
    wrongCrc_ = 0;
    emit linkStarted();
}

void Session::DeviceIdentified(std::string_view windows1251Id) {
    emit deviceIdentified(QByteArray(windows1251Id.data(), static_cast<qsizetype>(windows1251Id.size())));
}

void Session::IdentificationRefused(std::uint8_t exceptionCode) {
    if (health_.running())
        health_.exceptionReply(hooks_.steadyMs(), kReportSlaveId, exceptionCode,
                               kIdentificationRequest);
    emit identificationRefused(exceptionCode);
}

void Session::SpectrumShown(const TMeasureRecord& snapshot) { emit recordShown(snapshot, live_); }

void Session::ReplyStored(const TMeasureRecord&) {
    if (state_.Recording)
        appendSnapshot();
}

void Session::SnapshotChanged() {
    const TMeasureRecord& s = state_.Poll.Snapshot;
    if (s.Kind != kKindSpectrum)
        emit recordShown(s, live_);
    emit snapshotChanged();
}

void Session::NoAnswerCounted() { emit noAnswerCounted(); }

void Session::LinkStopping() {
    health_.stop();
    emit linkStopped();
}

// ---- Recording -------------------------------------------------------------------------------------

void Session::startRecording(const std::filesystem::path& path, LogWriter::CreateMode mode) {
    state_.Recording = true;
    recordingStartedMs_ = hooks_.steadyMs();
    try {
        state_.LogFile = std::make_unique<LogWriter>(hooks_.writerMs, &timers_);
        // A sync of a quiet file fails inside the writer's own tick (disk full, the file or its
        // folder removed): told once; the host ends the recording once the tick is over.
        state_.LogFile->OnTimerSyncError = [this, failed = false](const std::exception& e) mutable {
            if (std::exchange(failed, true))
                return;
            emit recordingFailed(QString::fromUtf8(e.what()));
        };
        state_.LogFile->Create(path, mode);
    } catch (...) {
        // Nothing was opened: idle again, so nothing ever writes to a file that is not open.
        abandonRecording();
        throw;
    }
    emit recordingStarted(QString::fromStdU16String(path.u16string()));
}

void Session::setRecordingPaused(bool paused) {
    state_.Recording = !paused;
    emit recordingPaused(paused);
}

void Session::stopRecording() {
    std::unique_ptr<LogWriter> file = std::move(state_.LogFile);
    state_.Recording = false;
    emit recordingStopped();
    if (file)
        file->Close();
}

void Session::abandonRecording() {
    state_.Recording = false;
    state_.LogFile.reset();
    emit recordingStopped();
}

void Session::appendSnapshot() {
    LogWriter* file = state_.LogFile.get();
    if (!file || !file->IsOpen())
        return;
    try {
        if (BeforeAppend)
            BeforeAppend(*file);
        state_.LogFile->Append(state_.Poll.Snapshot);
    } catch (...) {
        // A failed write (disk full) ends the recording; polling goes on.
        abandonRecording();
        throw;
    }
    emit recordWritten();
}

// ---- The open log ----------------------------------------------------------------------------------

OnDemandOpen Session::openLog(const std::filesystem::path& path) {
    OnDemandLog log;
    const OnDemandOpen r = log.Open(path);
    if (r.Status == LoadStatus::OpenFailed)
        return r;
    state_.Records = std::move(log);
    position_ = 0;
    emit logOpened(QString::fromStdU16String(path.u16string()), static_cast<qulonglong>(state_.Records.size()));
    return r;
}

OnDemandOpen Session::openLog(const std::vector<std::filesystem::path>& names) {
    OnDemandLog log;
    const OnDemandOpen r = log.OpenSet(names);
    if (r.Status == LoadStatus::OpenFailed)
        return r;
    state_.Records = std::move(log);
    position_ = 0;
    const std::filesystem::path first = state_.Records.paths().empty() ? names.front() : state_.Records.paths().front();
    emit logOpened(QString::fromStdU16String(first.u16string()), static_cast<qulonglong>(state_.Records.size()));
    return r;
}

void Session::closeLog() {
    state_.Records.Close();
    position_ = 0;
    emit logClosed();
}

void Session::showRecord(const TMeasureRecord& record, std::size_t index) {
    position_ = index;
    live_ = false;
    try {
        // A spectrum record comes with the values of the parameter record before it, as
        // stepping through the file would show them.
        poll_->ShowRecord(record, [this, index] { return ParamsBefore(state_.Records, index); });
    } catch (...) {
        live_ = true;
        throw;
    }
    live_ = true;
}

} // namespace spectr
