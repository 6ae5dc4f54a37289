// The window when its agent fails: the agent gone in the middle of a reply or while idle, a
// second agent answering the registration, and chunks from windows that are not the agent.
// In every case the tool neither crashes nor hangs, and viewing, closing and saving the
// settings still work. What the user sees is noted at each test.
#include "../app/WindowFixture.h"

#include "app/core/IniFile.h"

#include <QToolButton>

using testmeter::FakeAgent;
using testmeter::Meter;

namespace {

// The window still serves the user: viewing mode, then closing, which saves the settings.
void ExpectWindowStillWorks(spectr::TForm1& form, const QString& iniPath) {
    form.LookBtn->click();
    EXPECT_EQ(spectr::ModeName, "Просмотр");
    form.MonBtn->click();
    EXPECT_EQ(spectr::ModeName, "Мониторинг");
    form.close();
    spectr::IniFile ini(iniPath.toStdString());
    EXPECT_EQ(ini.readString("Main", "Mode", "?"), "Мониторинг");
}

} // namespace

// The agent process ends while the reply is on its way (some chunks delivered, the rest never
// sent) or between two exchanges. No time-out exists for an outstanding request, so the cycle
// holds: the user sees the last spectrum and the counters stand still, with no message. The
// half-received reply never reaches the screen, the counters or the log.
TEST_F(WindowTest, AgentGoneMidReplyOrIdleHoldsTheCycleAndTheWindowKeepsWorking) {
    struct Case {
        const char* name;
        std::size_t chunksLeftUnsent; // of the last reply; 0: the agent ends while idle
    } const cases[] = {{"mid-reply", 40}, {"mid-reply, last chunk missing", 1}, {"idle", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeIni("[COM]\nEnabled=1\n");
        saveAnswer = dir.filePath(QStringLiteral("run.vy2"));
        startPolling(Meter{});
        form->RecBtnClick(form->RecBtn);
        run(2500); // a few replies handled and recorded
        const auto replies = spectr::ReplyCount;
        ASSERT_GT(replies, 0);
        const auto records = spectr::LogFile->RecordsWritten();
        // The next request goes out; the agent answers only partly (or not at all), then ends.
        if (c.chunksLeftUnsent > 0) {
            const std::size_t before = agent->requests.size();
            for (int t = 0; t < 1100 && agent->requests.size() == before; t += 10)
                clock.advance(10);
            ASSERT_GT(agent->requests.size(), before);
            agent->pump(c.chunksLeftUnsent);
        }
        agent.reset();
        for (int t = 0; t < 20000; t += 10)
            clock.advance(10);
        EXPECT_EQ(spectr::ReplyCount, replies);
        EXPECT_EQ(spectr::LogFile->RecordsWritten(), records);
        EXPECT_TRUE(boxes.empty());
        // The bus said the agent has gone: the link broadcasts again, and a new agent is
        // taken and polled (the settings say so), without a trace of the old half reply.
        agent = std::make_unique<FakeAgent>(bus);
        agent->meter = Meter{};
        run(3000);
        EXPECT_EQ(spectr::AgentWindow, agent->handle());
        EXPECT_FALSE(agent->requests.empty());
        EXPECT_GT(spectr::ReplyCount, replies);
        EXPECT_EQ(form->FormAgent1->Ignored().Unrequested, 0u);
        ExpectWindowStillWorks(*form, iniPath());
    }
}

// Two agents answer the same registration broadcast. The first answer is taken; while that
// agent's window lives, the other's answer and everything else it sends are foreign.
TEST_F(WindowTest, SecondAgentAnsweringTheRegistrationIsIgnoredWhileTheFirstLives) {
    auto second = std::make_unique<FakeAgent>(bus);
    second->meter = Meter{};
    writeIni("[COM]\nEnabled=1\n");
    agent->meter = Meter{};
    create();
    clock.advance(1000); // broadcast: both queue an answer
    agent->pump();
    second->pump();
    EXPECT_EQ(spectr::AgentWindow, agent->handle());
    EXPECT_EQ(form->FormAgent1->Ignored().ForeignRegistrations, 1u);
    run(5500);
    const auto replies = spectr::ReplyCount;
    EXPECT_GT(replies, 0);
    EXPECT_TRUE(second->requests.empty());
    // The second agent sends a complete, valid spectrum reply of its own: ignored.
    second->client = form->FormAgent1->handle();
    second->reply(testmeter::RegistersReply(36, testmeter::SpectrumRegisters([](int) { return 9; }), false));
    second->error(2);
    second->pump();
    EXPECT_EQ(spectr::ReplyCount, replies);
    EXPECT_EQ(spectr::ErrorCount, 0);
    ExpectWindowStillWorks(*form, iniPath());
}

// Chunks from a window that is not the agent, arriving in the middle of a real reply, change
// nothing: the real reply is assembled whole and handled once.
TEST_F(WindowTest, ForeignChunksInsideARealReplyAreIgnored) {
    startPolling(Meter{});
    FakeAgent stranger(bus);
    stranger.client = form->FormAgent1->handle();
    const auto before = spectr::ReplyCount;
    // Run until the agent has queued a whole reply, then interleave the stranger's chunks.
    const std::size_t requests = agent->requests.size();
    for (int t = 0; t < 1100 && agent->requests.size() == requests; t += 10)
        clock.advance(10);
    ASSERT_GT(agent->requests.size(), requests);
    // pump(k) delivers all but the last k queued messages: counting k down delivers the
    // agent's chunks one at a time, each followed by two of the stranger's.
    for (int k = 200; k >= 0; --k) {
        agent->pump(static_cast<std::size_t>(k));
        stranger.reply({0x24, 0x04, 0x02, 0x00, 0x01});
        stranger.pump();
    }
    EXPECT_EQ(spectr::ReplyCount, before + 1);
    EXPECT_EQ(spectr::Snapshot.Kind, spectr::kKindSpectrum);
    EXPECT_EQ(spectr::Snapshot.DataLen, 519);
}
