#pragma once
// Store and forward: publishes the records of one log file to an MQTT broker, with the log
// itself as the queue.
//
// The publisher reads each record back from the log, in order, and publishes it with QoS 1.
// A cursor file beside the log (`<log>.publish`) remembers how many records from the start the
// broker has acknowledged (PUBACK); it is made atomically (written beside, synced, renamed)
// and then rewritten in place, at most once per PublishOptions::cursorInterval and when
// publishing stops; synced at most once per cursorSyncInterval and when publishing stops. So a broker or network that goes away costs nothing: publishing waits, and
// when the broker is back it goes on from the first record not acknowledged, marking what was
// written meanwhile as historical. A process killed and started again goes on from the cursor;
// at most the records of the last cursor interval before the kill are sent twice (QoS 1
// delivers at least once anyway).
//
// A recorder calls OnRecordWritten(index) after each record it appends, and AddLog when it goes
// on in the next file of a rotating recording: the files are published one after the other,
// in the order given, each with its own cursor. `vy2 publish` sets the log complete and waits.
//
// The publishing, and the MQTT connection, run on the process's NetworkLoop, one thread for
// every publisher of the process: OnRecordWritten only notes the new length and wakes it.

#include "logfiles/LogStream.h"
#include "publish/MqttClient.h"
#include "publish/NetworkLoop.h"
#include "publish/PublishFormat.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace spectr::publish {

struct PublishOptions {
    BrokerUrl url;
    std::string password;  // for url.user; from a file or the environment, never logged
    std::string caFile;    // mqtts
    PayloadFormat format = PayloadFormat::Json;
    std::optional<int> port;   // the agent's port of the meter, for the messages
    bool statusTopic = true;   // online (retained) / offline (the last will) under the meter's serial
    bool allHistorical = false; // a backfill: every record is marked historical
    double ratePerSecond = 0;  // 0: as fast as the broker acknowledges
    std::size_t window = 100;  // messages published and not yet acknowledged, at most
    unsigned reconnectDelayMaxSeconds = 30;
    // How often the cursor file is written while records are acknowledged: a process killed
    // sends at most this much again after its restart.
    std::chrono::milliseconds cursorInterval{5000};
    // How often, of those writes, one is synced to the disk (and always the last): a machine
    // that loses its power sends at most this much again. The data sync costs more than the
    // rest of the publishing together.
    std::chrono::milliseconds cursorSyncInterval{60'000};
    std::filesystem::path cursorPath; // empty: the log's path with ".publish" appended
    std::string clientId;             // empty: "spectr-" and the process id
    LocalToUtcMs toUtc = SystemLocalToUtcMs;
    // Write a cursor (at 0) for a log that has none as soon as the log is taken on, so that a
    // process killed before the broker acknowledged anything still knows the log was being
    // published (a recorder that starts again looks for such logs).
    bool cursorAtOnce = false;
};

// The cursor file of a log: "run1.vy2" -> "run1.vy2.publish".
std::filesystem::path CursorPathFor(const std::filesystem::path& log);

class Publisher : private NetworkLoop::Task {
public:
    Publisher(std::filesystem::path log, PublishOptions options);
    ~Publisher() override; // Stop()
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Opens the log, reads the cursor and starts publishing the records the log holds. False,
    // with `error` set, when the log cannot be read or the client cannot be set up.
    bool Start(std::string& error);
    // Records 0..index are in the log now (the log added last). Cheap; from any thread.
    void OnRecordWritten(std::uint64_t index);
    // The log added last is complete; `next` is published after it, from its own cursor (its
    // records present now count as history). False, with `error` set, when it cannot be read.
    bool AddLog(const std::filesystem::path& next, std::string& error);
    // A message beside the records (the health of the meter): PREFIX/<serial>/<leaf>, QoS 1,
    // not retained. Nothing is kept for later: false when the broker is not connected now.
    // `serial` empty: the serial of the records published last.
    bool PublishSide(const std::string& leaf, const std::string& payload, const std::string& serial = {});
    // No more records will come: publishing is done once all are acknowledged.
    void SetLogComplete();
    // Waits until every record of a complete log is acknowledged (true), the broker refused
    // the connection for good, or the time is up (false).
    bool WaitDone(std::chrono::milliseconds timeout);
    // Saves the cursor, says "offline" on the status topic and disconnects. Records not yet
    // acknowledged stay in the log for the next start.
    void Stop();

    struct Stats {
        std::filesystem::path log;     // the log being published
        std::size_t logsAhead = 0;     // logs added after it, still to publish
        std::uint64_t records = 0;     // whole records the log holds, as far as known
        std::uint64_t acked = 0;       // records 0..acked-1 acknowledged (or nothing to publish)
        std::uint64_t resumedFrom = 0; // the cursor at the start
        std::uint64_t messages = 0;    // messages handed to the client (re-sends included)
        bool connected = false;
        bool refused = false;          // the broker refused the connection (user, password, ...)
        std::string problem;           // the last connection problem, "" when connected
    };
    Stats GetStats() const;

    // Connections made and lost, cursor problems: a line of text each, from the loop's thread.
    // Never holds the password.
    std::function<void(const std::string& line)> OnEvent;

private:
    struct MeterState {
        std::string serial; // empty: not known yet
        double maxFreq = 0;
    };

    struct Pending {
        std::filesystem::path log, cursor;
        std::uint64_t from = 0;       // the cursor
        std::uint64_t known = 0;      // records in it
        std::uint64_t backlogEnd = 0; // records below this are historical
    };
    // Where publishing of `log` starts: its cursor, when it is one for this target and log.
    std::uint64_t resumePoint(const std::filesystem::path& log, const std::filesystem::path& cursor,
                              std::uint64_t records);
    // With the lock held: the current log is done, the next pending one becomes current.
    void switchLog(std::unique_lock<std::mutex>& lock);
    // With the lock held: no more records will come to the current log.
    bool currentComplete() const { return complete_ || !later_.empty(); }
    bool allDone() const { return complete_ && later_.empty() && acked_ >= known_; }

    // The loop's task: the connection, then the publishing.
    int Socket(short& events) override;
    NetworkLoop::Clock::time_point Run(short revents) override;
    // Publishes what it can; returns when it wants to go on at the latest.
    NetworkLoop::Clock::time_point step();
    MeterState stateBefore(std::uint64_t index);
    std::optional<std::string> serialAhead(std::uint64_t index, std::uint64_t known);
    void startClient(const std::string& serial);
    void markAcked(std::uint64_t index);
    // With the lock held; released while the file is written (then true).
    bool saveCursor(std::unique_lock<std::mutex>& lock, bool force);
    // Without the lock; on the loop's thread, or in Stop once the loop has let go.
    bool writeCursor(const std::filesystem::path& path, const std::string& text, bool sync, std::string& error);
    void closeCursor();
    void event(const std::string& line);

    std::filesystem::path log_;
    PublishOptions options_;
    std::filesystem::path cursorPath_;
    MqttClient client_; // the loop's thread only
    std::shared_ptr<NetworkLoop> loop_;

    mutable std::mutex mutex_;
    std::condition_variable wake_; // for WaitDone and Stop
    bool started_ = false;
    bool stop_ = false;
    bool complete_ = false;
    bool clientStarted_ = false;
    bool connected_ = false;
    bool everConnected_ = false;
    std::chrono::steady_clock::time_point clientStartedAt_{};
    bool refused_ = false;
    bool rewind_ = false;
    std::string problem_;
    std::string cursorError_;
    std::string statusTopic_;
    std::uint64_t known_ = 0;       // records in the log
    std::uint64_t next_ = 0;        // the next record to publish
    std::uint64_t acked_ = 0;       // contiguous acknowledged prefix
    std::uint64_t resumedFrom_ = 0;
    std::uint64_t backlogEnd_ = 0;  // records below this are historical
    std::uint64_t messages_ = 0;
    std::uint64_t savedAcked_ = 0;
    std::set<std::uint64_t> ackedAhead_;      // acknowledged beyond the prefix
    std::map<int, std::uint64_t> inflight_;   // message id -> record
    std::set<int> earlyAcks_;                 // acknowledged before their id was noted
    std::chrono::steady_clock::time_point lastSave_{};
    std::chrono::steady_clock::time_point lastSync_{};
    MeterState state_; // as of record next_
    std::deque<Pending> later_;      // logs after the current one, in order
    std::uint64_t logGeneration_ = 0; // counts switches: the worker reopens the log
    std::string serial_;              // of the parameter record published last
    std::deque<std::pair<std::string, std::string>> side_; // topic, payload: to go out now

    // The cursor file being rewritten in place.
    int cursorFd_ = -1;
    std::filesystem::path cursorFdPath_;
    std::size_t cursorSize_ = 0;

    // The loop's thread only.
    LogStream reader_;
    bool opened_ = false;
    bool reopen_ = false;            // a read failed: open the log again before the next
    std::string openError_;
    std::uint64_t generation_ = 0;   // the log switch the reader is at
    std::chrono::steady_clock::time_point nextSlot_{}; // with a rate
};

} // namespace spectr::publish
