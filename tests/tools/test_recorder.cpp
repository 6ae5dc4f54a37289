// `vy2 record` without Qt: the recorder on the in-process bus and the virtual clock, with a
// fake agent and meter; durations, sizes and the names of rotated files.
#include "logfiles/LogIoError.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogWriter.h"
#include "record/MeasureRecord.h"
#include "tests/app/FakeMeter.h"
#include "tests/logfiles/TempDir.h"
#include "tools/vy2/Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace spectr;
using spectr::testing::TempDir;
using spectr::vy2::Recorder;
using spectr::vy2::RecordOptions;

namespace {

// The records of a file; a file that is not whole records gives none.
std::vector<TMeasureRecord> Load(const std::filesystem::path& path) {
    const LoadResult r = LoadLogFile(path);
    std::vector<TMeasureRecord> out;
    if (r.Status != LoadStatus::Ok && r.Status != LoadStatus::Empty) {
        ADD_FAILURE() << path << ": " << r.Message;
        return out;
    }
    for (std::size_t i = 0; i < r.Records.size(); ++i)
        out.push_back(r.Records.record(i));
    return out;
}

TEST(RecordDuration, WrittenWithAUnitOrAsSeconds) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> ms;
    } rows[] = {
        {"30s", 30'000},
        {"15m", 900'000},
        {"1h", 3'600'000},
        {"90", 90'000},
        {"596h", 596 * 3'600'000LL},
        {"2147483s", 2'147'483'000},
        {"597h", std::nullopt}, // beyond the timers' 32-bit milliseconds
        {"2147484", std::nullopt},
        {"0", std::nullopt},
        {"0s", std::nullopt},
        {"-5m", std::nullopt},
        {"+5m", std::nullopt},
        {"1.5h", std::nullopt},
        {"1d", std::nullopt},
        {"1H", std::nullopt},
        {"h", std::nullopt},
        {"", std::nullopt},
        {" 5s", std::nullopt},
        {"5 s", std::nullopt},
        {"99999999999999999999h", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vy2::ParseDurationMs(row.text), row.ms) << '"' << row.text << '"';
}

TEST(RecordSize, MegabytesOfAMillionBytesAtLeastOneRecord) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } rows[] = {
        {"100", 100'000'000},
        {"0.5", 500'000},
        {".5", 500'000},
        {"0.00088", 880},          // exactly one record
        {"0.000879", std::nullopt}, // not even one
        {"0.0000001", std::nullopt}, // below a byte
        {"1000000", 1'000'000'000'000},
        {"1000001", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"5.", std::nullopt},
        {"1e3", std::nullopt},
        {"-1", std::nullopt},
        {"1,5", std::nullopt},
        {"10MB", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vy2::ParseSizeMB(row.text), row.bytes) << '"' << row.text << '"';
}

TEST(RecordAddresses, ListsAndRangesEachAddressOnce) {
    using List = std::vector<std::uint8_t>;
    struct Row {
        const char* text;
        std::optional<List> addresses;
    } rows[] = {
        {"36", List{36}},
        {"17,36", List{17, 36}},
        {"36,17", List{36, 17}}, // in the order given
        {"1-5", List{1, 2, 3, 4, 5}},
        {"1-3,17,250-255", List{1, 2, 3, 17, 250, 251, 252, 253, 254, 255}},
        {"7-7", List{7}},
        {"0", std::nullopt},
        {"256", std::nullopt},
        {"5-3", std::nullopt},
        {"17,17", std::nullopt},
        {"1-5,3", std::nullopt},
        {"17,", std::nullopt},
        {",17", std::nullopt},
        {"17;36", std::nullopt},
        {"1-", std::nullopt},
        {"-5", std::nullopt},
        {"1--5", std::nullopt},
        {" 17", std::nullopt},
        {"", std::nullopt},
        {"0017", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vy2::ParseAddressList(row.text), row.addresses) << '"' << row.text << '"';
    std::string why;
    EXPECT_FALSE(vy2::ParseAddressList("1-5,3", &why));
    EXPECT_NE(why.find("address 3 is given twice"), std::string::npos) << why;
    // 255 meters at most, one list.
    ASSERT_TRUE(vy2::ParseAddressList("1-255"));
    EXPECT_EQ(vy2::ParseAddressList("1-255")->size(), 255u);
}

TEST(RecordNames, EachMetersFileNamesItsAddress) {
    EXPECT_EQ(vy2::MeterFileName("night.vy2", 17), std::filesystem::path("night-a17.vy2"));
    EXPECT_EQ(vy2::MeterFileName("/data/line", 5), std::filesystem::path("/data/line-a5.vy2"));
    EXPECT_EQ(vy2::RotatedName(vy2::MeterFileName("night.vy2", 17), 2), std::filesystem::path("night-a17-002.vy2"));
    RecordOptions o;
    o.Output = "night.vy2";
    EXPECT_EQ(o.ForMeter(36).Output, std::filesystem::path("night.vy2")) << "one meter: the name as given";
    o.NetAddrs = {17, 36};
    EXPECT_EQ(o.ForMeter(36).Output, std::filesystem::path("night-a36.vy2"));
    EXPECT_EQ(o.ForMeter(36).NetAddr, 36);
    EXPECT_TRUE(o.ForMeter(36).NetAddrs.empty());
}

TEST(RecordNames, NumberGoesBeforeTheExtension) {
    struct Row {
        const char* base;
        unsigned n;
        const char* name;
    } rows[] = {
        {"night.vy2", 1, "night-001.vy2"},
        {"night.vy2", 42, "night-042.vy2"},
        {"night.vy2", 1000, "night-1000.vy2"},
        {"/data/logs/run.1.vy2", 7, "/data/logs/run.1-007.vy2"},
        {"dir.d/night", 2, "dir.d/night-002.vy2"},
        {"night.txt", 3, "night-003.txt"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vy2::RotatedName(row.base, row.n), std::filesystem::path(row.name)) << row.base;
}

RecordOptions Options(std::uint64_t rotateBytes, std::int64_t rotateMs, std::int64_t durationMs) {
    RecordOptions o;
    o.RotateBytes = rotateBytes;
    o.RotateMs = rotateMs;
    o.DurationMs = durationMs;
    return o;
}

// A recorder with a fake agent that answers over the in-process bus, run on the virtual clock.
class RecorderTest : public ::testing::Test {
protected:
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent{bus};
    testmeter::Meter meter;
    TempDir dir;
    std::unique_ptr<Recorder> recorder;
    int finished = 0, searches = 0;
    std::vector<std::string> failures;

    void SetUp() override { agent.meter = [this](const std::string& r) { return meter(r); }; }

    void start(RecordOptions o) {
        o.Port = 203;
        o.BaudRate = 115200;
        if (o.Output.empty())
            o.Output = dir / "night.vy2";
        recorder = std::make_unique<Recorder>(bus, clock, o, [this] { return clock.now(); },
                                              [this] { return 46000.0 + static_cast<double>(clock.now()) / 86'400'000.0; });
        recorder->OnFinished = [this] { ++finished; };
        recorder->OnFailure = [this](const std::string& p) { failures.push_back(p); };
        recorder->OnAgentSearch = [this] { ++searches; };
        recorder->Start();
    }
    void run(int ms) { testmeter::runAgent(clock, agent, ms); }
    // The records of every file of the recording, in name order.
    std::vector<std::pair<std::string, std::vector<TMeasureRecord>>> files() {
        std::vector<std::filesystem::path> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path());
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, std::vector<TMeasureRecord>>> out;
        for (const auto& n : names) {
            out.emplace_back(n.filename().string(), Load(n));
        }
        return out;
    }
};

TEST_F(RecorderTest, RotatesBySizeIntoNumberedFilesOfWholeRecordsAndPassesOverExistingOnes) {
    { std::ofstream(dir / "night-002.vy2") << "someone else's"; }
    start(Options(2 * kRecordSize + 100, 0, 0)); // two records a file
    run(1500);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    EXPECT_EQ(recorder->DeviceId(), "V03");
    run(5000);
    recorder->Stop();
    run(100);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(failures.empty());

    EXPECT_EQ(std::filesystem::file_size(dir / "night-002.vy2"), 14u); // left alone
    std::filesystem::remove(dir / "night-002.vy2");
    const auto all = files();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first, "night-001.vy2");
    EXPECT_EQ(all[1].first, "night-003.vy2");
    EXPECT_EQ(all[2].first, "night-004.vy2");
    std::uint64_t total = 0;
    int kind = 0;
    for (const auto& [name, records] : all) {
        EXPECT_LE(records.size(), 2u) << name;
        EXPECT_GE(records.size(), 1u) << name;
        for (const auto& r : records) {
            EXPECT_EQ(r.DeviceIdBytes(), "V03");
            // Spectrum and parameters alternate across the files as well.
            EXPECT_NE(r.Kind, kind);
            kind = r.Kind;
            ++total;
        }
    }
    EXPECT_EQ(total, recorder->Records());
    EXPECT_EQ(recorder->Records(), 5u); // a request a second after identification
    EXPECT_EQ(recorder->Files(), 3u);
    EXPECT_EQ(recorder->CurrentFile(), dir / "night-004.vy2");
}

TEST_F(RecorderTest, RotatesByTimeWithTheFirstRecordAfterEachPeriodAndEndsAfterTheDuration) {
    start(Options(0, 3000, 10'000));
    run(9990);
    EXPECT_EQ(finished, 0);
    run(20);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Finished);
    const std::size_t requests = agent.requests.size();
    run(3000);
    EXPECT_EQ(agent.requests.size(), requests); // nothing is asked after the end

    const auto all = files();
    ASSERT_EQ(all.size(), 4u); // periods end at 3 s, 6 s and 9 s
    // Each file holds the records of one period, the periods in turn.
    std::uint64_t total = 0;
    for (std::size_t f = 0; f < all.size(); ++f) {
        ASSERT_FALSE(all[f].second.empty()) << all[f].first;
        for (const auto& r : all[f].second) {
            const double ms = (r.Time - 46000.0) * 86'400'000.0;
            EXPECT_EQ(static_cast<int>(ms / 3000.0), static_cast<int>(f)) << all[f].first << " at " << ms << " ms";
            ++total;
        }
    }
    EXPECT_EQ(total, recorder->Records());
    EXPECT_EQ(total, 8u); // from 2.5 s, one a second, the last at 9.5 s
}

TEST_F(RecorderTest, StopWaitsForTheReplyInFlightAndWritesIt) {
    start(RecordOptions{});
    run(3000);
    ASSERT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    // Step until a request is out and its reply still queued at the agent.
    const std::size_t sent = agent.requests.size();
    for (int t = 0; t < 2000 && agent.requests.size() == sent; t += 10)
        clock.advance(10);
    ASSERT_GT(agent.requests.size(), sent);
    const std::uint64_t before = recorder->Records();
    recorder->Stop();
    EXPECT_EQ(finished, 0); // the reply is on its way
    agent.pump();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(recorder->Records(), before + 1);
    EXPECT_EQ(Load(dir / "night.vy2").size(), before + 1);
    // Every register read the meter answered is a record.
    const auto reads = std::count_if(agent.requests.begin(), agent.requests.end(),
                                     [](const std::string& r) { return r.substr(2, 2) == "04"; });
    EXPECT_EQ(static_cast<std::uint64_t>(reads), recorder->Records());
}

TEST_F(RecorderTest, StopWithoutAnAnswerEndsAfterTheGraceTime) {
    start(RecordOptions{});
    run(3000);
    meter.silent = true;
    agent.meter = nullptr; // the agent says nothing at all
    const std::size_t sent = agent.requests.size();
    for (int t = 0; t < 2000 && agent.requests.size() == sent; t += 10)
        clock.advance(10);
    recorder->Stop();
    run(Recorder::kStopGraceMs - 20);
    EXPECT_EQ(finished, 0);
    run(30);
    EXPECT_EQ(finished, 1);
}

TEST_F(RecorderTest, ErrorsCountAgentErrorsAndScreenedReplies) {
    start(RecordOptions{});
    run(3000);
    testmeter::answerNextRequestWithError(agent, clock, 2);
    testmeter::answerNextRequestWithError(agent, clock, 1);
    EXPECT_EQ(recorder->Errors(), 2u);
    // One reply with a broken CRC: dropped by the link, counted, not recorded.
    const std::uint64_t records = recorder->Records();
    bool broken = false;
    agent.meter = [&](const std::string& r) {
        auto reply = meter(r);
        if (reply && !std::exchange(broken, true))
            reply->back() ^= 0xFF;
        return reply;
    };
    run(1000);
    ASSERT_TRUE(broken);
    EXPECT_EQ(recorder->Errors(), 3u);
    EXPECT_EQ(recorder->Records(), records);
    run(1000);
    EXPECT_EQ(recorder->Records(), records + 1);
    EXPECT_TRUE(failures.empty());
}

TEST_F(RecorderTest, ExistingFileIsNeverOverwritten) {
    { std::ofstream(dir / "night.vy2") << "yesterday"; }
    EXPECT_THROW(start(RecordOptions{}), LogIoError);
    EXPECT_EQ(std::filesystem::file_size(dir / "night.vy2"), 9u);
}

TEST_F(RecorderTest, WithoutAnAgentTheSearchComesAfterFourSecondsAndAStartedAgentMustAnswer) {
    agent.answerRegistration = false;
    start(RecordOptions{});
    run(Recorder::kAgentSearchMs - 10);
    EXPECT_EQ(searches, 0);
    run(20);
    EXPECT_EQ(searches, 1);
    recorder->AgentStarted();
    run(Recorder::kAgentStartMs);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("did not answer"), std::string::npos);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Finished);
    EXPECT_EQ(searches, 1);
}

// An agent that ends (or crashes) during the night: the recording starts one again, the meter
// is identified anew and the records go on into the same file.
TEST_F(RecorderTest, WhenTheAgentGoesAwayAnotherIsStartedAndTheRecordingGoesOn) {
    agent.answerRegistration = false; // the fixture's agent stays silent; these two serve
    auto first = std::make_unique<testmeter::FakeAgent>(bus);
    first->meter = [this](const std::string& r) { return meter(r); };
    std::unique_ptr<testmeter::FakeAgent> second;
    auto step = [&](int ms) {
        for (int t = 0; t < ms; t += 10) {
            clock.advance(10);
            for (testmeter::FakeAgent* a : {first.get(), second.get()})
                if (a) a->pump();
        }
    };
    start(RecordOptions{});
    step(5000);
    ASSERT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    const std::uint64_t before = recorder->Records();
    ASSERT_GT(before, 0u);
    int lost = 0;
    recorder->OnAgentLost = [&] { ++lost; };

    first.reset(); // its window is gone: the bus tells the link
    step(10000);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::WaitingForAgent);
    EXPECT_EQ(recorder->Records(), before);

    second = std::make_unique<testmeter::FakeAgent>(bus);
    second->meter = [this](const std::string& r) { return meter(r); };
    recorder->AgentStarted();
    step(8000);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    EXPECT_GT(recorder->Records(), before + 3);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(recorder->Files(), 1u);
    EXPECT_EQ(recorder->AgentLosses(), 1u);
    const auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second.size(), recorder->Records());
}

// An agent that stops answering this recording's requests without an error (another
// connection took its device number, or the agent hangs): the recording notices, counts an
// error, registers again and goes on; when nothing is answered for kLinkRestoreMs it ends.
TEST_F(RecorderTest, UnansweredRequestsAreCountedAndTheLinkIsRegisteredAgain) {
    start(RecordOptions{});
    run(3000);
    ASSERT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    int lost = 0;
    recorder->OnRequestLost = [&](const Recorder::Meter&) { ++lost; };
    const std::uint64_t records = recorder->Records(), errors = recorder->Errors();
    const std::size_t registrations = agent.portSettings.size();
    agent.meter = nullptr; // the agent takes requests and says nothing
    const std::size_t sent = agent.requests.size();
    run(1000);
    ASSERT_EQ(agent.requests.size(), sent + 1);
    run(agentlink::TFormAgent::DefaultAgentTimeout + 1100); // the wire time at 115200 is 99 ms
    EXPECT_EQ(lost, 0);
    run(agentlink::TFormAgent::StallMargin);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(recorder->LostRequests(), 1u);
    EXPECT_EQ(recorder->Errors(), errors + 1);
    EXPECT_GT(agent.portSettings.size(), registrations) << "registered again: port and baud rate sent anew";

    // The probe sent after registering again is still unanswered: it is lost in its turn,
    // and the one after it answered.
    agent.meter = [this](const std::string& r) { return meter(r); };
    run(recorder->StallTimeoutMs() + 3000);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    EXPECT_GT(recorder->Records(), records + 2);
    EXPECT_TRUE(failures.empty());
    run(Recorder::kLinkRestoreMs);
    EXPECT_TRUE(failures.empty()) << "the link was restored";

    agent.meter = nullptr; // silent for good now
    run(Recorder::kLinkRestoreMs + 10000);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("registering again did not restore the link"), std::string::npos) << failures[0];
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Finished);
    EXPECT_GT(lost, 2);
    const auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second.size(), recorder->Records());
}

TEST_F(RecorderTest, AFailedWriteEndsTheRecordingWithTheReason) {
    start(RecordOptions{});
    run(3000);
    ASSERT_GT(recorder->Records(), 0u);
    std::filesystem::remove(dir / "night.vy2");
    run(1500); // the next sync finds the file gone
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("night.vy2"), std::string::npos) << failures[0];
    const std::size_t requests = agent.requests.size();
    run(3000);
    EXPECT_EQ(agent.requests.size(), requests);
}

// ---- Several meters on one port ------------------------------------------------------------------

// The serial number of a parameter record (R2).
std::uint16_t SerialOf(const TMeasureRecord& r) {
    const auto d = r.ValidData();
    return static_cast<std::uint16_t>(d[3 + 2 * 2] << 8 | d[3 + 2 * 2 + 1]);
}

// Several meters behind one agent port that serves one request at a time: a reply holds the
// line 50 ms, a request nobody answers the agent's time-out of 1 s.
class SeveralMeters : public RecorderTest {
protected:
    std::map<std::uint8_t, testmeter::Meter> line; // the meters on the line, by address

    void SetUp() override {
        agent.multiClient = true;
        agent.now = [this] { return static_cast<std::int64_t>(clock.now()); };
        agent.meter = [this](const std::string& r) -> std::optional<std::vector<std::uint8_t>> {
            const auto it = line.find(static_cast<std::uint8_t>(std::stoi(r.substr(0, 2), nullptr, 16)));
            if (it == line.end())
                return std::nullopt;
            return it->second(r);
        };
        addMeter(17, "V01", true, 1717);
        addMeter(36, "V03", false, 3636);
    }
    void addMeter(std::uint8_t addr, const char* id, bool highFirst, std::uint16_t serial) {
        testmeter::Meter m;
        m.addr = addr;
        m.id = id;
        m.highFirst = highFirst;
        m.serial = serial;
        line[addr] = m;
    }
    RecordOptions options(std::vector<std::uint8_t> addresses) {
        RecordOptions o;
        o.NetAddrs = std::move(addresses);
        return o;
    }
    // The register reads to `addr` that the agent heard.
    std::size_t readsTo(std::uint8_t addr) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", addr);
        std::size_t n = 0;
        for (const auto& [window, texts] : agent.requestsBy)
            for (const auto& t : texts)
                if (t.substr(0, 2) == hex && t.substr(2, 2) == "04")
                    ++n;
        return n;
    }
};

// Each meter into files of its own, rotated on its own, with its own records: the meter's
// identification and serial, spectrum and parameters in turn. A stop writes the reply each
// meter has in flight: every register read the line answered is a record.
TEST_F(SeveralMeters, EachIntoItsOwnFilesRotatedOnItsOwn) {
    RecordOptions o = options({17, 36});
    o.RotateBytes = 3 * kRecordSize; // three records a file
    start(o);
    ASSERT_EQ(recorder->MeterCount(), 2u);
    run(12'000);
    EXPECT_EQ(recorder->CurrentPhase(), Recorder::Phase::Recording);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GE(recorder->meter(i).Records(), 9u) << "a record a second each";
        EXPECT_FALSE(recorder->meter(i).Quiet());
    }
    recorder->Stop();
    run(2'000);
    ASSERT_EQ(finished, 1);
    EXPECT_TRUE(failures.empty());

    EXPECT_EQ(recorder->meter(0).DeviceId(), "V01");
    EXPECT_EQ(recorder->meter(1).DeviceId(), "V03");
    EXPECT_EQ(recorder->meter(0).Serial(), 1717);
    EXPECT_EQ(recorder->meter(1).CurrentFile().parent_path(), dir.path());
    for (const auto& [window, texts] : agent.requestsBy) {
        ASSERT_FALSE(texts.empty());
        for (const auto& t : texts)
            EXPECT_EQ(t.substr(0, 2), texts.front().substr(0, 2)) << "a window asked two meters";
    }
    std::map<std::string, std::uint64_t> recordsOf;
    std::map<std::string, int> lastKind;
    for (const auto& [name, records] : files()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.starts_with("night-a17-") || name.starts_with("night-a36-")) << "no other file";
        const std::string meter = name.substr(0, 9);
        const bool is17 = meter == "night-a17";
        EXPECT_LE(records.size(), 3u);
        EXPECT_GE(records.size(), 1u);
        for (const auto& r : records) {
            EXPECT_EQ(r.DeviceIdBytes(), is17 ? "V01" : "V03");
            if (r.Kind == kKindParams) {
                EXPECT_EQ(SerialOf(r), is17 ? 1717 : 3636);
            }
            EXPECT_NE(r.Kind, lastKind[meter]);
            lastKind[meter] = r.Kind;
            ++recordsOf[meter];
        }
    }
    EXPECT_EQ(recordsOf["night-a17"], recorder->meter(0).Records());
    EXPECT_EQ(recordsOf["night-a36"], recorder->meter(1).Records());
    EXPECT_EQ(recordsOf["night-a17"], readsTo(17));
    EXPECT_EQ(recordsOf["night-a36"], readsTo(36));
    EXPECT_EQ(recorder->Records(), recordsOf["night-a17"] + recordsOf["night-a36"]);
    EXPECT_EQ(recorder->Files(), recorder->meter(0).Files() + recorder->meter(1).Files());
}

// Meters that do not answer: each of their requests holds the line for the whole time-out. They
// are asked every kQuietRetryMs once they left kQuietAfter requests unanswered, so the others
// keep their record a second; one that comes back is identified and recorded.
TEST_F(SeveralMeters, SilentMetersDoNotStallTheOthersAndAreFoundWhenTheyAnswer) {
    std::vector<std::pair<std::uint8_t, bool>> changes;
    RecordOptions o = options({17, 50, 36, 51, 52});
    start(o);
    for (std::size_t i = 0; i < recorder->MeterCount(); ++i) {
        Recorder::Meter& m = recorder->meter(i);
        m.OnQuietChanged = [&changes, &m](bool quiet) { changes.emplace_back(m.Address(), quiet); };
    }
    run(60'000);
    for (const std::size_t live : {0u, 2u}) {
        // Three silent meters asked as often as the live ones would leave them about one
        // record in four seconds.
        EXPECT_GE(recorder->meter(live).Records(), 45u) << "meter " << int(recorder->meter(live).Address());
        EXPECT_FALSE(recorder->meter(live).Quiet());
    }
    const std::vector<std::pair<std::uint8_t, bool>> quietened{{50, true}, {51, true}, {52, true}};
    std::vector<std::pair<std::uint8_t, bool>> sorted = changes;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, quietened);
    for (const std::size_t silent : {1u, 3u, 4u}) {
        const Recorder::Meter& m = recorder->meter(silent);
        EXPECT_TRUE(m.Quiet());
        EXPECT_EQ(m.CurrentPhase(), Recorder::Phase::Identifying);
        EXPECT_EQ(m.Records(), 0u);
        EXPECT_GE(m.NoAnswers(), Recorder::kQuietAfter);
        EXPECT_EQ(std::filesystem::file_size(m.CurrentFile()), 0u);
    }
    // Asked every 30 s: at most three more probes in the next minute.
    const std::size_t before = agent.requests.size();
    const std::uint64_t liveBefore = recorder->meter(0).Records() + recorder->meter(2).Records();
    run(60'000);
    const std::uint64_t liveRecords = recorder->meter(0).Records() + recorder->meter(2).Records() - liveBefore;
    EXPECT_LE(agent.requests.size() - before, liveRecords + 3 * 3);

    // Meter 50 is switched on: found at its next probe, and recorded a request a second.
    changes.clear();
    addMeter(50, "V03", false, 5050);
    run(Recorder::kQuietRetryMs + 5'000);
    const Recorder::Meter& back = recorder->meter(1);
    EXPECT_EQ(back.CurrentPhase(), Recorder::Phase::Recording);
    EXPECT_FALSE(back.Quiet());
    EXPECT_EQ(changes, (std::vector<std::pair<std::uint8_t, bool>>{{50, false}}));
    const std::uint64_t at = back.Records();
    run(10'000);
    EXPECT_GE(back.Records(), at + 9);
    recorder->Stop();
    run(2'000);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(Load(back.CurrentFile()).size(), back.Records());
}

// No agent at all: the recording looks for one once, not once per meter.
TEST_F(SeveralMeters, WithoutAnAgentOneSearch) {
    agent.answerRegistration = false;
    start(options({17, 36, 50}));
    run(Recorder::kAgentSearchMs + 500);
    EXPECT_EQ(searches, 1);
    recorder->AgentStarted();
    run(Recorder::kAgentStartMs);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(searches, 1);
}

// Fixed names: when one meter's file exists, the recording does not start and creates none.
TEST_F(SeveralMeters, AnExistingFileOfOneMeterStopsTheStartBeforeAnyFileIsCreated) {
    { std::ofstream(dir / "night-a36.vy2") << "yesterday"; }
    EXPECT_THROW(start(options({17, 36})), LogIoError);
    EXPECT_FALSE(std::filesystem::exists(dir / "night-a17.vy2"));
    EXPECT_EQ(std::filesystem::file_size(dir / "night-a36.vy2"), 9u);
}

} // namespace

// --parity reaches the agent's line settings at registration; without it the port's own.
TEST_F(RecorderTest, TheLineSettingGoesToTheAgent) {
    struct Case {
        const char* line;
        std::pair<int, int> sent; // parity (0 none, 1 even, 2 odd, 3 the port's own), stop bits (0: the port's)
    };
    for (const Case c : {Case{"", {3, 0}}, Case{"8E1", {1, 1}}, Case{"8N2", {0, 2}}}) {
        SCOPED_TRACE(c.line);
        agent.answerLineSettings = true;
        agent.lineSettings.clear();
        RecordOptions o;
        o.Line = c.line;
        o.Output = dir / (std::string("line") + c.line + ".vy2");
        start(o);
        run(3000);
        ASSERT_FALSE(agent.lineSettings.empty());
        EXPECT_EQ(agent.lineSettings.front(), c.sent);
        EXPECT_GT(recorder->Records(), 0u);
        recorder->Stop();
        agent.pump();
        recorder.reset();
    }
}
