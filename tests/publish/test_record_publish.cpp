// `vy2 record --publish` against a real mosquitto broker from Debian, started here on a free
// loopback port. In-process: the recorder on the in-process bus and the virtual clock, with a
// fake agent, and the publisher on its own thread; the broker goes away and comes back in the
// middle of a rotating recording. End to end: the vy2 program recording vyagent's simulated
// meter over a session bus of the test's own, killed with SIGKILL and started again.
#include "logfiles/LogReader.h"
#include "platform/dbus/DBusBus.h"
#include "publish/Publisher.h"
#include "tests/app/FakeMeter.h"
#include "tests/dbus/PrivateBusMain.h"
#include "tests/logfiles/TempDir.h"
#include "tests/publish/MosquittoBroker.h"
#include "tests/publish/PublishFixture.h"
#include "tools/vy2/RecordPublisher.h"
#include "tools/vy2/Recorder.h"
#include "tests/support/ForkedChild.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace spectr;
using namespace std::chrono_literals;
using publish::test::Broker;
using publish::test::IndexOf;
using publish::test::Received;
using publish::test::Subscriber;
using spectr::testing::TempDir;
using vy2::Recorder;
using vy2::RecordOptions;
using vy2::RecordPublisher;

namespace {

bool g_privateBus = false;

// Waits (in real time) for something another thread or process brings about.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds t = 10s) {
    const auto end = std::chrono::steady_clock::now() + t;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string TimeOf(const std::string& payload) {
    const auto at = payload.find("\"time\":\"");
    return at == std::string::npos ? std::string() : payload.substr(at + 8, 24);
}

bool IsRecord(const Received& m) {
    return m.topic.size() > 7 && (m.topic.ends_with("/params") || m.topic.ends_with("/spectrum"));
}

// The first arrival of each record, by its time, in arrival order.
struct Arrivals {
    std::vector<std::string> order;
    std::map<std::string, bool> historical;
};
Arrivals FirstArrivals(const std::vector<Received>& messages) {
    Arrivals a;
    for (const auto& m : messages) {
        if (!IsRecord(m)) continue;
        const std::string t = TimeOf(m.payload);
        if (a.historical.emplace(t, m.payload.find("\"historical\":true") != std::string::npos).second)
            a.order.push_back(t);
    }
    return a;
}

std::uint64_t CursorOf(const std::filesystem::path& log) {
    std::ifstream in(publish::CursorPathFor(log));
    std::stringstream s;
    s << in.rdbuf();
    const auto c = publish::DecodeCursor(s.str());
    return c ? c->acked : 0;
}

std::vector<std::filesystem::path> Logs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".vy2") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t RecordsIn(const std::filesystem::path& log) {
    return std::filesystem::file_size(log) / kRecordSize;
}

class RecordPublish : public ::testing::Test {
protected:
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent{bus};
    testmeter::Meter meter;
    TempDir dir;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<RecordPublisher> publisher;
    std::vector<std::string> events;
    std::mutex eventsMutex;

    void SetUp() override {
        if (!Broker::Available()) GTEST_SKIP() << "no " << publish::test::kMosquitto << " (Debian package mosquitto)";
        agent.meter = [this](const std::string& r) { return meter(r); };
        broker = std::make_unique<Broker>(dir / "broker");
        ASSERT_TRUE(broker->Start());
    }
    void TearDown() override {
        publisher.reset();
        recorder.reset();
        broker.reset();
    }

    void start(RecordOptions o, int healthMs = RecordPublisher::kHealthIntervalMs) {
        o.Port = 203;
        o.BaudRate = 115200;
        o.Output = dir / "line.vy2";
        recorder = std::make_unique<Recorder>(bus, clock, o, [this] { return clock.now(); },
                                              [this] { return 46000.0 + static_cast<double>(clock.now()) / 86'400'000.0; });
        publish::PublishOptions po;
        std::string error;
        po.url = *publish::ParseBrokerUrl(broker->Url("plant"), error);
        po.reconnectDelayMaxSeconds = 1;
        po.clientId = "recorder";
        po.cursorInterval = 0ms;
        publisher = std::make_unique<RecordPublisher>(
            clock, o, po, [this] { return 1'796'000'000'000 + static_cast<std::int64_t>(clock.now()); }, healthMs);
        publisher->OnEvent = [this](const std::string& line) {
            std::lock_guard lock(eventsMutex);
            events.push_back(line);
        };
        publisher->Attach(*recorder);
        recorder->Start();
    }
    void run(int ms) { testmeter::runAgent(clock, agent, ms); }
    bool connected() {
        const auto s = publisher->Stats();
        return s && s->connected;
    }
};

// Each record goes out as it is written, live; the meter's status is online (retained) while
// the recorder runs and offline after a clean stop; the cursor counts every record.
TEST_F(RecordPublish, EachRecordGoesOutAsWrittenAndTheStatusFollowsTheRecorder) {
    Subscriber sub(broker->port(), "plant/#", "sub-live");
    ASSERT_TRUE(sub.WaitSubscribed());
    start({});
    run(12'000);
    const std::uint64_t written = recorder->Records();
    ASSERT_GE(written, 8u);
    ASSERT_TRUE(sub.WaitFor([&](const auto& m) { return FirstArrivals(m).order.size() >= written; }, 5s));
    {
        const Arrivals a = FirstArrivals(sub.Messages());
        EXPECT_TRUE(std::is_sorted(a.order.begin(), a.order.end()));
        for (const auto& [t, hist] : a.historical) EXPECT_FALSE(hist) << t;
        // Published as each is written: the newest is out before the next is written.
        const std::uint64_t before = FirstArrivals(sub.Messages()).order.size();
        run(1'000);
        ASSERT_GT(recorder->Records(), written);
        EXPECT_TRUE(sub.WaitFor([&](const auto& m) { return FirstArrivals(m).order.size() > before; }, 5s));
    }
    std::string serial;
    for (const auto& m : sub.Messages())
        if (m.topic.ends_with("/params")) serial = m.topic.substr(6, m.topic.size() - 6 - 7);
    ASSERT_FALSE(serial.empty());
    {
        Subscriber late(broker->port(), "plant/" + serial + "/status", "sub-online");
        ASSERT_TRUE(late.WaitFor([](const auto& m) { return !m.empty(); }, 5s));
        EXPECT_EQ(late.Messages().front().payload, "online");
        EXPECT_TRUE(late.Messages().front().retained);
    }
    recorder->Stop();
    run(6'000);
    publisher->Stop(5s);
    EXPECT_EQ(CursorOf(dir / "line.vy2"), recorder->Records());
    Subscriber late(broker->port(), "plant/" + serial + "/status", "sub-offline");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !m.empty(); }, 5s));
    EXPECT_EQ(late.Messages().front().payload, "offline");
    EXPECT_TRUE(late.Messages().front().retained);
}

// The broker goes away for a while in the middle of a rotating recording, across a change of
// file, and comes back: every record of every file arrives, in order, those written meanwhile
// marked as historical, and each file's cursor counts all of its records. The recording went
// on all the while.
TEST_F(RecordPublish, BrokerAwayAcrossARotationLosesNothing) {
    auto sub = std::make_unique<Subscriber>(broker->port(), "plant/#", "sub-away");
    ASSERT_TRUE(sub->WaitSubscribed());
    RecordOptions o;
    o.RotateBytes = 5 * kRecordSize; // five records a file
    start(o);
    run(8'000);
    const std::uint64_t beforeAway = recorder->Records();
    ASSERT_TRUE(sub->WaitFor([&](const auto& m) { return FirstArrivals(m).order.size() >= beforeAway; }, 5s));

    broker->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !connected(); })) << "the publisher did not notice the broker going";
    run(12'000); // two rotations at least, nothing acknowledged
    const std::uint64_t away = recorder->Records() - beforeAway;
    ASSERT_GE(away, 10u);
    EXPECT_GE(recorder->Files(), 4u);

    ASSERT_TRUE(broker->Start());
    ASSERT_TRUE(WaitUntil([&] { return connected(); })) << "no reconnection";
    run(4'000);
    const std::uint64_t total = recorder->Records();
    ASSERT_TRUE(sub->WaitFor([&](const auto& m) { return FirstArrivals(m).order.size() >= total; }, 10s))
        << FirstArrivals(sub->Messages()).order.size() << " of " << total;
    recorder->Stop();
    run(6'000);
    publisher->Stop(5s);

    const Arrivals a = FirstArrivals(sub->Messages());
    EXPECT_EQ(a.order.size(), recorder->Records());
    EXPECT_TRUE(std::is_sorted(a.order.begin(), a.order.end())) << "records out of order";
    std::size_t historical = 0;
    for (std::size_t i = 0; i < a.order.size(); ++i) {
        const bool hist = a.historical.at(a.order[i]);
        if (i < beforeAway) {
            EXPECT_FALSE(hist) << "record " << i << " was published live";
        }
        // The records written while the broker was away (the first of them may have gone into
        // the connection that broke, and so be either).
        if (i > beforeAway && i < beforeAway + away) {
            EXPECT_TRUE(hist) << "record " << i;
        }
        historical += hist;
    }
    EXPECT_GE(historical, away - 1);
    std::uint64_t inFiles = 0;
    for (const auto& log : Logs(dir.path())) {
        SCOPED_TRACE(log.filename().string());
        EXPECT_EQ(CursorOf(log), RecordsIn(log));
        inFiles += RecordsIn(log);
    }
    EXPECT_EQ(inFiles, recorder->Records());
}

// Once a minute of the recorder's clock: the health of the last minute's records, with the
// verdict and the indicators, under the meter's serial. Not before the minute is over.
TEST_F(RecordPublish, HealthOnceAMinuteOnTheRecordersClock) {
    Subscriber sub(broker->port(), "plant/+/health", "sub-health");
    ASSERT_TRUE(sub.WaitSubscribed());
    start({});
    run(6'000); // the meter identified, records written: the publisher connects
    ASSERT_TRUE(WaitUntil([&] { return connected(); }));
    run(53'900);
    EXPECT_EQ(publisher->HealthMessages(), 0u);
    run(200);
    EXPECT_EQ(publisher->HealthMessages(), 1u);
    run(60'000);
    EXPECT_EQ(publisher->HealthMessages(), 2u);
    EXPECT_EQ(publisher->HealthDropped(), 0u);
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return m.size() >= 2; }, 5s));

    const std::vector<Received> all = sub.Messages();
    const Received& m = all[1];
    EXPECT_FALSE(m.retained);
    QJsonParseError pe;
    const QJsonObject h = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload), &pe).object();
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << m.payload;
    EXPECT_EQ(h["format"].toString(), "spectr-health");
    EXPECT_EQ(m.topic, "plant/" + std::to_string(h["serial"].toInt()) + "/health");
    EXPECT_EQ(h["time"].toString().toStdString(), publish::FormatUtcIso8601(1'796'000'000'000 + 120'000));
    EXPECT_EQ(h["interval_s"].toDouble(), 60.0);
    // A minute of records, a second apart, spectra and parameter blocks in turn.
    EXPECT_NEAR(h["records"].toDouble(), 60, 2);
    EXPECT_NEAR(h["spectra"].toDouble(), h["params"].toDouble(), 1);
    for (const char* key : {"pass", "category", "category_name", "reason", "checks", "indicators", "log"})
        EXPECT_TRUE(h.contains(key)) << key;
    EXPECT_FALSE(h["checks"].toArray().isEmpty());
    EXPECT_TRUE(h["category"].toString() == "OK" || h["category"].toString().size() == 1);
    const QString level = h["verdict"].toString();
    EXPECT_TRUE(level == "ok" || level == "warning" || level == "fault") << level.toStdString();
    EXPECT_EQ(h["log"].toString().toStdString(), (dir / "line.vy2").string());
}

// Two meters in one recording, each with its publisher: each under its own serial, its status
// online, its records from its own files in order, its cursor at its file's end after the stop.
TEST_F(RecordPublish, SeveralMetersEachUnderItsOwnSerial) {
    Subscriber sub(broker->port(), "plant/#", "sub-several");
    ASSERT_TRUE(sub.WaitSubscribed());
    std::map<std::uint8_t, testmeter::Meter> line;
    for (const auto& [addr, serial] : {std::pair<std::uint8_t, std::uint16_t>{17, 1717}, {36, 3636}}) {
        testmeter::Meter m;
        m.addr = addr;
        m.serial = serial;
        line[addr] = m;
    }
    agent.multiClient = true;
    agent.now = [this] { return static_cast<std::int64_t>(clock.now()); };
    agent.meter = [&](const std::string& r) -> std::optional<std::vector<std::uint8_t>> {
        const auto it = line.find(static_cast<std::uint8_t>(std::stoi(r.substr(0, 2), nullptr, 16)));
        return it == line.end() ? std::nullopt : it->second(r);
    };
    RecordOptions o;
    o.Port = 203;
    o.BaudRate = 115200;
    o.NetAddrs = {17, 36};
    o.Output = dir / "line.vy2";
    recorder = std::make_unique<Recorder>(bus, clock, o, [this] { return clock.now(); },
                                          [this] { return 46000.0 + static_cast<double>(clock.now()) / 86'400'000.0; });
    std::vector<std::unique_ptr<RecordPublisher>> publishers;
    for (std::size_t i = 0; i < recorder->MeterCount(); ++i) {
        publish::PublishOptions po;
        std::string error;
        po.url = *publish::ParseBrokerUrl(broker->Url("plant"), error);
        po.clientId = "recorder-" + std::to_string(i);
        po.cursorInterval = 0ms;
        publishers.push_back(std::make_unique<RecordPublisher>(clock, recorder->meter(i).Options(), po,
                                                                [] { return std::int64_t{1'796'000'000'000}; }));
        publishers.back()->Attach(recorder->meter(i));
    }
    recorder->Start();
    run(10'000);
    const std::uint64_t written = recorder->Records();
    ASSERT_GE(recorder->meter(0).Records(), 7u);
    ASSERT_GE(recorder->meter(1).Records(), 7u);
    auto recordsUnder = [](const std::vector<Received>& all, const std::string& serial) {
        std::vector<std::string> times;
        for (const auto& m : all)
            if (IsRecord(m) && m.topic.starts_with("plant/" + serial + "/") &&
                (times.empty() || times.back() != TimeOf(m.payload)))
                times.push_back(TimeOf(m.payload));
        return times;
    };
    ASSERT_TRUE(sub.WaitFor(
        [&](const auto& m) { return recordsUnder(m, "1717").size() + recordsUnder(m, "3636").size() >= written; }, 10s));
    recorder->Stop();
    run(2'000);
    for (auto& p : publishers) p->Stop(5s);

    const std::vector<Received> all = sub.Messages();
    for (const auto& meterSerial : {std::pair<std::size_t, std::string>{0, "1717"}, {1, "3636"}}) {
        // Named copies: a lambda may not capture a structured binding (clang 14).
        const std::size_t i = meterSerial.first;
        const std::string serial = meterSerial.second;
        SCOPED_TRACE(serial);
        const Recorder::Meter& m = recorder->meter(i);
        const auto times = recordsUnder(all, serial);
        EXPECT_GE(times.size(), written / 2 - 1);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(CursorOf(m.CurrentFile()), m.Records());
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Received& r) {
            return r.topic == "plant/" + serial + "/status" && r.payload == "online";
        }));
    }
    EXPECT_EQ(recorder->meter(0).CurrentFile(), dir / "line-a17.vy2");
    for (const auto& m : all) EXPECT_TRUE(m.topic.starts_with("plant/1717/") || m.topic.starts_with("plant/3636/")) << m.topic;
}

// With --publish-format influx the health is one line of InfluxDB line protocol, in the
// measurement and with the fields the Grafana dashboard reads (snr_db, verdict).
TEST(RecordPublishHealth, InLineProtocolForTelegraf) {
    diag::WindowAnalysis analysis;
    for (std::uint64_t i = 0; i < 60; ++i) {
        const TMeasureRecord r = publish::test::RecordAt(i, 4242);
        if (r.Kind == kKindSpectrum)
            analysis.addSpectrumFrame(r.Time, r.ValidData(), r.DeviceIdBytes());
        else
            analysis.addParamFrame(r.Time, r.ValidData(), r.DeviceIdBytes());
    }
    const diag::WindowResult w = analysis.finish();
    const diag::Verdict v = diag::verify(w, nullptr);
    const std::string line = vy2::HealthToInflux(w, v, "4242", 3, 1'796'000'000'123);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("spectr_health,serial=4242,device_id=V03,port=3 verdict=\"", 0), 0u);
    EXPECT_NE(line.find("\"" + std::string(vy2::HealthLevel(v.category)) + "\""), std::string::npos);
    EXPECT_NE(line.find(",category=\"" + std::string(diag::ne107Letter(v.category)) + "\""), std::string::npos);
    EXPECT_NE(line.find(",records=60i,spectra=30i,params=30i"), std::string::npos);
    EXPECT_NE(line.find(",snr_db="), std::string::npos);
    EXPECT_TRUE(line.ends_with(" 1796000000123000000\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(vy2::HealthLevel(diag::Ne107::Good), "ok");
    EXPECT_EQ(vy2::HealthLevel(diag::Ne107::Failure), "fault");
    EXPECT_EQ(vy2::HealthLevel(diag::Ne107::MaintenanceRequired), "warning");
}

// ---- End to end -------------------------------------------------------------------------------

using Process = testsupport::ForkedChild;

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint64_t AllRecords(const std::filesystem::path& dir) {
    std::uint64_t n = 0;
    for (const auto& log : Logs(dir)) n += RecordsIn(log);
    return n;
}

// A broker of the test's own with a subscriber to everything under "plant", and a folder for
// the recordings; vyagent is started by the test with the options it needs.
class RecordPublishEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_privateBus || platform::DBusBus::unavailableReason()) GTEST_SKIP() << "no session bus of our own";
        if (!Broker::Available()) GTEST_SKIP() << "no mosquitto";
        ASSERT_TRUE(broker.Start());
        subscriber.emplace(broker.port(), "plant/#", "sub-e2e");
        ASSERT_TRUE(subscriber->WaitSubscribed());
        std::filesystem::create_directories(rec);
    }
#ifdef VYAGENT_PATH
    // vyagent with `options`, once it says it is ready.
    void StartAgent(const std::vector<std::string>& options) {
        std::vector<std::string> args{VYAGENT_PATH};
        args.insert(args.end(), options.begin(), options.end());
        agent.start(args, dir / "agent.out");
        ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "agent.out").find("ready") != std::string::npos; }))
            << ReadText(dir / "agent.out");
    }
#endif

    TempDir dir;
    Broker broker{dir / "broker"};
    std::optional<Subscriber> subscriber;
    const std::filesystem::path rec = dir / "rec";
    Process agent;
};

// A recorder killed with SIGKILL while the broker was away, started again once it is back:
// the records the broker never got come from the earlier run's files first, from their
// cursors, marked as historical; then the new run's go out live. Nothing is lost, the order
// holds. A recorder killed while connected leaves "offline" by its last will.
TEST_F(RecordPublishEndToEnd, KilledWhileTheBrokerWasAwayResumesFromTheCursors) {
#ifndef VYAGENT_PATH
    GTEST_SKIP() << "vyagent is not built";
#else
    Subscriber& sub = *subscriber;

    ASSERT_NO_FATAL_FAILURE(StartAgent({}));
    const std::vector<std::string> args{VY2_PATH,    "record", "--port", "203", "--baud", "115200",
                                        "-o",        (rec / "line.vy2").string(), "--rotate-size", "0.0044",
                                        "--publish", broker.Url("plant")};
    auto published = [&] { return FirstArrivals(sub.Messages()).order.size(); };

    Process first;
    first.start(args, dir / "first.out");
    ASSERT_TRUE(WaitUntil([&] { return published() >= 3; }, 20s)) << ReadText(dir / "first.out");
    broker.Stop();
    const std::uint64_t atStop = AllRecords(rec);
    ASSERT_TRUE(WaitUntil([&] { return AllRecords(rec) >= atStop + 3; }, 20s)) << "the recording stopped";
    first.stop(SIGKILL);
    const std::uint64_t firstRun = AllRecords(rec);

    ASSERT_TRUE(broker.Start());
    Process second;
    second.start(args, dir / "second.out");
    ASSERT_TRUE(WaitUntil([&] { return published() >= firstRun + 2; }, 20s))
        << published() << " of " << firstRun << "\n" << ReadText(dir / "second.out");
    // Killed while connected: the broker says offline for it.
    const std::size_t before = sub.Messages().size();
    second.stop(SIGKILL);
    ASSERT_TRUE(sub.WaitFor(
        [&](const auto& m) {
            return std::any_of(m.begin() + static_cast<long>(before), m.end(), [](const Received& r) {
                return r.topic.ends_with("/status") && r.payload == "offline";
            });
        },
        5s));
    agent.stop(SIGTERM);

    const Arrivals a = FirstArrivals(sub.Messages());
    EXPECT_TRUE(std::is_sorted(a.order.begin(), a.order.end())) << "records out of order";
    // Every record of the first run arrived; those written while the broker was away as history.
    ASSERT_GE(a.order.size(), firstRun);
    for (std::size_t i = atStop + 1; i < firstRun; ++i) EXPECT_TRUE(a.historical.at(a.order[i])) << "record " << i;
    EXPECT_NE(ReadText(dir / "second.out").find("an earlier run left it unfinished"), std::string::npos)
        << ReadText(dir / "second.out");
    // The files of the first run are published to their end.
    std::uint64_t counted = 0;
    for (const auto& log : Logs(rec)) {
        if (counted >= firstRun) break;
        EXPECT_EQ(CursorOf(log) , RecordsIn(log)) << log;
        counted += RecordsIn(log);
    }
#endif
}

std::string FieldOf(const std::string& payload, const std::string& key) {
    const std::string tag = "\"" + key + "\":\"";
    const auto at = payload.find(tag);
    if (at == std::string::npos) return {};
    const auto end = payload.find('"', at + tag.size());
    return payload.substr(at + tag.size(), end - at - tag.size());
}

// Several meters on one line, one vy2: vyflowsim's V01 at 17 and V03 at 36 behind vyagent,
// each meter published by a publisher of its own as its records are written. Both simulated
// meters report the serial 12345, so their messages share the topics (vy2 says so) and are told
// apart by their device ID. A clean stop leaves every record of every file acknowledged.
TEST_F(RecordPublishEndToEnd, SeveralMetersOnOneLineEachPublishedFromItsOwnFiles) {
#if !defined(VYAGENT_PATH) || !defined(VYFLOWSIM_PATH)
    GTEST_SKIP() << "vyagent or vyflowsim is not built";
#else
    Subscriber& sub = *subscriber;

    Process sim;
    sim.start({VYFLOWSIM_PATH, "--pty", "--meter", "36:V03", "--meter", "17:V01"}, dir / "sim.out");
    std::string pty;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string text = ReadText(dir / "sim.out");
        const auto at = text.find("ready on ");
        if (at == std::string::npos || text.find(')', at) == std::string::npos) return false;
        pty = text.substr(at + 9, text.find(' ', at + 9) - at - 9);
        return true;
    })) << ReadText(dir / "sim.out");
    { std::ofstream(dir / "vyagent.ini") << "[Ports]\n1=" << pty << "\n"; }
    ASSERT_NO_FATAL_FAILURE(StartAgent({"--config", (dir / "vyagent.ini").string()}));

    // The records of each meter, by device ID: the first arrival of each, in arrival order.
    auto arrivals = [&](const std::string& id) {
        std::vector<std::string> times;
        std::set<std::string> seen;
        for (const auto& m : sub.Messages())
            if (IsRecord(m) && FieldOf(m.payload, "device_id") == id && seen.insert(TimeOf(m.payload)).second)
                times.push_back(TimeOf(m.payload));
        return times;
    };
    Process vy2;
    vy2.start({VY2_PATH, "record", "--port", "1", "--baud", "115200", "--address", "17,36", "-o",
               (rec / "line.vy2").string(), "--rotate-size", "0.0044", "--publish", broker.Url("plant")},
              dir / "vy2.out");
    ASSERT_TRUE(WaitUntil([&] { return arrivals("V01").size() >= 6 && arrivals("V03").size() >= 6; }, 30s))
        << ReadText(dir / "vy2.out");
    const int status = vy2.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(dir / "vy2.out");
    agent.stop(SIGTERM);
    sim.stop(SIGTERM);
    const std::string out = ReadText(dir / "vy2.out");
    EXPECT_NE(out.find("meters 17 and 36 report the same serial number 12345"), std::string::npos) << out;

    // Every file is one meter's, its cursor at its end; every record arrived, each meter's in order.
    std::map<std::string, std::uint64_t> inFiles;
    for (const auto& log : Logs(rec)) {
        SCOPED_TRACE(log.filename().string());
        const std::string name = log.filename().string();
        ASSERT_TRUE(name.starts_with("line-a17-") || name.starts_with("line-a36-"));
        EXPECT_EQ(CursorOf(log), RecordsIn(log));
        inFiles[name.substr(0, 8)] += RecordsIn(log);
    }
    for (const auto& meterId : {std::pair{"line-a17", "V01"}, std::pair{"line-a36", "V03"}}) {
        // Named copies: a lambda may not capture a structured binding (clang 14).
        const std::string meter = meterId.first;
        const std::string id = meterId.second;
        SCOPED_TRACE(meter);
        ASSERT_TRUE(WaitUntil([&] { return arrivals(id).size() >= inFiles[meter]; }, 5s));
        const std::vector<std::string> times = arrivals(id);
        EXPECT_EQ(times.size(), inFiles[meter]);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "records out of order";
    }
    // Each meter's publisher said "offline" when it stopped.
    ASSERT_TRUE(sub.WaitFor(
        [](const auto& m) {
            return std::count_if(m.begin(), m.end(), [](const Received& r) {
                       return r.topic == "plant/12345/status" && r.payload == "offline";
                   }) >= 2;
        },
        5s));
#endif
}

} // namespace

int main(int argc, char** argv) { return testbus::RunTestsOnPrivateBus(argc, argv, g_privateBus); }
