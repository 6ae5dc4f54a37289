#pragma once
// `vy2 record --publish`: the records of a recording published to an MQTT broker as they are
// written, with the log files as the queue, and the meter's health once an interval.
//
// The recorder never waits for the broker: each written record is only noted (a lock and a
// wake-up); the publisher reads it back from the log and sends it on the process's publishing
// thread, which serves every meter's publisher and connection. What the broker did not
// acknowledge stays in the files, each with its cursor (FILE.publish). A rotating recording that starts again looks
// for the earlier files of its series whose cursor is behind their end and publishes their
// rest first, marked as historical.
//
// The health (PREFIX/<serial>/health) is the verdict of the records of the last interval,
// judged as `vy2 verify` judges a log, against the meter's baseline from the baseline folder
// when there is one. Its timer runs on the recorder's clock.

#include "publish/Publisher.h"
#include "tools/vy2/Recorder.h"

#include "diagnosis/Verify.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spectr::vy2 {

// The health as a level a dashboard colours: "ok" (good), "fault" (failure), "warning" (the
// other NAMUR NE 107 categories).
std::string_view HealthLevel(diag::Ne107 category);
// The health in InfluxDB line protocol: measurement spectr_health, tags serial, device_id and
// port, fields verdict (the level), category (the NE 107 letter), pass, reason, the counts and
// the window's mean of each indicator it shows, under the indicator's name.
std::string HealthToInflux(const diag::WindowResult& window, const diag::Verdict& verdict, const std::string& serial,
                           std::optional<int> port, std::int64_t utcMs);

class RecordPublisher {
public:
    inline static constexpr int kHealthIntervalMs = 60'000;

    // `utcNow` the time a health message carries, in ms since 1970 (UTC).
    RecordPublisher(platform::TimerService& timers, RecordOptions record, publish::PublishOptions options,
                    std::function<std::int64_t()> utcNow, int healthIntervalMs = kHealthIntervalMs);
    ~RecordPublisher(); // Stop(), and the recorder is no longer followed
    RecordPublisher(const RecordPublisher&) = delete;
    RecordPublisher& operator=(const RecordPublisher&) = delete;

    // The files of an earlier run of this rotating recording whose publishing is unfinished (a
    // cursor for this broker, behind the file's end), in order. Empty without rotation.
    static std::vector<std::filesystem::path> Unfinished(const RecordOptions& record, const std::string& target);

    // Follows one meter of a recording from its start (call before Recorder::Start); the
    // RecordOptions given above are that meter's (Recorder::Meter::Options). The second form
    // follows the only (or the first) meter.
    void Attach(Recorder::Meter& meter);
    void Attach(Recorder& recorder) { Attach(recorder.meter(0)); }
    // After the recording: waits at most `grace` for the broker to acknowledge what is left,
    // then says "offline" and disconnects. Whatever is left goes out at the next start.
    void Stop(std::chrono::milliseconds grace);

    // Problems and connections, a line each, from any thread.
    std::function<void(const std::string& line)> OnEvent;

    std::optional<publish::Publisher::Stats> Stats() const;
    std::uint64_t HealthMessages() const { return healthSent_; }
    std::uint64_t HealthDropped() const { return healthDropped_; }

private:
    void fileCreated(const std::filesystem::path& file);
    void recordWritten(std::uint64_t index, const TMeasureRecord& record);
    void health();
    const diag::Baseline* baselineFor(const diag::WindowResult& w);
    void event(const std::string& line);

    platform::TimerService& timers_;
    Recorder::Meter* meter_ = nullptr;
    RecordOptions record_;
    publish::PublishOptions options_;
    std::function<std::int64_t()> utcNow_;
    int healthIntervalMs_;
    std::vector<std::filesystem::path> unfinished_;
    std::unique_ptr<publish::Publisher> publisher_;
    std::unique_ptr<platform::Timer> healthTimer_;
    std::unique_ptr<diag::WindowAnalysis> window_;
    std::string currentFile_;
    std::optional<std::uint16_t> serial_;
    std::string baselineKey_;
    std::optional<diag::Baseline> baseline_;
    std::string baselinePath_;
    std::uint64_t healthSent_ = 0, healthDropped_ = 0;
};

} // namespace spectr::vy2
