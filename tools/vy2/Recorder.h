#pragma once
// `vy2 record`: an unattended recording, without a window.
//
// The window's session without the window: its agent link talks to the agent, its poll
// controller identifies the meter and lets the cycle alternate the spectrum and parameter
// reads, and its recording appends each reply as one 880-byte record (one write per record, on
// disk within a second). On top: rotation into numbered files by size or time, an end after a
// given duration, and a stop that lets the exchange in flight finish, so that every reply the
// agent delivered is in a file. Errors are the session's exchange outcomes other than good.
//
// QtCore only, no event loop of its own: the program binds it to the session bus and Qt
// timers; tests use the in-process bus and the virtual clock.

#include "app/session/Session.h"
#include "logfiles/LogWriter.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"
#include "polling/PollController.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spectr::vy2 {

// "30s", "15m", "1h" or plain seconds ("90"): whole, positive, at most kMaxDurationMs (the
// timers count milliseconds in 32 bits). nullopt for anything else.
inline constexpr std::int64_t kMaxDurationMs = 2'147'483'000; // 596 h 31 min 23 s
std::optional<std::int64_t> ParseDurationMs(std::string_view text);

// Megabytes of 1 000 000 bytes, whole or decimal ("100", "0.5"); at least one record (880
// bytes) and at most 1 000 000 MB. nullopt for anything else.
std::optional<std::uint64_t> ParseSizeMB(std::string_view text);

// The name of file `number` (from 1) of a rotating recording to `base`: the number, three
// digits at least, goes before the extension: night.vy2 -> night-001.vy2, night-1000.vy2;
// a name without an extension gets ".vy2" after the number.
std::filesystem::path RotatedName(const std::filesystem::path& base, unsigned number);

// The baud rates the agent opens a port with.
inline constexpr std::uint32_t kMinBaudRate = 1200;
inline constexpr std::uint32_t kMaxBaudRate = 4'000'000;

struct RecordOptions {
    std::uint8_t Port = 1;
    std::uint32_t BaudRate = 9600;
    std::uint8_t NetAddr = 36;
    std::filesystem::path Output;
    std::uint64_t RotateBytes = 0; // 0: no rotation by size
    std::int64_t RotateMs = 0;     // 0: no rotation by time
    std::int64_t DurationMs = 0;   // 0: until stopped
    // The agent's response time-out: a request unanswered for longer (plus the reply's wire
    // time and a margin) is taken as lost.
    int AgentTimeoutMs = agentlink::TFormAgent::DefaultAgentTimeout;
    bool Rotates() const { return RotateBytes != 0 || RotateMs != 0; }
};

class Recorder final {
public:
    enum class Phase { WaitingForAgent, Identifying, Recording, Finished };

    // How long a stop waits for the reply of a request in flight before it closes anyway.
    inline static constexpr int kStopGraceMs = 5000;
    // How long the first registration is waited for before OnAgentSearch; once started, how
    // long the agent has to answer.
    inline static constexpr int kAgentSearchMs = 4000;
    inline static constexpr int kAgentStartMs = 10000;
    // After a request the agent left unanswered (neither a reply nor an error within its
    // time-out and a margin: TFormAgent::StallTimeout) the link registers again; if nothing
    // is answered within this time of the first such loss, the recording ends as failed.
    inline static constexpr int kLinkRestoreMs = 60000;

    // `now` a monotonic clock for the writer's syncs, `oleNow` the record's time.
    Recorder(platform::MessageBus& bus, platform::TimerService& timers, RecordOptions options,
             LogWriter::NowMs now, std::function<double()> oleNow);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the first file (never an existing one) and starts looking for the agent.
    // Throws LogIoError when the file cannot be created.
    void Start();
    // Ends the recording: a request in flight gets its answer first (at most kStopGraceMs),
    // then the file is closed and OnFinished runs. Also what the duration's end does.
    void Stop();
    // The program started an agent after OnAgentSearch: it has kAgentStartMs to answer.
    void AgentStarted();

    Phase CurrentPhase() const { return phase_; }
    std::uint64_t Records() const { return records_; }
    // Agent errors and replies dropped for a wrong CRC or a Modbus exception, while recording.
    std::uint64_t Errors() const { return errors_; }
    // Files created so far, the current one included.
    unsigned Files() const { return files_; }
    const std::filesystem::path& CurrentFile() const { return current_; }
    const std::filesystem::path& FirstFile() const { return first_; }
    const std::string& DeviceId() const { return deviceId_; } // Windows-1251, as identified

    // No agent answered within kAgentSearchMs, or the agent went away during the recording:
    // the program looks for one and starts it.
    std::function<void()> OnAgentSearch;
    // The agent went away (ended or crashed) while the recording ran; OnAgentSearch follows.
    std::function<void()> OnAgentLost;
    // How often the agent went away during this recording.
    unsigned AgentLosses() const { return agentLosses_; }
    // A request got neither a reply nor an error in time: the link registers again. Counted
    // with the errors (while recording) and in LostRequests.
    std::function<void()> OnRequestLost;
    std::uint64_t LostRequests() const { return lostRequests_; }
    int StallTimeoutMs() const { return session_.link().StallTimeout(); }
    // The recording is over; every record is on disk and the file closed.
    std::function<void()> OnFinished;
    // The recording cannot go on (a file cannot be created, written or synced; the agent does
    // not answer): what went wrong. The recording is over; the records written stay.
    std::function<void(const std::string& problem)> OnFailure;
    // A file of the recording was created (before its first record), and a record was
    // appended to the current file as its record `index` (from 0): for a publisher that
    // follows the recording. They must not throw.
    std::function<void(const std::filesystem::path& file)> OnFileCreated;
    std::function<void(std::uint64_t index, const TMeasureRecord& record)> OnRecordWritten;

private:
    void exchangeFinished(const Exchange& exchange);
    void beforeAppend(LogWriter& file);
    void countError();
    void requestLost();
    // The agent answered something: a lost link is back.
    void linkAnswered();
    void agentLost();
    void requestEnded();
    void rotate();
    void openNext();
    // Stops polling and every timer; false when the recording had already ended.
    bool end();
    void finish();
    void fail(const std::string& problem);
    std::unique_ptr<platform::Timer> timer(int ms, std::function<void()> tick);

    RecordOptions options_;
    platform::TimerService& timers_;
    LogWriter::NowMs now_;
    SessionState state_;
    Session session_;
    std::unique_ptr<platform::Timer> searchTimer_, rotateTimer_, durationTimer_, graceTimer_, restoreTimer_;

    Phase phase_ = Phase::WaitingForAgent;
    bool stopping_ = false;
    bool rotateDue_ = false;
    unsigned files_ = 0;
    unsigned agentLosses_ = 0;
    unsigned nextNumber_ = 1;
    std::uint64_t records_ = 0;
    std::uint64_t errors_ = 0;
    std::uint64_t lostRequests_ = 0;
    std::filesystem::path current_, first_;
    std::string deviceId_;
    // Last: its connections to the session end first.
    QObject context_;
};

} // namespace spectr::vy2
