// Publishing records to a Debian mosquitto broker that this program starts on a free loopback
// port. Each figure stands beside its yardstick, measured in the same run:
//   - CPU per published record (this process: reading the log, formatting, the client) against
//     the same messages, formatted beforehand, published with libmosquitto alone;
//   - latency from a record appended to the log to its arrival at a subscriber, against a
//     message published with libmosquitto alone at the same moment;
//   - many meters: N publishers in one process, one record a second each.
//   - one `vy2 record` for N meters (mode `record`): vyflowsim serving N meters on one
//     pseudo-terminal, unpaced, behind vyagent; the recorder's CPU per record with and without
//     --publish, and whether every record arrives; the N publishers alone as the yardstick.
// Usage: bench_publish [records] [meters] [seconds]   (default 20000 50 10)
//        dbus-run-session -- bench_publish record [meters] [seconds]   (default 50 20)
//        BENCH_CURSOR_MS=N: the many meters' cursor interval in ms (default: the publisher's)
//        BENCH_VY2=PATH: the vy2 program `record` runs (default: the one built beside it), to
//        set another build beside this one in the same sitting
#include "logfiles/LogWriter.h"
#include "publish/Publisher.h"
#include "tests/publish/MosquittoBroker.h"
#include "tests/publish/PublishFixture.h"
#include "tests/support/ForkedChild.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

using namespace spectr;
using namespace spectr::publish;
using namespace std::chrono;

namespace {

// Sums user and system time of the whole process, so the publisher's threads and libmosquitto's
// network thread are counted along with the main thread; seconds and microseconds are added
// separately, then joined.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns the first three fields of /proc/loadavg, the 1, 5 and 15 minute load averages, so a run
// on a busy machine shows up beside its figures.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Options shared by every publisher in the benchmark; the topic prefix picks the subtree the
// subscribers listen on ("bench", "fleet", "lat", "rec").
PublishOptions Options(const test::Broker& broker, const std::string& prefix, PayloadFormat format) {
    PublishOptions o;
    std::string error;
    o.url = *ParseBrokerUrl(broker.Url(prefix), error);
    o.format = format;
    // Port 3 is the same value Messages puts in its record context.
    o.port = 3;
    o.reconnectDelayMaxSeconds = 1;
    return o;
}

struct Cost {
    double cpuMsPerRecord = 0;
    double wallS = 0;
    std::uint64_t bytes = 0;
};

// A complete log published as fast as the broker acknowledges.
Cost PublishLog(const test::Broker& broker, const std::filesystem::path& log, std::uint64_t records,
                PayloadFormat format) {
    // The same log is published once per format; removing its cursor keeps the second run from
    // finding the cursor the first run left beside the log.
    std::filesystem::remove(CursorPathFor(log));
    PublishOptions o = Options(broker, "bench", format);
    // The whole log is published, not only records written after Start.
    o.allHistorical = true;
    o.statusTopic = false;
    Publisher p(log, o);
    std::string error;
    // CPU and wall time start before Start, so connecting and reading the log are part of the
    // cost.
    const double cpu0 = CpuSeconds();
    const auto t0 = steady_clock::now();
    if (!p.Start(error)) {
        std::fprintf(stderr, "bench_publish: %s\n", error.c_str());
        std::exit(1);
    }
    // Telling the publisher the log will not grow is what lets WaitDone return once the last
    // record is acknowledged.
    p.SetLogComplete();
    if (!p.WaitDone(120s)) {
        std::fprintf(stderr, "bench_publish: not done: %s\n", p.GetStats().problem.c_str());
        std::exit(1);
    }
    p.Stop();
    Cost c;
    c.wallS = duration<double>(steady_clock::now() - t0).count();
    // Spread over the record count, not the message count; e.g. 1.2 s of CPU for 20000 records
    // gives 0.06 ms.
    c.cpuMsPerRecord = (CpuSeconds() - cpu0) * 1000.0 / static_cast<double>(records);
    return c;
}

// The messages of the log, formatted beforehand.
std::vector<Message> Messages(const std::filesystem::path& log, std::uint64_t records, PayloadFormat format) {
    std::vector<Message> out;
    std::ifstream in(log, std::ios::binary);
    std::array<std::uint8_t, kRecordSize> b{};
    // Carries forward the MaxFreq of the latest parameter record, so each spectrum is formatted
    // with the value in force when it was recorded.
    double maxFreq = 0;
    for (std::uint64_t i = 0; i < records; ++i) {
        in.read(reinterpret_cast<char*>(b.data()), kRecordSize);
        const RecordView v{std::span<const std::uint8_t, kRecordSize>(b)};
        RecordContext c;
        c.index = i;
        c.port = 3;
        c.serial = "4242";
        c.maxFreq = maxFreq;
        // A record FormatRecord yields nothing for adds no message, so the vector can be shorter
        // than `records`.
        if (auto m = FormatRecord(v, c, "yard", format, SystemLocalToUtcMs)) out.push_back(std::move(*m));
        // Updated after formatting, so a parameter record is itself formatted with the value
        // before it.
        if (v.Kind() == kKindParams) maxFreq = MaxFreqOf(v, maxFreq);
    }
    return out;
}

// libmosquitto alone: publish every message with QoS 1 and wait for all acknowledgements.
double RawPublishCpuMs(const test::Broker& broker, const std::vector<Message>& messages) {
    // Shared with the callbacks through libmosquitto's user-data pointer; they run on the loop
    // thread, hence the mutex.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::size_t acked = 0;
        bool connected = false;
    } s;
    mosquitto* mosq = mosquitto_new("bench-raw", true, &s);
    // Lets the broker hold up to 100 messages in flight, matching the window the send loop keeps.
    mosquitto_max_inflight_messages_set(mosq, 100);
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* p, int) {
        auto* st = static_cast<State*>(p);
        std::lock_guard l(st->m);
        st->connected = true;
        st->cv.notify_all();
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* p, int) {
        auto* st = static_cast<State*>(p);
        std::lock_guard l(st->m);
        ++st->acked;
        st->cv.notify_all();
    });
    // Keepalive of 30 s; the network thread started next does the connect and calls back.
    mosquitto_connect(mosq, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(mosq);
    {
        std::unique_lock l(s.m);
        // Waits at most 5 s for the connect callback.
        s.cv.wait_for(l, 5s, [&] { return s.connected; });
    }
    // The clock starts after connecting, so only publishing and acknowledgements are measured.
    const double cpu0 = CpuSeconds();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        {
            // The same window as the publisher's: at most 100 unacknowledged.
            std::unique_lock l(s.m);
            // Before message i, `acked` is at most i, so the difference cannot go below zero; e.g.
            // with i = 150 and 50 acknowledged the loop waits until one more arrives.
            s.cv.wait(l, [&] { return i - s.acked < 100; });
        }
        mosquitto_publish(mosq, nullptr, messages[i].topic.c_str(), static_cast<int>(messages[i].payload.size()),
                          messages[i].payload.data(), 1, false);
    }
    {
        std::unique_lock l(s.m);
        // The CPU of waiting for the last acknowledgements is included, up to 60 s.
        s.cv.wait_for(l, 60s, [&] { return s.acked >= messages.size(); });
    }
    const double cpu = CpuSeconds() - cpu0;
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    // Per message, the same unit as the publisher's per-record figure.
    return cpu * 1000.0 / static_cast<double>(messages.size());
}

// Takes the vector by value so sorting leaves the caller's data alone; with an even count it picks
// the upper middle (4 values: index 2); empty gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // The index is clamped to the last element, so p = 1.0 returns the maximum; e.g. 598 values at
    // 0.95 give index 568.
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Many meters in one process: one record a second each. The records are appended with a
// plain write and no sync (the recorder's syncs are its own cost, not the publisher's); then the
// publisher is told.
void ManyPublishers(const test::Broker& broker, const std::filesystem::path& dir, int meters, int seconds) {
    // Each meter has its own log file, client id and publisher, all on one broker connection each.
    std::vector<std::unique_ptr<Publisher>> pubs;
    std::vector<std::unique_ptr<std::ofstream>> files;
    for (int k = 0; k < meters; ++k) {
        const auto path = dir / ("meter" + std::to_string(k) + ".vy2");
        files.push_back(std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc));
        PublishOptions o = Options(broker, "fleet", PayloadFormat::Json);
        o.clientId = "bench-meter-" + std::to_string(k);
        // BENCH_CURSOR_MS overrides how often each publisher saves its cursor.
        if (const char* ci = std::getenv("BENCH_CURSOR_MS")) o.cursorInterval = std::chrono::milliseconds(std::atoi(ci));
        pubs.push_back(std::make_unique<Publisher>(path, o));
        std::string error;
        // A start failure is not reported; such a meter simply acknowledges nothing.
        pubs.back()->Start(error);
    }
    // The clock starts after all publishers are started, so connecting is not counted.
    const double cpu0 = CpuSeconds();
    const auto t0 = steady_clock::now();
    for (int s = 0; s < seconds; ++s) {
        for (int k = 0; k < meters; ++k) {
            std::array<std::uint8_t, kRecordSize> b{};
            // The record's index is the second and its device field 1000 + k, so each meter's
            // records differ.
            EncodeRecord(test::RecordAt(static_cast<std::uint64_t>(s), static_cast<std::uint16_t>(1000 + k)), b);
            auto& f = *files[static_cast<std::size_t>(k)];
            f.write(reinterpret_cast<const char*>(b.data()), kRecordSize);
            // Flushed so the bytes are in the file before the publisher is told to read them.
            f.flush();
            pubs[static_cast<std::size_t>(k)]->OnRecordWritten(static_cast<std::uint64_t>(s));
        }
        // Sleeping until an absolute time keeps the one-second pace from drifting with the time
        // each round takes.
        std::this_thread::sleep_until(t0 + std::chrono::seconds(s + 1));
    }
    std::uint64_t acked = 0;
    for (auto& p : pubs) {
        p->SetLogComplete();
        // Each publisher gets up to 5 s; records still unacknowledged after that lower the count
        // printed below.
        p->WaitDone(5s);
        acked += p->GetStats().acked;
    }
    // Includes the main thread's writes as well as the publishers' work.
    const double cpu = CpuSeconds() - cpu0;
    const double wall = duration<double>(steady_clock::now() - t0).count();
    std::printf("\n%d meters, one record a second each, %d s: %llu of %d records acknowledged; "
                "CPU %.3f s in %.1f s (%.2f %% of one core), %.4f ms a record\n",
                meters, seconds, static_cast<unsigned long long>(acked), meters * seconds, cpu, wall,
                100.0 * cpu / wall, cpu * 1000.0 / (meters * seconds));
    // Publishers are destroyed first; without this the ofstreams, declared later, would be
    // destroyed before them.
    pubs.clear();
}

#if defined(VY2_PATH) && defined(VYAGENT_PATH) && defined(VYFLOWSIM_PATH)
// A program of the project, its output to a file; stopped by its PID.
using Child = testsupport::ForkedChild;

std::string ReadText(const std::filesystem::path& p) {
    // A file that does not exist yet yields an empty string, which the polling callers treat as
    // not ready.
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// User and system CPU of a running process, from /proc.
double ProcessCpuSeconds(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // Starts after the last ')' and the following space, since the command name in parentheses can
    // itself contain ')' or spaces; the first field read is then field 3, the state.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        // In /proc/PID/stat, field 14 is user time and field 15 system time, both in clock ticks.
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Ticks are converted to seconds with the system's ticks per second.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The records in the .vy2 files of a folder, and the files with at least one.
std::pair<std::uint64_t, int> RecordsIn(const std::filesystem::path& dir) {
    std::uint64_t n = 0;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".vy2") {
            // Only whole records count; a record still being written is left out.
            const std::uint64_t records = std::filesystem::file_size(e.path()) / kRecordSize;
            n += records;
            // A file is counted once it holds at least one record, which is how RecordMany knows
            // every meter records.
            files += records > 0;
        }
    return {n, files};
}

bool WaitFor(const std::function<bool()>& done, seconds limit) {
    const auto end = steady_clock::now() + limit;
    // The condition is checked at least once, then every 50 ms until it holds or the limit passes.
    while (!done()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// One `vy2 record --address 1-N` against vyflowsim's N meters behind vyagent, `seconds`
// measured once every meter records, without and with --publish.
int RecordMany(const test::Broker& broker, const std::filesystem::path& dir, int meters, int seconds) {
    // The recorder run below needs a session bus; without one the mode stops at once.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "bench_publish record: run it under dbus-run-session (a session bus of its own)\n");
        return 1;
    }
    // V01 answers the first identification probe (CRC high byte first); the others would each
    // cost the line a time-out before their second probe.
    std::vector<std::string> simArgs{VYFLOWSIM_PATH, "--pty", "--baud", "115200"};
    for (int a = 1; a <= meters; ++a) {
        simArgs.push_back("--meter");
        simArgs.push_back(std::to_string(a) + ":V01");
    }
    Child sim;
    // Output goes to sim.out, which the next wait polls for its ready line.
    sim.start(simArgs, dir / "sim.out");
    std::string pty;
    if (!WaitFor([&] {
            const std::string t = ReadText(dir / "sim.out");
            const auto at = t.find("ready on ");
            // Waits until the line has its closing ')' so a half-written line is not parsed;
            // "ready on X (...)" yields X, the text up to the next space.
            if (at == std::string::npos || t.find(')', at) == std::string::npos) return false;
            pty = t.substr(at + 9, t.find(' ', at + 9) - at - 9);
            return true;
        }, 10s)) {
        std::fprintf(stderr, "bench_publish: vyflowsim did not start: %s\n", ReadText(dir / "sim.out").c_str());
        return 1;
    }
    { std::ofstream(dir / "vyagent.ini") << "[Ports]\n1=" << pty << "\n"; }
    Child agent;
    agent.start({VYAGENT_PATH, "--config", (dir / "vyagent.ini").string()}, dir / "agent.out");
    if (!WaitFor([&] { return ReadText(dir / "agent.out").find("ready") != std::string::npos; }, 10s)) {
        std::fprintf(stderr, "bench_publish: vyagent did not start: %s\n", ReadText(dir / "agent.out").c_str());
        return 1;
    }
    std::atomic<std::uint64_t> received{0}, historical{0};
    test::Subscriber sub(broker.port(), "rec/#", "bench-record");
    sub.onMessage = [&](const test::Received& r) {
        // Only record messages are counted, and those flagged historical separately.
        if (r.topic.ends_with("/params") || r.topic.ends_with("/spectrum")) {
            ++received;
            if (r.payload.find("\"historical\":true") != std::string::npos) ++historical;
        }
    };
    sub.WaitSubscribed();

    std::printf("\none vy2 record, %d meters (vyflowsim on a pseudo-terminal, unpaced, behind vyagent), "
                "%d s once every meter records:\n", meters, seconds);
    std::printf("%-10s %10s %12s %12s %12s %14s %s\n", "case", "records/s", "vy2 CPU", "per record", "core",
                "vyagent/rec", "arrived");
    // Index 0 holds the plain run, 1 the publishing run, the bool being used as index.
    double perRecord[2] = {0, 0};
    for (const bool publishing : {false, true}) {
        // Each run writes into its own folder, so RecordsIn counts only that run's files.
        const auto out = dir / (publishing ? "published" : "plain");
        std::filesystem::create_directories(out);
        const char* vy2Path = std::getenv("BENCH_VY2");
        std::vector<std::string> args{vy2Path && *vy2Path ? vy2Path : VY2_PATH, "record", "--port", "1", "--baud", "115200", "--address",
                                      "1-" + std::to_string(meters), "-o", (out / "m.vy2").string()};
        if (publishing) {
            args.push_back("--publish");
            args.push_back(broker.Url("rec"));
        }
        // The plain run publishes nothing, but the baseline keeps counts from one run out of the
        // next.
        const std::uint64_t receivedBefore = received;
        Child vy2;
        vy2.start(args, dir / (publishing ? "vy2-published.out" : "vy2-plain.out"));
        // Measurement waits up to 60 s until every meter has a file with a record.
        if (!WaitFor([&] { return RecordsIn(out).second >= meters; }, 60s)) {
            std::fprintf(stderr, "bench_publish: not every meter records after 60 s (%d of %d)\n", RecordsIn(out).second,
                         meters);
            return 1;
        }
        // Two more seconds pass before measuring, so the start-up is left out.
        std::this_thread::sleep_for(2s);
        // CPU of vy2 and vyagent is read from /proc before and after the measured interval, since
        // they are other processes.
        const double cpu0 = ProcessCpuSeconds(vy2.pid), agent0 = ProcessCpuSeconds(agent.pid);
        const std::uint64_t records0 = RecordsIn(out).first;
        const auto t0 = steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = ProcessCpuSeconds(vy2.pid) - cpu0, agentCpu = ProcessCpuSeconds(agent.pid) - agent0;
        const std::uint64_t records = RecordsIn(out).first - records0;
        const double wall = duration<double>(steady_clock::now() - t0).count();
        // SIGTERM ends the recorder; its exit status is reported below.
        const int status = vy2.stop(SIGTERM);
        // Counted after the stop, so records written before it ended are included in what must
        // arrive.
        const std::uint64_t total = RecordsIn(out).first;
        std::string arrived = "-";
        if (publishing) {
            // The subscriber may still be catching up on a loaded machine.
            WaitFor([&] { return received - receivedBefore >= total; }, 30s);
            // Every file's cursor at its end: the broker acknowledged every record.
            std::uint64_t acked = 0;
            // Sums the acknowledged count from each log's cursor file; a cursor that does not
            // decode adds nothing.
            for (const auto& e : std::filesystem::directory_iterator(out))
                if (e.path().extension() == ".vy2")
                    if (const auto c = DecodeCursor(ReadText(CursorPathFor(e.path())))) acked += c->acked;
            arrived = std::to_string(received - receivedBefore) + " of " + std::to_string(total) + " records (" +
                      std::to_string(historical) + " historical), acknowledged " + std::to_string(acked);
        }
        // The per-record CPU of both runs; their difference is printed as the cost of publishing.
        perRecord[publishing] = cpu * 1000.0 / static_cast<double>(records);
        std::printf("%-10s %10.1f %10.3f s %9.4f ms %10.2f %% %11.4f ms %s%s\n", publishing ? "--publish" : "plain",
                    static_cast<double>(records) / wall, cpu, perRecord[publishing], 100.0 * cpu / wall,
                    agentCpu * 1000.0 / static_cast<double>(records), arrived.c_str(),
                    WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (vy2 did not end with 0)");
    }
    std::printf("publishing adds %.4f ms of vy2's CPU per record (goal: under 0.2 ms per published record)\n",
                perRecord[1] - perRecord[0]);
    // The simulator and agent serve both runs and are stopped only after the second.
    agent.stop(SIGTERM);
    sim.stop(SIGTERM);
    return 0;
}
#endif
} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "record") {
#if defined(VY2_PATH) && defined(VYAGENT_PATH) && defined(VYFLOWSIM_PATH)
        // Defaults: 50 meters for 20 s each run.
        const int meters = argc > 2 ? std::atoi(argv[2]) : 50;
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
        if (!test::Broker::Available()) {
            std::fprintf(stderr, "bench_publish: %s is missing (Debian package mosquitto)\n", test::kMosquitto);
            return 1;
        }
        // The PID in the folder name keeps concurrent runs apart.
        const auto dir = std::filesystem::temp_directory_path() / ("spectr-bench-record-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        int rc = 0;
        {
            test::Broker broker(dir / "broker");
            if (!broker.Start()) {
                std::fprintf(stderr, "bench_publish: the broker did not start\n");
                return 1;
            }
            std::printf("load average before: %s\n", LoadAverage().c_str());
            std::printf("\nyardstick: the publishers alone, fed by a loop");
            // The in-process publishers run first with the same meter count and seconds, as the
            // yardstick for the recorder figures.
            ManyPublishers(broker, dir, meters, seconds);
            rc = RecordMany(broker, dir, meters, seconds);
            std::printf("load average after: %s\n", LoadAverage().c_str());
        }
        std::filesystem::remove_all(dir);
        return rc;
#else
        std::fprintf(stderr, "bench_publish: built without vy2, vyagent or vyflowsim\n");
        return 1;
#endif
    }
    // Defaults: 20000 records, 50 meters, 10 s.
    const std::uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const int meters = argc > 2 ? std::atoi(argv[2]) : 50;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    if (!test::Broker::Available()) {
        std::fprintf(stderr, "bench_publish: %s is missing (Debian package mosquitto)\n", test::kMosquitto);
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("spectr-bench-publish-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    test::Broker broker(dir / "broker");
    if (!broker.Start()) {
        std::fprintf(stderr, "bench_publish: the broker did not start\n");
        return 1;
    }
    std::printf("load average before: %s\n", LoadAverage().c_str());

    // 1. CPU per published record.
    const auto log = dir / "bench.vy2";
    // The log's records alternate spectrum and parameters, as the table heading says; 4242 is the
    // serial Messages also sets.
    test::WriteLog(log, records, 4242);
    std::printf("\n%llu records (spectrum and parameters in turn), published as fast as acknowledged:\n",
                static_cast<unsigned long long>(records));
    std::printf("%-8s %14s %14s %10s %12s %12s\n", "format", "publisher CPU", "raw lib CPU", "ratio", "bytes/rec",
                "records/s");
    for (const PayloadFormat f : {PayloadFormat::Json, PayloadFormat::Influx}) {
        // Formatted before any timing starts, so the raw figure is only the cost of publishing.
        const auto messages = Messages(log, records, f);
        std::uint64_t bytes = 0;
        // Bytes count topic and payload of each message.
        for (const auto& m : messages) bytes += m.payload.size() + m.topic.size();
        // The raw library runs before the publisher on the same broker.
        const double raw = RawPublishCpuMs(broker, messages);
        const Cost c = PublishLog(broker, log, records, f);
        std::printf("%-8s %11.4f ms %11.4f ms %10.2f %12.0f %12.0f\n", f == PayloadFormat::Json ? "json" : "influx",
                    c.cpuMsPerRecord, raw, c.cpuMsPerRecord / raw, static_cast<double>(bytes) / static_cast<double>(messages.size()),
                    static_cast<double>(records) / c.wallS);
    }

    // 2. Latency: records appended and announced 100 a second; a subscriber in this process.
    {
        // Subscribes before any record is written, so none arrive unseen.
        test::Subscriber sub(broker.port(), "lat/#", "bench-lat");
        sub.WaitSubscribed();
        std::mutex m;
        // Keyed by record index; the mutex guards both maps, written by this thread and the
        // subscriber's callback.
        std::map<long long, steady_clock::time_point> sent, received;
        sub.onMessage = [&](const test::Received& r) {
            const auto now = steady_clock::now();
            std::lock_guard l(m);
            // The index is read from the payload, so it can be paired with its send time.
            received.emplace(test::IndexOf(r.payload), now);
        };
        const auto live = dir / "live.vy2";
        LogWriter writer;
        writer.Create(live);
        PublishOptions o = Options(broker, "lat", PayloadFormat::Json);
        Publisher p(live, o);
        std::string error;
        p.Start(error);
        // 600 records, one every 10 ms: about 6 s at 100 a second.
        const int n = 600;
        for (int i = 0; i < n; ++i) {
            writer.Append(test::RecordAt(static_cast<std::uint64_t>(i), 4242));
            {
                std::lock_guard l(m);
                // The send time is taken after the append and before the publisher is told, so
                // latency includes reading the record from the file.
                sent[i] = steady_clock::now();
            }
            p.OnRecordWritten(static_cast<std::uint64_t>(i));
            std::this_thread::sleep_for(10ms);
        }
        // Waits up to 10 s for all 600; missing records are left out of the figures.
        sub.WaitFor([&](const auto&) {
            std::lock_guard l(m);
            return received.size() >= static_cast<std::size_t>(n);
        }, 10s);
        p.Stop();
        std::vector<double> lat;
        {
            std::lock_guard l(m);
            for (const auto& [i, t] : received)
                if (sent.count(i) && i >= 2) lat.push_back(duration<double, std::milli>(t - sent[i]).count());
        }
        // Yardstick: the same payloads published by libmosquitto alone, QoS 1, at the same pace.
        std::vector<double> rawLat;
        {
            test::Subscriber rawSub(broker.port(), "rawlat/#", "bench-rawlat");
            rawSub.WaitSubscribed();
            std::map<int, steady_clock::time_point> rawSent, rawRecv;
            rawSub.onMessage = [&](const test::Received& r) {
                const auto now = steady_clock::now();
                std::lock_guard l(m);
                // The index is read from the topic; 7 skips "rawlat/".
                rawRecv.emplace(std::atoi(r.topic.c_str() + 7), now);
            };
            mosquitto* mosq = mosquitto_new("bench-rawlat-pub", true, nullptr);
            mosquitto_connect(mosq, "127.0.0.1", broker.port(), 30);
            mosquitto_loop_start(mosq);
            // A fixed 200 ms stands in for waiting on the connect callback.
            std::this_thread::sleep_for(200ms);
            // The first two records of the live log, formatted as the publisher formats them, are
            // reused in turn.
            const auto messages = Messages(live, 2, PayloadFormat::Json);
            for (int i = 0; i < n; ++i) {
                const Message& msg = messages[static_cast<std::size_t>(i % 2)];
                const std::string topic = "rawlat/" + std::to_string(i);
                {
                    std::lock_guard l(m);
                    rawSent[i] = steady_clock::now();
                }
                mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(msg.payload.size()),
                                  msg.payload.data(), 1, false);
                std::this_thread::sleep_for(10ms);
            }
            rawSub.WaitFor([&](const auto&) {
                std::lock_guard l(m);
                return rawRecv.size() >= static_cast<std::size_t>(n);
            }, 10s);
            mosquitto_disconnect(mosq);
            mosquitto_loop_stop(mosq, false);
            mosquitto_destroy(mosq);
            // The mutex guards the raw maps as well, shared with rawSub's callback.
            std::lock_guard l(m);
            for (const auto& [i, t] : rawRecv)
                if (rawSent.count(i) && i >= 2) rawLat.push_back(duration<double, std::milli>(t - rawSent[i]).count());
        }
        std::printf("\nlatency, record appended -> subscriber, %zu records at 100/s (json):\n", lat.size());
        std::printf("  publisher:       median %.3f ms, 95th percentile %.3f ms, max %.3f ms\n", Median(lat),
                    Percentile(lat, 0.95), Percentile(lat, 1.0));
        std::printf("  libmosquitto alone: median %.3f ms, 95th percentile %.3f ms (%zu messages)\n", Median(rawLat),
                    Percentile(rawLat, 0.95), rawLat.size());
    }

    // Many meters last, after the latency runs have stopped their publishers.
    ManyPublishers(broker, dir, meters, seconds);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    broker.Stop();
    // The broker is stopped before its folder is removed.
    std::filesystem::remove_all(dir);
    return 0;
}
