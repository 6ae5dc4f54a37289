// Publishing records to a Debian mosquitto broker that this program starts on a free loopback
// port. Each figure stands beside its yardstick, measured in the same run:
//   - CPU per published record (this process: reading the log, formatting, the client) against
//     the same messages, formatted beforehand, published with libmosquitto alone;
//   - latency from a record appended to the log to its arrival at a subscriber, against a
//     message published with libmosquitto alone at the same moment;
//   - many meters: N publishers in one process, one record a second each.
// Usage: bench_publish [records] [meters] [seconds]   (default 20000 50 10)
//        BENCH_CURSOR_MS=N: the many meters' cursor interval in ms (default: the publisher's)
#include "logfiles/LogWriter.h"
#include "publish/Publisher.h"
#include "tests/publish/MosquittoBroker.h"
#include "tests/publish/PublishFixture.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

using namespace spectr;
using namespace spectr::publish;
using namespace std::chrono;

namespace {

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

PublishOptions Options(const test::Broker& broker, const std::string& prefix, PayloadFormat format) {
    PublishOptions o;
    std::string error;
    o.url = *ParseBrokerUrl(broker.Url(prefix), error);
    o.format = format;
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
    std::filesystem::remove(CursorPathFor(log));
    PublishOptions o = Options(broker, "bench", format);
    o.allHistorical = true;
    o.statusTopic = false;
    Publisher p(log, o);
    std::string error;
    const double cpu0 = CpuSeconds();
    const auto t0 = steady_clock::now();
    if (!p.Start(error)) {
        std::fprintf(stderr, "bench_publish: %s\n", error.c_str());
        std::exit(1);
    }
    p.SetLogComplete();
    if (!p.WaitDone(120s)) {
        std::fprintf(stderr, "bench_publish: not done: %s\n", p.GetStats().problem.c_str());
        std::exit(1);
    }
    p.Stop();
    Cost c;
    c.wallS = duration<double>(steady_clock::now() - t0).count();
    c.cpuMsPerRecord = (CpuSeconds() - cpu0) * 1000.0 / static_cast<double>(records);
    return c;
}

// The messages of the log, formatted beforehand.
std::vector<Message> Messages(const std::filesystem::path& log, std::uint64_t records, PayloadFormat format) {
    std::vector<Message> out;
    std::ifstream in(log, std::ios::binary);
    std::array<std::uint8_t, kRecordSize> b{};
    double maxFreq = 0;
    for (std::uint64_t i = 0; i < records; ++i) {
        in.read(reinterpret_cast<char*>(b.data()), kRecordSize);
        const RecordView v{std::span<const std::uint8_t, kRecordSize>(b)};
        RecordContext c;
        c.index = i;
        c.port = 3;
        c.serial = "4242";
        c.maxFreq = maxFreq;
        if (auto m = FormatRecord(v, c, "yard", format, SystemLocalToUtcMs)) out.push_back(std::move(*m));
        if (v.Kind() == kKindParams) maxFreq = MaxFreqOf(v, maxFreq);
    }
    return out;
}

// libmosquitto alone: publish every message with QoS 1 and wait for all acknowledgements.
double RawPublishCpuMs(const test::Broker& broker, const std::vector<Message>& messages) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::size_t acked = 0;
        bool connected = false;
    } s;
    mosquitto* mosq = mosquitto_new("bench-raw", true, &s);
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
    mosquitto_connect(mosq, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(mosq);
    {
        std::unique_lock l(s.m);
        s.cv.wait_for(l, 5s, [&] { return s.connected; });
    }
    const double cpu0 = CpuSeconds();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        {
            // The same window as the publisher's: at most 100 unacknowledged.
            std::unique_lock l(s.m);
            s.cv.wait(l, [&] { return i - s.acked < 100; });
        }
        mosquitto_publish(mosq, nullptr, messages[i].topic.c_str(), static_cast<int>(messages[i].payload.size()),
                          messages[i].payload.data(), 1, false);
    }
    {
        std::unique_lock l(s.m);
        s.cv.wait_for(l, 60s, [&] { return s.acked >= messages.size(); });
    }
    const double cpu = CpuSeconds() - cpu0;
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return cpu * 1000.0 / static_cast<double>(messages.size());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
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
    test::WriteLog(log, records, 4242);
    std::printf("\n%llu records (spectrum and parameters in turn), published as fast as acknowledged:\n",
                static_cast<unsigned long long>(records));
    std::printf("%-8s %14s %14s %10s %12s %12s\n", "format", "publisher CPU", "raw lib CPU", "ratio", "bytes/rec",
                "records/s");
    for (const PayloadFormat f : {PayloadFormat::Json, PayloadFormat::Influx}) {
        const auto messages = Messages(log, records, f);
        std::uint64_t bytes = 0;
        for (const auto& m : messages) bytes += m.payload.size() + m.topic.size();
        const double raw = RawPublishCpuMs(broker, messages);
        const Cost c = PublishLog(broker, log, records, f);
        std::printf("%-8s %11.4f ms %11.4f ms %10.2f %12.0f %12.0f\n", f == PayloadFormat::Json ? "json" : "influx",
                    c.cpuMsPerRecord, raw, c.cpuMsPerRecord / raw, static_cast<double>(bytes) / static_cast<double>(messages.size()),
                    static_cast<double>(records) / c.wallS);
    }

    // 2. Latency: records appended and announced 100 a second; a subscriber in this process.
    {
        test::Subscriber sub(broker.port(), "lat/#", "bench-lat");
        sub.WaitSubscribed();
        std::mutex m;
        std::map<long long, steady_clock::time_point> sent, received;
        sub.onMessage = [&](const test::Received& r) {
            const auto now = steady_clock::now();
            std::lock_guard l(m);
            received.emplace(test::IndexOf(r.payload), now);
        };
        const auto live = dir / "live.vy2";
        LogWriter writer;
        writer.Create(live);
        PublishOptions o = Options(broker, "lat", PayloadFormat::Json);
        Publisher p(live, o);
        std::string error;
        p.Start(error);
        const int n = 600;
        for (int i = 0; i < n; ++i) {
            writer.Append(test::RecordAt(static_cast<std::uint64_t>(i), 4242));
            {
                std::lock_guard l(m);
                sent[i] = steady_clock::now();
            }
            p.OnRecordWritten(static_cast<std::uint64_t>(i));
            std::this_thread::sleep_for(10ms);
        }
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
                rawRecv.emplace(std::atoi(r.topic.c_str() + 7), now);
            };
            mosquitto* mosq = mosquitto_new("bench-rawlat-pub", true, nullptr);
            mosquitto_connect(mosq, "127.0.0.1", broker.port(), 30);
            mosquitto_loop_start(mosq);
            std::this_thread::sleep_for(200ms);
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

    // 3. Many meters in one process: one record a second each. The records are appended with a
    // plain write and no sync (the recorder's syncs are its own cost, not the publisher's);
    // then the publisher is told.
    {
        std::vector<std::unique_ptr<Publisher>> pubs;
        std::vector<std::unique_ptr<std::ofstream>> files;
        for (int k = 0; k < meters; ++k) {
            const auto path = dir / ("meter" + std::to_string(k) + ".vy2");
            files.push_back(std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc));
            PublishOptions o = Options(broker, "fleet", PayloadFormat::Json);
            o.clientId = "bench-meter-" + std::to_string(k);
            if (const char* ci = std::getenv("BENCH_CURSOR_MS")) o.cursorInterval = std::chrono::milliseconds(std::atoi(ci));
            pubs.push_back(std::make_unique<Publisher>(path, o));
            std::string error;
            pubs.back()->Start(error);
        }
        const double cpu0 = CpuSeconds();
        const auto t0 = steady_clock::now();
        for (int s = 0; s < seconds; ++s) {
            for (int k = 0; k < meters; ++k) {
                std::array<std::uint8_t, kRecordSize> b{};
                EncodeRecord(test::RecordAt(static_cast<std::uint64_t>(s), static_cast<std::uint16_t>(1000 + k)), b);
                auto& f = *files[static_cast<std::size_t>(k)];
                f.write(reinterpret_cast<const char*>(b.data()), kRecordSize);
                f.flush();
                pubs[static_cast<std::size_t>(k)]->OnRecordWritten(static_cast<std::uint64_t>(s));
            }
            std::this_thread::sleep_until(t0 + std::chrono::seconds(s + 1));
        }
        std::uint64_t acked = 0;
        for (auto& p : pubs) {
            p->SetLogComplete();
            p->WaitDone(5s);
            acked += p->GetStats().acked;
        }
        const double cpu = CpuSeconds() - cpu0;
        const double wall = duration<double>(steady_clock::now() - t0).count();
        std::printf("\n%d meters, one record a second each, %d s: %llu of %d records acknowledged; "
                    "CPU %.3f s in %.1f s (%.2f %% of one core), %.4f ms a record\n",
                    meters, seconds, static_cast<unsigned long long>(acked), meters * seconds, cpu, wall,
                    100.0 * cpu / wall, cpu * 1000.0 / (meters * seconds));
        pubs.clear();
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    broker.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
