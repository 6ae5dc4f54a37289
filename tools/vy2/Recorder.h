#pragma once
// `vy2 record`: an unattended recording, without a window, of one meter or of several meters on
// one port.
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
#include <vector>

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

// "17", "17,36", "1-50", "1-5,17": Modbus addresses 1 to 255, each at most once, in the order
// given (a range upwards). nullopt with `why` for anything else.
std::optional<std::vector<std::uint8_t>> ParseAddressList(std::string_view text, std::string* why = nullptr);

// The file of the meter at `address` when one recording takes several meters: the address goes
// before the extension, night.vy2 -> night-a17.vy2 (a rotating recording then numbers its files
// night-a17-001.vy2, ...). A name without an extension gets ".vy2".
std::filesystem::path MeterFileName(const std::filesystem::path& base, std::uint8_t address);

struct RecordOptions {
    std::uint8_t Port = 1;
    std::uint32_t BaudRate = 9600;
    // Parity and stop bits ("8E1"; agentlink/LineSetting.h); empty: the port's own.
    std::string Line;
    std::uint8_t NetAddr = 36;
    // Several meters on the port: their addresses (NetAddr is then ignored), each recorded into
    // a file of its own (MeterFileName). Empty or one address: one meter, into Output itself.
    std::vector<std::uint8_t> NetAddrs;
    std::filesystem::path Output;
    std::uint64_t RotateBytes = 0; // 0: no rotation by size
    std::int64_t RotateMs = 0;     // 0: no rotation by time
    std::int64_t DurationMs = 0;   // 0: until stopped
    // The agent's response time-out: a request unanswered for longer (plus the reply's wire
    // time and a margin) is taken as lost.
    int AgentTimeoutMs = agentlink::TFormAgent::DefaultAgentTimeout;
    bool Rotates() const { return RotateBytes != 0 || RotateMs != 0; }
    // The addresses recorded, in order: NetAddrs, or NetAddr alone.
    std::vector<std::uint8_t> Addresses() const;
    bool SeveralMeters() const { return Addresses().size() > 1; }
    // What one meter of the recording is recorded with: its address and its own file name.
    RecordOptions ForMeter(std::uint8_t address) const;
};

// One recording of one or several meters on one port. Each meter has a session of its own (its
// own agent client, so the agent serves the meters in turn), its own files, rotation and counts;
// the agent, the duration, the rotation period and the stop are the recording's.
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
    // With several meters: a meter that left this many requests in a row unanswered (agent
    // error 2) is quiet, and is asked only every kQuietRetryMs until it answers, so that its
    // time-outs do not take the line from the others.
    inline static constexpr int kQuietAfter = 3;
    inline static constexpr int kQuietRetryMs = 30000;

    // One meter of the recording.
    class Meter {
    public:
        std::uint8_t Address() const { return options_.NetAddr; }
        Phase CurrentPhase() const { return phase_; }
        std::uint64_t Records() const { return records_; }
        // Agent errors and replies dropped for a wrong CRC or a Modbus exception, while recording.
        std::uint64_t Errors() const { return errors_; }
        std::uint64_t LostRequests() const { return lostRequests_; }
        unsigned Files() const { return files_; }
        const std::filesystem::path& CurrentFile() const { return current_; }
        const std::filesystem::path& FirstFile() const { return first_; }
        const std::string& DeviceId() const { return deviceId_; } // Windows-1251, as identified
        // The serial number of its last parameter record; nothing before the first.
        std::optional<std::uint16_t> Serial() const { return serial_; }
        // Requests in a row the meter left unanswered (agent error 2), and whether that made it
        // quiet (several meters only); since when, on the recording's monotonic clock.
        int NoAnswers() const { return noAnswers_; }
        bool Quiet() const { return quiet_; }
        std::int64_t QuietSinceMs() const { return quietSinceMs_; }
        // The options this meter is recorded with (its address, its file name).
        const RecordOptions& Options() const { return options_; }
        int StallTimeoutMs() const { return session_->link().StallTimeout(); }

        // A file of this meter was created (before its first record), and a record was appended
        // to its current file as its record `index` (from 0): for a publisher that follows the
        // meter. They must not throw.
        std::function<void(const std::filesystem::path& file)> OnFileCreated;
        std::function<void(std::uint64_t index, const TMeasureRecord& record)> OnRecordWritten;
        // The meter went quiet (true) or answers again (false).
        std::function<void(bool quiet)> OnQuietChanged;
        // It was identified (told again after each new registration).
        std::function<void()> OnIdentified;

    private:
        friend class Recorder;
        Meter(Recorder& owner, platform::MessageBus& bus, RecordOptions options, std::function<double()> oleNow);

        void exchangeFinished(const Exchange& exchange);
        void beforeAppend(LogWriter& file);
        void countError();
        void requestLost();
        void linkAnswered();
        void requestEnded();
        void rotate();
        void openNext();
        // Stops polling and its timers; false when it had already ended.
        bool end();
        // Closes its file; false (with the problem) when that failed.
        bool close(std::string& problem);

        Recorder& owner_;
        RecordOptions options_;
        SessionState state_;
        std::unique_ptr<Session> session_;
        std::unique_ptr<platform::Timer> restoreTimer_;
        Phase phase_ = Phase::WaitingForAgent;
        bool stopping_ = false;
        bool rotateDue_ = false;
        bool quiet_ = false;
        int noAnswers_ = 0;
        int quietBefore_ = 0; // the command interval the quiet one replaced
        std::int64_t quietSinceMs_ = 0, firstNoAnswerMs_ = 0;
        unsigned files_ = 0;
        unsigned nextNumber_ = 1;
        std::uint64_t records_ = 0;
        std::uint64_t errors_ = 0;
        std::uint64_t lostRequests_ = 0;
        std::filesystem::path current_, first_;
        std::string deviceId_;
        std::optional<std::uint16_t> serial_;
        // Last: its connections to the session end first.
        std::unique_ptr<QObject> context_;
    };

    // `now` a monotonic clock for the writer's syncs, `oleNow` the record's time.
    Recorder(platform::MessageBus& bus, platform::TimerService& timers, RecordOptions options,
             LogWriter::NowMs now, std::function<double()> oleNow);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the first file of every meter (never an existing one) and starts looking for the
    // agent. Throws LogIoError when a file cannot be created (the files created before it stay).
    void Start();
    // Ends the recording: a request in flight gets its answer first (at most kStopGraceMs),
    // then the files are closed and OnFinished runs. Also what the duration's end does.
    void Stop();
    // The program started an agent after OnAgentSearch: it has kAgentStartMs to answer.
    void AgentStarted();

    std::size_t MeterCount() const { return meters_.size(); }
    Meter& meter(std::size_t i) { return *meters_.at(i); }
    const Meter& meter(std::size_t i) const { return *meters_.at(i); }

    // The recording's phase: Finished once it ended; otherwise the furthest any meter got
    // (Recording when one records).
    Phase CurrentPhase() const;
    // Sums over the meters.
    std::uint64_t Records() const;
    std::uint64_t Errors() const;
    unsigned Files() const;
    std::uint64_t LostRequests() const;
    // Of the first meter (the only one of a one-meter recording).
    const std::filesystem::path& CurrentFile() const { return meters_.front()->CurrentFile(); }
    const std::filesystem::path& FirstFile() const { return meters_.front()->FirstFile(); }
    const std::string& DeviceId() const { return meters_.front()->DeviceId(); }
    int StallTimeoutMs() const { return meters_.front()->StallTimeoutMs(); }

    // No agent answered within kAgentSearchMs, or the agent went away during the recording:
    // the program looks for one and starts it.
    std::function<void()> OnAgentSearch;
    // The agent went away (ended or crashed) while the recording ran; OnAgentSearch follows.
    std::function<void()> OnAgentLost;
    // How often the agent went away during this recording.
    unsigned AgentLosses() const { return agentLosses_; }
    // A request of `meter` got neither a reply nor an error in time: its link registers again.
    // Counted with the errors (while recording) and in LostRequests.
    std::function<void(const Meter& meter)> OnRequestLost;
    // The recording is over; every record is on disk and the files closed.
    std::function<void()> OnFinished;
    // The recording cannot go on (a file cannot be created, written or synced; the agent does
    // not answer): what went wrong. The recording is over, for every meter; the records
    // written stay.
    std::function<void(const std::string& problem)> OnFailure;

private:
    // A meter's agent stopped answering registrations; when none has one any more, the agent
    // is looked for.
    void agentLost();
    bool allWaitingForAgent() const;
    // A meter ended; when all have, the recording is over.
    void meterEnded();
    bool end();
    void finish();
    void fail(const std::string& problem);
    std::unique_ptr<platform::Timer> timer(int ms, std::function<void()> tick);

    RecordOptions options_;
    platform::TimerService& timers_;
    LogWriter::NowMs now_;
    std::vector<std::unique_ptr<Meter>> meters_;
    std::unique_ptr<platform::Timer> searchTimer_, rotateTimer_, durationTimer_, graceTimer_;
    bool finished_ = false;
    bool stopping_ = false;
    bool searching_ = false;
    unsigned agentLosses_ = 0;
    std::string closeProblem_;
};

} // namespace spectr::vy2
