// The publisher against a real mosquitto broker from Debian, started here on a free loopback
// port: every record arrives, in order; a broker that goes away and comes back costs nothing;
// a publisher started again goes on from its cursor.
#include "logfiles/LogWriter.h"
#include "publish/Publisher.h"
#include "tests/publish/MosquittoBroker.h"
#include "tests/publish/PublishFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace spectr::publish {
namespace {

using namespace std::chrono_literals;
using test::Broker;
using test::IndexOf;
using test::Received;
using test::Subscriber;

class PublishBroker : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Broker::Available()) GTEST_SKIP() << "no " << test::kMosquitto << " (Debian package mosquitto)";
        dir_ = std::filesystem::temp_directory_path() /
               ("spectr-publish-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        broker_ = std::make_unique<Broker>(dir_ / "broker");
        ASSERT_TRUE(broker_->Start());
    }
    void TearDown() override {
        broker_.reset();
        std::filesystem::remove_all(dir_);
    }

    PublishOptions Options(PayloadFormat format = PayloadFormat::Json) {
        PublishOptions o;
        std::string error;
        o.url = *ParseBrokerUrl(broker_->Url("plant"), error);
        o.format = format;
        o.port = 3;
        o.reconnectDelayMaxSeconds = 1;
        o.cursorInterval = 0ms;
        return o;
    }

    std::filesystem::path dir_;
    std::unique_ptr<Broker> broker_;
};

// Record indexes of the record messages, in arrival order.
std::vector<long long> Indexes(const std::vector<Received>& messages) {
    std::vector<long long> out;
    for (const auto& m : messages)
        if (m.topic.find("/status") == std::string::npos) out.push_back(IndexOf(m.payload));
    return out;
}

// Every record from 0 to count-1 arrived, each first time in order (QoS 1 may repeat some).
::testing::AssertionResult AllInOrder(const std::vector<long long>& indexes, long long count) {
    long long expected = 0;
    for (long long i : indexes) {
        if (i == expected)
            ++expected;
        else if (i > expected)
            return ::testing::AssertionFailure() << "record " << i << " arrived before record " << expected;
    }
    if (expected != count)
        return ::testing::AssertionFailure() << "records up to " << expected << " of " << count << " arrived";
    return ::testing::AssertionSuccess();
}

bool HaveAll(const std::vector<Received>& m, long long count) {
    return AllInOrder(Indexes(m), count);
}

std::uint64_t CursorOf(const std::filesystem::path& log) {
    std::ifstream in(CursorPathFor(log));
    std::stringstream s;
    s << in.rdbuf();
    const auto c = DecodeCursor(s.str());
    return c ? c->acked : 0;
}

TEST_F(PublishBroker, PublishesALogInOrderAndKnowsWhereItStopped) {
    for (const PayloadFormat format : {PayloadFormat::Json, PayloadFormat::Influx}) {
        SCOPED_TRACE(format == PayloadFormat::Json ? "json" : "influx");
        const std::string name = format == PayloadFormat::Json ? "json" : "influx";
        Subscriber sub(broker_->port(), "plant/#", "sub-" + name);
        ASSERT_TRUE(sub.WaitSubscribed());
        const auto log = dir_ / (name + ".vy2");
        test::WriteLog(log, 41, 4242); // the last record a spectrum

        PublishOptions o = Options(format);
        o.allHistorical = true;
        o.statusTopic = false;
        {
            Publisher p(log, o);
            std::string error;
            ASSERT_TRUE(p.Start(error)) << error;
            p.SetLogComplete();
            ASSERT_TRUE(p.WaitDone(10s)) << p.GetStats().problem;
            EXPECT_EQ(p.GetStats().acked, 41u);
        }
        ASSERT_TRUE(sub.WaitFor([](const auto& m) { return HaveAll(m, 41); }, 5s));
        const auto messages = sub.Messages();
        EXPECT_TRUE(AllInOrder(Indexes(messages), 41));
        // Topics by kind under the serial; the first spectrum, before any parameter record,
        // takes the serial of the record after it.
        EXPECT_EQ(messages.front().topic, "plant/4242/spectrum");
        EXPECT_EQ(messages[1].topic, "plant/4242/params");
        for (const auto& m : messages)
            EXPECT_NE(m.payload.find(format == PayloadFormat::Json ? "\"historical\":true" : "historical=true"),
                      std::string::npos);
        EXPECT_EQ(CursorOf(log), 41u);

        // Started again: nothing left to publish.
        Publisher again(log, o);
        std::string error;
        ASSERT_TRUE(again.Start(error));
        again.SetLogComplete();
        ASSERT_TRUE(again.WaitDone(5s));
        EXPECT_EQ(again.GetStats().resumedFrom, 41u);
        EXPECT_EQ(again.GetStats().messages, 0u);
    }
}

// A cursor that does not belong to this log and broker is not trusted: the log goes out from
// its first record, and the reason is told.
TEST_F(PublishBroker, ForeignOrDamagedCursorPublishesFromTheStart) {
    const auto log = dir_ / "cursor.vy2";
    test::WriteLog(log, 4, 12);
    PublishOptions o = Options();
    o.statusTopic = false;
    struct Case {
        std::string cursor;
        const char* told;
    };
    const Case cases[] = {
        {EncodeCursor(Cursor{"mqtt://elsewhere:1883/plant", 3}), "is for mqtt://elsewhere:1883/plant"},
        {EncodeCursor(Cursor{o.url.Display(), 9}), "a new log under the same name?"},
        {"garbage\n", "is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        {
            std::ofstream(CursorPathFor(log), std::ios::trunc) << c.cursor;
        }
        Publisher p(log, o);
        std::vector<std::string> events;
        std::mutex m;
        p.OnEvent = [&](const std::string& line) {
            std::lock_guard lock(m);
            events.push_back(line);
        };
        std::string error;
        ASSERT_TRUE(p.Start(error));
        p.SetLogComplete();
        ASSERT_TRUE(p.WaitDone(5s));
        EXPECT_EQ(p.GetStats().resumedFrom, 0u);
        EXPECT_EQ(p.GetStats().messages, 4u);
        p.Stop();
        EXPECT_EQ(CursorOf(log), 4u);
        std::lock_guard lock(m);
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.front().find(c.told), std::string::npos) << events.front();
    }
}

std::string CursorText(const std::filesystem::path& log) {
    std::ifstream in(CursorPathFor(log));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cursor of a live log follows the acknowledgements, its count growing a digit longer;
// a cursor file removed while publishing goes on is made again.
TEST_F(PublishBroker, CursorFollowsTheAcknowledgementsAndIsMadeAgainWhenRemoved) {
    const auto log = dir_ / "live.vy2";
    LogWriter writer;
    writer.Create(log);
    PublishOptions o = Options();
    o.statusTopic = false;
    Publisher p(log, o);
    std::string error;
    ASSERT_TRUE(p.Start(error)) << error;
    std::uint64_t written = 0;
    auto writeUpTo = [&](std::uint64_t count) {
        for (; written < count; ++written) {
            writer.Append(test::RecordAt(written, 55));
            p.OnRecordWritten(written);
        }
    };
    auto cursorReaches = [&](std::uint64_t count) {
        for (int i = 0; i < 500 && CursorText(log) != EncodeCursor(Cursor{o.url.Display(), count}); ++i)
            std::this_thread::sleep_for(10ms);
        return CursorText(log) == EncodeCursor(Cursor{o.url.Display(), count});
    };
    writeUpTo(4);
    ASSERT_TRUE(cursorReaches(4)) << CursorText(log);
    writeUpTo(12); // 9 -> 10: the text one byte longer
    ASSERT_TRUE(cursorReaches(12)) << CursorText(log);
    std::filesystem::remove(CursorPathFor(log));
    writeUpTo(14);
    ASSERT_TRUE(cursorReaches(14)) << "no cursor file after it was removed";
    p.Stop();
    EXPECT_EQ(CursorText(log), EncodeCursor(Cursor{o.url.Display(), 14}));
}

// A recording: records are appended and announced one by one. The broker goes away in the
// middle and comes back; nothing is lost, and what was written meanwhile arrives marked as
// historical. The status topic says online (retained) and offline at the end.
TEST_F(PublishBroker, BrokerAwayMidRecordingLosesNothing) {
    auto sub = std::make_unique<Subscriber>(broker_->port(), "plant/#");
    ASSERT_TRUE(sub->WaitSubscribed());
    const auto log = dir_ / "live.vy2";
    LogWriter writer;
    writer.Create(log);
    Publisher p(log, Options());
    std::vector<std::string> events;
    std::mutex eventsMutex;
    p.OnEvent = [&](const std::string& line) {
        std::lock_guard lock(eventsMutex);
        events.push_back(line);
    };
    std::string error;
    ASSERT_TRUE(p.Start(error)) << error;
    std::uint64_t written = 0;
    auto write = [&](int n, bool pause = true) {
        for (int i = 0; i < n; ++i) {
            writer.Append(test::RecordAt(written, 777));
            p.OnRecordWritten(written++);
            if (pause) std::this_thread::sleep_for(5ms);
        }
    };
    write(20);
    ASSERT_TRUE(sub->WaitFor([](const auto& m) { return HaveAll(m, 20); }, 5s));

    // A burst, and the broker goes at once: some of it is still in flight. What of it is sent
    // again after the broker is back comes from the backlog, so it may be marked either way.
    const std::uint64_t burst = written;
    write(20, false);
    broker_->Stop();
    const std::uint64_t firstAway = written;
    write(20); // the broker is away
    ASSERT_TRUE(broker_->Start());
    write(20);
    ASSERT_TRUE(sub->WaitFor([](const auto& m) { return HaveAll(m, 80); }, 10s))
        << "arrived: " << sub->Messages().size();
    p.SetLogComplete();
    ASSERT_TRUE(p.WaitDone(5s));

    std::map<long long, bool> historical; // first arrival of each record
    bool online = false;
    for (const auto& m : sub->Messages()) {
        if (m.topic == "plant/777/status") {
            online = online || m.payload == "online";
            continue;
        }
        historical.emplace(IndexOf(m.payload), m.payload.find("\"historical\":true") != std::string::npos);
    }
    EXPECT_TRUE(online);
    for (const auto& [index, hist] : historical) {
        if (index < static_cast<long long>(burst)) {
            EXPECT_FALSE(hist) << "record " << index;
        } else if (index < static_cast<long long>(firstAway)) {
            continue;
        } else if (index < static_cast<long long>(firstAway + 5)) {
            // The publisher may learn that the broker went only after it took these (5 ms
            // apart): queued by the client, they arrive either way.
            continue;
        } else if (index < static_cast<long long>(firstAway + 20)) {
            EXPECT_TRUE(hist) << "record " << index << " was written while the broker was away";
        }
    }
    {
        std::lock_guard lock(eventsMutex);
        bool lost = false;
        for (const auto& e : events) lost = lost || e.find("lost") != std::string::npos;
        EXPECT_TRUE(lost) << "the lost connection is told";
    }
    p.Stop();
    EXPECT_EQ(CursorOf(log), 80u);
    // The retained status is now offline.
    sub.reset();
    Subscriber late(broker_->port(), "plant/777/status", "late");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !m.empty(); }, 5s));
    EXPECT_EQ(late.Messages().back().payload, "offline");
    EXPECT_TRUE(late.Messages().back().retained);
}

// A recorder's publisher that dies without a goodbye: the broker publishes its last will, and
// the retained status of the meter turns from online to offline.
TEST_F(PublishBroker, StatusTurnsOfflineByTheLastWillWhenThePublisherDies) {
    const auto log = dir_ / "will.vy2";
    test::WriteLog(log, 2, 31337);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork(); // before this process has any thread of its own
    if (pid == 0) {
        ::close(ready[0]);
        PublishOptions o = Options();
        Publisher p(log, o);
        std::string error;
        if (!p.Start(error)) ::_exit(1);
        p.SetLogComplete();
        if (!p.WaitDone(10s)) ::_exit(2);
        (void)!::write(ready[1], "x", 1);
        ::pause(); // until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the publisher in the child did not finish";
    ::close(ready[0]);
    {
        Subscriber sub(broker_->port(), "plant/31337/status", "status-online");
        ASSERT_TRUE(sub.WaitFor([](const auto& m) { return !m.empty(); }, 5s));
        EXPECT_EQ(sub.Messages().front().payload, "online");
        EXPECT_TRUE(sub.Messages().front().retained);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Subscriber sub(broker_->port(), "plant/31337/status", "status-offline");
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return !m.empty() && m.back().payload == "offline"; }, 5s));
}

std::size_t ThreadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Many meters in one process, as `vy2 record` for a line of meters runs them: every meter has
// its own connection (its own status and last will) and all of them are served by one thread;
// one meter stopping leaves the others publishing.
TEST_F(PublishBroker, ManyMetersShareOneThreadEachWithItsOwnConnection) {
    constexpr int kMeters = 12;
    Subscriber sub(broker_->port(), "plant/#", "sub-many");
    ASSERT_TRUE(sub.WaitSubscribed());
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    std::vector<LogWriter> writers(kMeters);
    std::vector<std::unique_ptr<Publisher>> pubs;
    for (int k = 0; k < kMeters; ++k) {
        const auto log = dir_ / ("meter" + std::to_string(k) + ".vy2");
        writers[k].Create(log);
        for (std::uint64_t i = 0; i < 4; ++i) writers[k].Append(test::RecordAt(i, static_cast<std::uint16_t>(900 + k)));
        PublishOptions o = Options();
        o.clientId = "many-" + std::to_string(k);
        pubs.push_back(std::make_unique<Publisher>(log, o));
        std::string error;
        ASSERT_TRUE(pubs.back()->Start(error)) << error;
        pubs.back()->OnRecordWritten(3);
    }
    // Records of meter `k` that arrived under its own serial, in arrival order.
    auto recordsOf = [](const std::vector<Received>& m, int k) {
        std::vector<long long> out;
        const std::string prefix = "plant/" + std::to_string(900 + k) + "/";
        for (const auto& r : m)
            if (r.topic.rfind(prefix, 0) == 0 && r.topic != prefix + "status") out.push_back(IndexOf(r.payload));
        return out;
    };
    auto statusOf = [](const std::vector<Received>& m, int k) {
        std::string last;
        for (const auto& r : m)
            if (r.topic == "plant/" + std::to_string(900 + k) + "/status") last = r.payload;
        return last;
    };
    auto allHave = [&](int from, long long count) {
        return [&, from, count](const std::vector<Received>& m) {
            for (int k = from; k < kMeters; ++k)
                if (!AllInOrder(recordsOf(m, k), count) || statusOf(m, k) != "online") return false;
            return true;
        };
    };
    ASSERT_TRUE(sub.WaitFor(allHave(0, 4), 10s));
    EXPECT_LE(ThreadsOfThisProcess(), threadsBefore + 1) << "a thread per meter or per connection";

    // Meter 0 stops: its status turns offline; the others go on with their next records.
    pubs[0]->Stop();
    ASSERT_TRUE(sub.WaitFor([&](const auto& m) { return statusOf(m, 0) == "offline"; }, 5s));
    for (int k = 1; k < kMeters; ++k) {
        writers[k].Append(test::RecordAt(4, static_cast<std::uint16_t>(900 + k)));
        pubs[k]->OnRecordWritten(4);
    }
    ASSERT_TRUE(sub.WaitFor(allHave(1, 5), 10s));
    for (int k = 1; k < kMeters; ++k) {
        pubs[k]->SetLogComplete();
        ASSERT_TRUE(pubs[k]->WaitDone(5s)) << "meter " << k;
        pubs[k]->Stop();
        EXPECT_EQ(CursorOf(dir_ / ("meter" + std::to_string(k) + ".vy2")), 5u) << "meter " << k;
    }
    EXPECT_EQ(CursorOf(dir_ / "meter0.vy2"), 4u);
}

// A broker that wants a user and a password: the password comes from a file or the
// environment; a wrong one is refused with a clear message, and vy2 gives up (exit code 1).
TEST_F(PublishBroker, PasswordFromAFileOrTheEnvironmentWrongOneRefused) {
#ifdef VY2_PATH
    if (::access("/usr/bin/mosquitto_passwd", X_OK) != 0) GTEST_SKIP() << "no mosquitto_passwd";
    broker_.reset();
    const auto bdir = dir_ / "secure";
    auto secure = std::make_unique<Broker>(bdir);
    {
        std::ofstream conf(bdir / "mosquitto.conf", std::ios::app);
        conf << "password_file " << (bdir / "passwords").string() << "\n";
    }
    // "allow_anonymous true" stands earlier; the later password file still asks every client
    // that names a user for the right password, and one without a user is refused below.
    std::string cmd = "/usr/bin/mosquitto_passwd -c -b " + (bdir / "passwords").string() + " edge 's3cret pass'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(secure->Start());
    const auto log = dir_ / "secure.vy2";
    test::WriteLog(log, 6, 5);
    const std::string url = "mqtt://edge@127.0.0.1:" + std::to_string(secure->port()) + "/plant";
    auto run = [&](const std::string& passwordFile, const char* env, std::string& output) {
        const std::string out = (dir_ / "vy2.out").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (env)
                ::setenv("SPECTR_MQTT_PASSWORD", env, 1);
            else
                ::unsetenv("SPECTR_MQTT_PASSWORD");
            if (!::freopen(out.c_str(), "w", stdout) || ::dup2(1, 2) < 0) ::_exit(126);
            if (passwordFile.empty())
                ::execl(VY2_PATH, VY2_PATH, "publish", log.c_str(), "--publish", url.c_str(), static_cast<char*>(nullptr));
            else
                ::execl(VY2_PATH, VY2_PATH, "publish", log.c_str(), "--publish", url.c_str(), "--publish-password-file",
                        passwordFile.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string output;
    EXPECT_EQ(run("", "wrong", output), 1);
    EXPECT_NE(output.find("refused"), std::string::npos) << output;
    EXPECT_EQ(output.find("wrong"), std::string::npos) << "the password is never shown: " << output;
    EXPECT_EQ(CursorOf(log), 0u);

    EXPECT_EQ(run("", "s3cret pass", output), 0) << output;
    EXPECT_EQ(CursorOf(log), 6u);
    std::filesystem::remove(CursorPathFor(log));
    {
        std::ofstream pw(dir_ / "pw");
        pw << "s3cret pass\n";
    }
    EXPECT_EQ(run((dir_ / "pw").string(), "wrong", output), 0) << "the file wins: " << output;
    EXPECT_EQ(CursorOf(log), 6u);
#else
    GTEST_SKIP() << "vy2 is not built";
#endif
}

// Runs vy2 with `args`, its output (stdout and stderr) into `output`; killed after `killAfter`
// when that is not zero. The exit status as waitpid gives it.
int RunVy2(const std::vector<std::string>& args, const std::filesystem::path& outFile, std::string& output,
           std::chrono::milliseconds killAfter = 0ms) {
#ifdef VY2_PATH
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!::freopen(outFile.c_str(), "w", stdout) || ::dup2(1, 2) < 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(VY2_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VY2_PATH, argv.data());
        ::_exit(127);
    }
    if (killAfter > 0ms) {
        std::this_thread::sleep_for(killAfter);
        ::kill(pid, SIGTERM);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return status;
#else
    (void)args, (void)outFile, (void)output, (void)killAfter;
    return -1;
#endif
}

// mqtts: the broker's certificate is checked against the CA file given; against the system's
// store it does not verify, and vy2 says that it cannot connect instead of waiting in silence.
TEST_F(PublishBroker, TlsWithTheBrokersCaFile) {
#ifdef VY2_PATH
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl";
    broker_.reset();
    const auto tdir = dir_ / "tls";
    auto tls = std::make_unique<Broker>(tdir);
    const std::string d = tdir.string();
    // A CA of the test's own and a certificate for 127.0.0.1 signed by it.
    const std::string make =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=test-ca >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    {
        std::ofstream conf(tdir / "mosquitto.conf", std::ios::app);
        conf << "cafile " << d << "/ca.pem\ncertfile " << d << "/server.pem\nkeyfile " << d << "/server.key\n";
    }
    ASSERT_TRUE(tls->Start());
    const auto log = dir_ / "tls.vy2";
    test::WriteLog(log, 6, 8);
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(tls->port()) + "/plant";
    std::string output;
    // The system's store does not know the test's CA.
    const int refused = RunVy2({"publish", log.string(), "--publish", url}, dir_ / "out1", output, 6500ms);
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << output;
    EXPECT_NE(output.find("no connection to " + url.substr(0, 8)), std::string::npos) << output;
    EXPECT_EQ(CursorOf(log), 0u);
    const int ok = RunVy2({"publish", log.string(), "--publish", url, "--publish-ca", d + "/ca.pem"}, dir_ / "out2",
                          output);
    EXPECT_TRUE(WIFEXITED(ok) && WEXITSTATUS(ok) == 0) << output;
    EXPECT_EQ(CursorOf(log), 6u);
#else
    GTEST_SKIP() << "vy2 is not built";
#endif
}

// `vy2 publish` killed (SIGKILL) in the middle of a backfill: started again, it goes on from
// its cursor, and every record arrives.
TEST_F(PublishBroker, KilledPublisherResumesFromItsCursor) {
#ifdef VY2_PATH
    Subscriber sub(broker_->port(), "plant/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    const auto log = dir_ / "backfill.vy2";
    test::WriteLog(log, 400, 99);
    auto run = [&](bool kill) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string url = broker_->Url("plant");
            const std::string path = log.string();
            const std::string out = (dir_ / (kill ? "first.out" : "second.out")).string();
            if (!::freopen(out.c_str(), "w", stdout)) ::_exit(126);
            ::execl(VY2_PATH, VY2_PATH, "publish", path.c_str(), "--publish", url.c_str(), "--rate", "200/s",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (kill) {
            // Killed once the cursor shows progress.
            for (int i = 0; i < 500 && CursorOf(log) < 100; ++i) std::this_thread::sleep_for(10ms);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    run(true);
    const std::uint64_t cursor = CursorOf(log);
    EXPECT_GE(cursor, 100u);
    EXPECT_LT(cursor, 400u) << "the kill came too late to show anything";
    const int status = run(false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(CursorOf(log), 400u);
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return HaveAll(m, 400); }, 5s));
    // The second run started at the cursor, not at the beginning.
    std::ifstream second(dir_ / "second.out");
    std::stringstream text;
    text << second.rdbuf();
    EXPECT_NE(text.str().find("from record " + std::to_string(cursor) + " "), std::string::npos) << text.str();
    const auto idx = Indexes(sub.Messages());
    EXPECT_LE(idx.size(), 400 + (400 - cursor)) << "more records came twice than the kill can explain";
#else
    GTEST_SKIP() << "vy2 is not built";
#endif
}

} // namespace
} // namespace spectr::publish
