// The session without a window: one outcome per exchange that every client shares, the link's
// start and stop told whatever caused them, records shown live and replayed, the recording.
// On the in-process bus and the virtual clock, with the fake agent of the window tests.
#include "app/session/Session.h"
#include "logfiles/LogReader.h"
#include "tests/app/FakeMeter.h"
#include "tests/logfiles/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using agentlink::ExchangeOutcome;
using namespace spectr;
using spectr::testing::TempDir;

namespace {

class SessionTest : public ::testing::Test {
protected:
    platform::InProcBus bus;
    platform::VirtualClock clock;
    testmeter::FakeAgent agent{bus};
    testmeter::Meter meter;
    SessionState state;
    StoredLink stored{1, 9600, 36, true};
    bool viewing = false;
    std::unique_ptr<Session> session;
    // What the session told, in order.
    std::vector<Exchange> exchanges;
    std::vector<std::string> told;
    int liveShown = 0, replayShown = 0;

    void SetUp() override {
        agent.meter = [this](const std::string& r) { return meter(r); };
        SessionHooks h;
        h.oleNow = [this] { return 46000.0 + clock.now() / 86400000.0; };
        h.steadyMs = [this] { return clock.now(); };
        h.writerMs = [this] { return clock.now(); };
        h.storedLink = [this] { return stored; };
        h.viewing = [this] { return viewing; };
        session = std::make_unique<Session>(bus, clock, state, std::move(h));
        QObject::connect(session.get(), &Session::exchangeFinished, [this](const Exchange& e) { exchanges.push_back(e); });
        QObject::connect(session.get(), &Session::linkStarted, [this] { told.push_back("started"); });
        QObject::connect(session.get(), &Session::linkStopped, [this] { told.push_back("stopped"); });
        QObject::connect(session.get(), &Session::deviceIdentified,
                         [this](const QByteArray& id) { told.push_back("identified " + id.toStdString()); });
        QObject::connect(session.get(), &Session::recordShown,
                         [this](const TMeasureRecord&, bool live) { ++(live ? liveShown : replayShown); });
    }

    void run(int ms) { testmeter::runAgent(clock, agent, ms); }

    // Registered, started by the stored Enabled=1 and identified.
    void pollIdentified() {
        run(3000);
        ASSERT_TRUE(state.Poll.Identified);
        exchanges.clear();
    }
};

// Each way an exchange can end has one outcome, and the traffic log, the link health, the
// counts and the exchange signal all show that one.
TEST_F(SessionTest, EachExchangeHasOneOutcomeThatEveryClientShares) {
    pollIdentified();
    struct Case {
        const char* name;
        std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)> answer;
        std::optional<std::uint8_t> agentError;
        ExchangeOutcome outcome;
        std::uint8_t code;
    };
    auto bad = [](std::vector<std::uint8_t> f) {
        f.back() ^= 0x5A;
        return f;
    };
    const Case cases[] = {
        {"good", [&](const std::string& r) { return meter(r); }, std::nullopt, ExchangeOutcome::Good, 0},
        {"wrong CRC", [&](const std::string& r) { return bad(*meter(r)); }, std::nullopt, ExchangeOutcome::WrongCrc, 0},
        // A corrupt exception reply is a wrong CRC.
        {"corrupt exception", [&](const std::string&) { return bad(testmeter::WithCrc({36, 0x84, 0x02}, false)); },
         std::nullopt, ExchangeOutcome::WrongCrc, 0},
        {"exception", [&](const std::string&) { return testmeter::WithCrc({36, 0x84, 0x02}, false); }, std::nullopt,
         ExchangeOutcome::Exception, 2},
        // The meter's own CRC order is low byte first: high first is a wrong CRC once identified.
        {"other CRC order", [&](const std::string&) { return testmeter::WithCrc({36, 0x04, 0x02, 0x00, 0x01}, true); },
         std::nullopt, ExchangeOutcome::WrongCrc, 0},
        {"no answer", nullptr, 2, ExchangeOutcome::NoAnswer, 2},
        {"port failed", nullptr, 1, ExchangeOutcome::PortFailed, 1},
        {"agent error", nullptr, 9, ExchangeOutcome::AgentError, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exchanges.clear();
        const auto totals = session->traffic().totals();
        const std::uint64_t wrongCrc = session->wrongCrcCount();
        const std::uint64_t exceptionsBefore = session->health().exceptionCount();
        const std::int32_t errorsBefore = state.Poll.ErrorCount;
        if (c.agentError) {
            testmeter::answerNextRequestWithError(agent, clock, *c.agentError);
        } else {
            agent.meter = c.answer;
            const std::size_t sent = agent.requests.size();
            while (agent.requests.size() == sent)
                run(10);
            agent.meter = [this](const std::string& r) { return meter(r); };
        }
        ASSERT_EQ(exchanges.size(), 1u);
        const Exchange& e = exchanges.front();
        EXPECT_EQ(e.outcome, c.outcome);
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(e.identified);
        EXPECT_GE(e.command, 0);
        // The traffic log shows the same outcome.
        ASSERT_FALSE(session->traffic().exchanges().empty());
        EXPECT_EQ(session->traffic().exchanges().back().outcome, c.outcome);
        const auto& t = session->traffic().totals();
        EXPECT_EQ(t.good - totals.good, c.outcome == ExchangeOutcome::Good ? 1u : 0u);
        EXPECT_EQ(t.wrongCrc - totals.wrongCrc, c.outcome == ExchangeOutcome::WrongCrc ? 1u : 0u);
        EXPECT_EQ(t.exceptions - totals.exceptions, c.outcome == ExchangeOutcome::Exception ? 1u : 0u);
        // The counts and the health take it too.
        EXPECT_EQ(session->wrongCrcCount() - wrongCrc, c.outcome == ExchangeOutcome::WrongCrc ? 1u : 0u);
        EXPECT_EQ(session->health().exceptionCount() - exceptionsBefore, c.outcome == ExchangeOutcome::Exception ? 1u : 0u);
        EXPECT_EQ(state.Poll.ErrorCount - errorsBefore, c.outcome == ExchangeOutcome::NoAnswer ? 1 : 0);
        // An exception stays shown until a good reply.
        if (c.outcome == ExchangeOutcome::Exception || c.outcome == ExchangeOutcome::Good)
            EXPECT_EQ(session->health().lastException().has_value(), c.outcome == ExchangeOutcome::Exception);
    }
}

// Before identification the CRC order is unknown: a reply good in either order is good, and
// a damaged one is a wrong CRC, although all of them reach the controller.
TEST_F(SessionTest, WhileProbingEitherCrcOrderIsGood) {
    meter.highFirst = true; // V01 answers high byte first
    meter.id = "V01";
    run(3000);
    ASSERT_TRUE(state.Poll.Identified);
    ASSERT_FALSE(exchanges.empty());
    EXPECT_FALSE(exchanges.front().identified);
    EXPECT_EQ(exchanges.front().outcome, ExchangeOutcome::Good);
    EXPECT_EQ(exchanges.front().command, -1);
}

// Whatever starts the link tells it: the stored Enabled=1 of a registration, the embedded
// start, the button; the health is armed each time. The viewing mode's halt tells the stop.
TEST_F(SessionTest, LinkStartAndStopAreToldWhateverTheirCause) {
    run(1500); // registration, stored Enabled=1
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "started");
    EXPECT_TRUE(session->health().running());
    run(1500);
    EXPECT_EQ(told.back(), "identified V03");

    session->haltLink();
    EXPECT_EQ(told.back(), "stopped");
    EXPECT_FALSE(session->health().running());
    EXPECT_FALSE(session->link().CommandEnable());

    session->linkStart();
    EXPECT_EQ(told.back(), "started");
    EXPECT_TRUE(session->health().running());
    session->linkStop();
    EXPECT_EQ(told.back(), "stopped");
    // A halt of a stopped link tells nothing more.
    const std::size_t n = told.size();
    session->haltLink();
    EXPECT_EQ(told.size(), n);
}

TEST_F(SessionTest, AStoredLinkThatIsOffOrAShownLogStartsNothing) {
    for (const bool enabled : {false, true}) {
        SetUp();
        stored.Enabled = enabled;
        viewing = enabled; // a log shown: the stored Enabled=1 waits
        run(3000);
        EXPECT_TRUE(told.empty());
        EXPECT_FALSE(session->health().running());
        EXPECT_EQ(state.Poll.AgentWindow, agent.handle());
    }
}

// Live records and records of the open log take one way to the screen; only live ones are
// counted and recorded.
TEST_F(SessionTest, RecordsShownLiveAndReplayedOnlyLiveOnesRecorded) {
    TempDir dir;
    const auto path = dir.path() / "live.vy2";
    session->startRecording(path);
    ASSERT_TRUE(state.Recording);
    pollIdentified();
    run(4000);
    const std::int32_t replies = state.Poll.ReplyCount;
    ASSERT_GE(replies, 3);
    EXPECT_EQ(liveShown, replies); // identification shows nothing
    EXPECT_EQ(state.LogFile->RecordsWritten(), static_cast<std::uint64_t>(replies));

    session->haltLink();
    const OnDemandOpen r = session->openLog(path);
    ASSERT_TRUE(r.ok()) << r.Message;
    ASSERT_GE(state.Records.size(), 3u);
    const auto record = state.Records.record(2);
    ASSERT_TRUE(record);
    session->showRecord(*record, 2);
    EXPECT_EQ(replayShown, 1);
    EXPECT_EQ(session->position(), 2u);
    EXPECT_EQ(state.Poll.ReplyCount, replies);
    EXPECT_EQ(state.LogFile->RecordsWritten(), static_cast<std::uint64_t>(replies));
    EXPECT_EQ(state.Poll.Snapshot.Time, record->Time);

    int stopped = 0;
    QObject::connect(session.get(), &Session::recordingStopped, [&] { ++stopped; });
    session->stopRecording();
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(state.Recording);
    EXPECT_FALSE(state.LogFile);
    EXPECT_EQ(LoadLogFile(path).Records.size(), static_cast<std::size_t>(replies));
}

TEST_F(SessionTest, ARecordingThatCannotBeCreatedLeavesNothingRecording) {
    TempDir dir;
    int stopped = 0;
    QObject::connect(session.get(), &Session::recordingStopped, [&] { ++stopped; });
    EXPECT_ANY_THROW(session->startRecording(dir.path() / "no-such-folder" / "x.vy2"));
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(state.Recording);
    EXPECT_FALSE(state.LogFile);
    pollIdentified();
    run(2000); // replies go nowhere
    EXPECT_GT(state.Poll.ReplyCount, 0);
}

// What a recording's status is made of: its start on the session's clock, a pause told as it
// happens, and the file's own count of records, across pauses.
TEST_F(SessionTest, ARecordingTellsItsStartAndItsPauses) {
    TempDir dir;
    pollIdentified();
    run(5000);
    std::vector<bool> pauses;
    QObject::connect(session.get(), &Session::recordingPaused, [&](bool p) { pauses.push_back(p); });
    const std::int64_t at = clock.now();
    session->startRecording(dir.path() / "a.vy2");
    EXPECT_EQ(session->recordingStartedMs(), at);
    run(3000);
    const std::uint64_t before = state.LogFile->RecordsWritten();
    ASSERT_GT(before, 0u);
    session->setRecordingPaused(true);
    run(3000);
    EXPECT_EQ(state.LogFile->RecordsWritten(), before);
    session->setRecordingPaused(false);
    run(3000);
    EXPECT_GT(state.LogFile->RecordsWritten(), before);
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
    session->stopRecording();
    run(1000);
    session->startRecording(dir.path() / "b.vy2");
    EXPECT_EQ(session->recordingStartedMs(), clock.now());
    EXPECT_EQ(state.LogFile->RecordsWritten(), 0u);
    session->stopRecording();
}

// Clients hang on signals, not on each other's handlers: any of them may go first.
TEST_F(SessionTest, ClientsComeAndGoInAnyOrder) {
    auto a = std::make_unique<QObject>();
    auto b = std::make_unique<QObject>();
    int heardA = 0, heardB = 0;
    QObject::connect(session.get(), &Session::exchangeFinished, a.get(), [&] { ++heardA; });
    QObject::connect(session.get(), &Session::exchangeFinished, b.get(), [&] { ++heardB; });
    run(3000);
    a.reset(); // the first client goes while the second stays
    const int before = heardB;
    run(2000);
    EXPECT_GT(heardB, before);
    b.reset();
    session.reset(); // and the session before the rest of the test's state
    run(2000);
    EXPECT_GT(heardA, 0);
}

} // namespace
