#pragma once
// The session: one agent link, its poll controller, the recording, the open log and the
// traffic, owned in one place, and what happens announced as Qt signals.
//
// The window and `vy2 record` each host one; the window's features (the analysis view, the
// overview, the record bar, the traffic window) are its clients and learn of the link and of
// records only from its signals. Each exchange with the meter gets its outcome here, once, from
// the link's verdict (agentlink/Verdict.h): the traffic log, the link health, the counts and
// the recorder's error count all take that outcome.
//
// QtCore only: the session reaches the OS through platform::MessageBus and
// platform::TimerService, so tests run it on the in-process bus and the virtual clock.

#include "agentlink/FormAgent.h"
#include "agentlink/Traffic.h"
#include "agentlink/Verdict.h"
#include "display/Analysis.h"
#include "logfiles/LogOnDemand.h"
#include "logfiles/LogWriter.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"
#include "record/MeasureRecord.h"
#include "polling/PollController.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace spectr {

// What a session keeps that its host knows by name: the window keeps one for the whole run
// (its module variables refer into it), `vy2 record` one per recording.
struct SessionState {
    PollState Poll;                       // written by the session's poll controller only
    OnDemandLog Records;                  // the open log, read on demand
    std::unique_ptr<LogWriter> LogFile;   // the recording's file, if any
    bool Recording = false;               // live replies are appended to LogFile
};

// The request an exception answered while probing: no cycle command of the polling requests,
// and cleared by any good reply, as an exception to an unknown request is.
inline constexpr int kIdentificationRequest = -2;

// One finished exchange: a reply or an agent error that ended a request.
struct Exchange {
    agentlink::ExchangeOutcome outcome = agentlink::ExchangeOutcome::Good;
    std::uint8_t function = 0;  // an exception's function code
    std::uint8_t code = 0;      // an exception's code or the agent's error code
    int command = -1;           // the cycle command answered once identified; -1 while probing
    bool identified = false;    // the meter was identified when the request went out
    // Agent error 1: why the port failed, in the user's words, when the agent said why (vyagent
    // does; the maker's agent does not: then empty).
    QString problem;
};

// What the host gives its session. Every function may be left empty where a default is named.
struct SessionHooks {
    std::function<double()> oleNow;                  // record times (local, as an OLE date)
    std::function<std::string()> decimalSeparator;  // decoded texts; default "."
    std::function<std::int64_t()> steadyMs;          // link health; default a monotonic clock
    std::function<std::int64_t()> trafficMs;         // traffic line times; default steadyMs
    LogWriter::NowMs writerMs;                        // the recording's syncs; default steady
    // Runs each event of the agent link: the window shows an escaped error once the bus
    // message is handled, `vy2 record` ends its recording. Default: plain call.
    std::function<void(const std::function<void()>&)> guard;
    // What a registration applies (section COM of the settings, or the command line).
    std::function<StoredLink()> storedLink;
    // A log is shown: a registration does not start the link (default: never).
    std::function<bool()> viewing;
};

class Session final : public QObject, private PollListener {
    Q_OBJECT
public:
    Session(platform::MessageBus& bus, platform::TimerService& timers, SessionState& state, SessionHooks hooks,
            QObject* parent = nullptr);
    ~Session() override;

    agentlink::TFormAgent& link() { return *link_; }
    const agentlink::TFormAgent& link() const { return *link_; }
    PollController& controller() { return *poll_; }
    PollState& poll() { return state_.Poll; }
    const PollState& poll() const { return state_.Poll; }
    SessionState& state() { return state_; }
    const LinkHealth& health() const { return health_; }
    std::int64_t nowMs() const { return hooks_.steadyMs(); }
    // Replies with a wrong CRC since the link started (the agent's errors and the exceptions
    // are counted by the poll state and the health).
    std::uint64_t wrongCrcCount() const { return wrongCrc_; }

    // ---- The link: the agent link's events and the two link buttons ----
    void registration(platform::WindowHandle agentHandle);
    void linkStart();
    void linkStop();
    // The cycle stops without a link stop (the viewing mode, the end of a recording).
    void haltLink();
    // A reply handed over as the agent link hands it (the window's reply handler).
    void reply(std::span<const std::uint8_t> reply, int command);
    void agentError(std::uint8_t errorType);

    // ---- Traffic ----
    agentlink::TrafficLog& traffic() { return traffic_; }
    void setTrafficClock(std::function<std::int64_t()> ms) { hooks_.trafficMs = std::move(ms); }

    // ---- Recording ----
    // Appends every live reply from now on. Throws what LogWriter::Create throws; then nothing
    // records (recordingStopped is told).
    void startRecording(const std::filesystem::path& path,
                        LogWriter::CreateMode mode = LogWriter::CreateMode::Replace);
    void setRecordingPaused(bool paused);
    // Closes the file; idle first, so a failing close leaves nothing recording.
    void stopRecording();
    // After a failure: the file is given up unclosed (closing would only fail again).
    void abandonRecording();
    // Runs before each append (rotation into the next file).
    std::function<void(LogWriter& file)> BeforeAppend;
    // When the recording started, on the session's steady clock (kept after the stop until the
    // next start).
    std::int64_t recordingStartedMs() const { return recordingStartedMs_; }

    // ---- The open log ----
    // Opens a log (its records are read as they are selected); the old one goes only when the
    // new one opens. OpenFailed leaves everything as it was.
    OnDemandOpen openLog(const std::filesystem::path& path);
    // Several files as one log (OnDemandLog::OpenSet: one name stands for its rotation set).
    OnDemandOpen openLog(const std::vector<std::filesystem::path>& names);
    void closeLog();
    // Record `index` of the open log (read by the viewer) shown as a live reply is shown,
    // neither counted nor logged; a spectrum record with the values of the parameter record
    // nearest before it in the log (none when there is none close before it).
    void showRecord(const TMeasureRecord& record, std::size_t index);
    // The record of the open log shown last.
    std::size_t position() const { return position_; }

signals:
    void agentRegistered(platform::WindowHandle agent);
    // The probes of a link start are in the cycle; told for every cause (the button, a stored
    // Enabled=1, the embedded start, a change of the link settings).
    void linkStarted();
    // The link stops; the counters still hold the run that ends.
    void linkStopped();
    // The meter answered an identification probe with a Modbus exception; the probes go on.
    void identificationRefused(std::uint8_t exceptionCode);
    void deviceIdentified(const QByteArray& windows1251Id);
    // An exchange ended: told after everything else has handled it.
    void exchangeFinished(const spectr::Exchange& exchange);
    // A request got neither a reply nor an error within the link's stall time-out: taken as
    // lost, the link registers again (and goes on once answered).
    void requestLost();
    // Every agent error the link reports (type 5: a registration went unanswered).
    void agentErrorReported(std::uint8_t errorType);
    // Snapshot holds `record` (live or from the open log), at the moment it is to be shown:
    // a spectrum before it is logged, a parameter block once decoded.
    void recordShown(const spectr::TMeasureRecord& record, bool live);
    // An agent error of type 2 was counted: the curve is due again.
    void noAnswerCounted();
    // Snapshot or the decoded texts changed.
    void snapshotChanged();
    void recordingStarted(const QString& path);
    void recordingStopped();
    // The recording was paused or goes on again (its file stays open).
    void recordingPaused(bool paused);
    // A sync inside the writer's own timer tick failed; told once per file, from inside that
    // tick (the host ends the recording when it can).
    void recordingFailed(const QString& problem);
    void logOpened(const QString& path, qulonglong records);
    void logClosed();
    void trafficChanged();
    // The agent reported its port list and port settings.
    void portSettingsRefreshed();
    // A live record was appended to the recording's file.
    void recordWritten();

private:
    // PollListener.
    void AgentRegistered(platform::WindowHandle agent) override;
    void LinkStarted() override;
    void DeviceIdentified(std::string_view windows1251Id) override;
    void IdentificationRefused(std::uint8_t exceptionCode) override;
    void SpectrumShown(const TMeasureRecord& snapshot) override;
    void ReplyStored(const TMeasureRecord& snapshot) override;
    void SnapshotChanged() override;
    void NoAnswerCounted() override;
    void LinkStopping() override;

    void bindLink();
    void guarded(const std::function<void()>& f) { hooks_.guard(f); }
    // The reply the link judged: traffic, health, the controller, then exchangeFinished.
    void finishReply(const agentlink::ReplyVerdict& verdict, std::span<const std::uint8_t> bytes, int command);
    void appendSnapshot();

    SessionState& state_;
    SessionHooks hooks_;
    platform::TimerService& timers_;
    std::unique_ptr<agentlink::TFormAgent> link_;
    std::unique_ptr<PollController> poll_;
    agentlink::TrafficLog traffic_;
    LinkHealth health_;
    std::uint64_t wrongCrc_ = 0;
    std::size_t position_ = 0;
    std::int64_t recordingStartedMs_ = 0;
    bool live_ = true;             // the record being shown is a live reply
    bool replyPending_ = false;    // the wire carried a reply whose verdict follows
    bool errorPending_ = false;    // the wire carried an agent error that ends a request
    std::string pendingHex_;
    std::int64_t pendingAt_ = 0;
};

} // namespace spectr

Q_DECLARE_METATYPE(spectr::Exchange)
