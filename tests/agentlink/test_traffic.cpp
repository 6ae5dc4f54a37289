// The traffic log behind the traffic window: frame decoding, the bounded ring, the
// counters, the text and CSV forms, and the link's wire hook that feeds it.
#include "FakeAgent.h"

#include "wire/HexText.h"
#include "agentlink/Traffic.h"
#include "agentlink/Verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

using agentlink::DecodeTrafficFrame;
using agentlink::TrafficCrc;
using agentlink::TrafficFilter;
using agentlink::TrafficLog;
using agentlink::TrafficOutcome;
using agentlink_test::AgentLinkTest;
using agentlink_test::WithCrc;

namespace {

// The same frame with its CRC high byte first.
std::string HighFirst(const std::string& body) {
    const std::string std = WithCrc(body);
    return body + std.substr(std.size() - 2) + std.substr(std.size() - 4, 2);
}

} // namespace

TEST(TrafficDecode, AddressFunctionCrcAndItsOrder) {
    struct Case {
        std::string hex;
        int address, function;
        TrafficCrc crc;
        std::size_t bytes;
    };
    const std::string spectrum = "240400FF0101";
    const Case cases[] = {
        {WithCrc(spectrum), 0x24, 4, TrafficCrc::LowFirst, 8},
        {HighFirst(spectrum), 0x24, 4, TrafficCrc::HighFirst, 8},
        {"240400ff0101" + WithCrc(spectrum).substr(12), 0x24, 4, TrafficCrc::LowFirst, 8},  // lower case
        {spectrum + "0000", 0x24, 4, TrafficCrc::Bad, 8},
        {WithCrc("248402"), 0x24, 4, TrafficCrc::LowFirst, 5},  // exception: bit 7 cleared
        {"2404", 0x24, 4, TrafficCrc::TooShort, 2},
        {"24", 0x24, -1, TrafficCrc::TooShort, 1},
        {"", -1, -1, TrafficCrc::TooShort, 0},
        {"24G4", -1, -1, TrafficCrc::TooShort, 0},   // not hex: kept as text only
        {"24040", -1, -1, TrafficCrc::TooShort, 0},  // odd length
    };
    for (const Case& c : cases) {
        const auto f = DecodeTrafficFrame(5, c.hex);
        EXPECT_EQ(f.address, c.address) << c.hex;
        EXPECT_EQ(f.function, c.function) << c.hex;
        EXPECT_EQ(f.crc, c.crc) << c.hex;
        EXPECT_EQ(f.bytes.size(), c.bytes) << c.hex;
        EXPECT_EQ(f.timeMs, 5);
    }
}

TEST(TrafficLog, OutcomesCountersAndReplyTimes) {
    struct Step {
        char kind;  // 'q' request, 'r' reply, 'e' agent error
        std::int64_t at;
        std::string hex;
        std::uint8_t code;
        TrafficOutcome outcome;  // of the last exchange afterwards
        int replyMs;
    };
    const std::string q = WithCrc("240400FF0101");
    const Step steps[] = {
        {'q', 1000, q, 0, TrafficOutcome::Pending, -1},
        {'r', 1046, WithCrc("2404020102"), 0, TrafficOutcome::Good, 46},
        {'q', 2000, q, 0, TrafficOutcome::Pending, -1},
        {'e', 3001, "", 2, TrafficOutcome::NoAnswer, 1001},
        {'q', 4000, q, 0, TrafficOutcome::Pending, -1},
        {'e', 4002, "", 1, TrafficOutcome::PortFailed, 2},
        {'q', 5000, q, 0, TrafficOutcome::Pending, -1},
        {'r', 5010, "24040201020000", 0, TrafficOutcome::WrongCrc, 10},
        {'q', 6000, q, 0, TrafficOutcome::Pending, -1},
        {'r', 6020, WithCrc("248402"), 0, TrafficOutcome::Exception, 20},
        {'q', 7000, q, 0, TrafficOutcome::Pending, -1},
        {'e', 7003, "", 9, TrafficOutcome::AgentError, 3},
        // A reply nobody waited for is an exchange of its own, without a reply time.
        {'r', 7500, WithCrc("2404020102"), 0, TrafficOutcome::Good, -1},
        // A corrupt exception reply counts as a wrong CRC, as the link screens it.
        {'q', 8000, q, 0, TrafficOutcome::Pending, -1},
        {'r', 8001, "2484020000", 0, TrafficOutcome::WrongCrc, 1},
    };
    TrafficLog log;
    for (const Step& s : steps) {
        if (s.kind == 'q') log.request(s.at, s.hex);
        if (s.kind == 'r') log.reply(s.at, s.hex);
        if (s.kind == 'e') log.agentError(s.at, s.code);
        ASSERT_FALSE(log.exchanges().empty());
        EXPECT_EQ(log.exchanges().back().outcome, s.outcome) << "at " << s.at;
        EXPECT_EQ(log.exchanges().back().replyMs, s.replyMs) << "at " << s.at;
    }
    EXPECT_EQ(log.exchanges().size(), 8u);
    EXPECT_EQ(log.exchanges()[4].code, 2);  // the exception code
    const auto& t = log.totals();
    EXPECT_EQ(t.requests, 7u);
    EXPECT_EQ(t.replies, 8u);
    EXPECT_EQ(t.good, 2u);
    EXPECT_EQ(t.noAnswer, 1u);
    EXPECT_EQ(t.portFailed, 1u);
    EXPECT_EQ(t.wrongCrc, 2u);
    EXPECT_EQ(t.exceptions, 1u);
    EXPECT_EQ(t.otherErrors, 1u);
    EXPECT_EQ(t.dropped, 0u);
    // Seven requests from 1000 to 8000 ms: six intervals in seven seconds.
    EXPECT_DOUBLE_EQ(log.pollRate(), 6.0 / 7.0);

    log.clear();
    EXPECT_TRUE(log.exchanges().empty());
    EXPECT_EQ(log.totals().requests, 0u);
    EXPECT_EQ(log.pollRate(), 0.0);
}

TEST(TrafficLog, RingKeepsTheLastExchangesAndTotalsKeepCounting) {
    TrafficLog log(3);
    const std::string q = WithCrc("240400FF0101");
    for (int i = 0; i < 5; ++i) {
        log.request(i * 500, q);
        log.reply(i * 500 + 40, WithCrc("2404020102"));
    }
    ASSERT_EQ(log.exchanges().size(), 3u);
    EXPECT_EQ(log.exchanges().front().number, 3u);
    EXPECT_EQ(log.exchanges().back().number, 5u);
    EXPECT_EQ(log.totals().requests, 5u);
    EXPECT_EQ(log.totals().good, 5u);
    EXPECT_EQ(log.totals().dropped, 2u);
    EXPECT_DOUBLE_EQ(log.pollRate(), 2.0);

    // The default bound: 10 000 exchanges.
    TrafficLog big;
    for (int i = 0; i < 10005; ++i) big.request(i, "0102");
    EXPECT_EQ(big.exchanges().size(), 10000u);
    EXPECT_EQ(big.totals().dropped, 5u);
}

// The byte limit: frames longer than a poll's fill it before the count does; the oldest
// exchanges leave, the newest always stays, and what is kept is counted exactly.
TEST(TrafficLog, RingKeepsWithinItsByteLimit) {
    const std::string q = WithCrc("240400FF0101");
    const std::string longReply = WithCrc("2404" + std::string(2 * 1000, 'A')); // 1004 bytes
    auto counted = [](const TrafficLog& log) {
        std::size_t n = 0;
        for (const auto& e : log.exchanges())
            n += sizeof(e) + (e.request ? e.request->heapBytes() : 0) + (e.reply ? e.reply->heapBytes() : 0);
        return n;
    };
    TrafficLog log(100, 20000);
    for (int i = 0; i < 50; ++i) {
        log.request(i * 1000, q);
        log.reply(i * 1000 + 40, longReply);
        ASSERT_LE(log.bytesKept(), 20000u) << "after " << i;
        ASSERT_EQ(log.bytesKept(), counted(log)) << "after " << i;
    }
    EXPECT_LT(log.exchanges().size(), 20u);
    EXPECT_GT(log.exchanges().size(), 10u);
    EXPECT_EQ(log.exchanges().back().number, 50u);
    EXPECT_EQ(log.totals().dropped, 50u - log.exchanges().size());
    EXPECT_EQ(log.exchanges().back().reply->bytes.size(), 1004u);

    // An exchange larger than the whole limit still shows: the newest always stays.
    TrafficLog tiny(100, 10);
    tiny.request(0, q);
    tiny.reply(40, longReply);
    tiny.request(1000, q);
    ASSERT_EQ(tiny.exchanges().size(), 1u);
    EXPECT_EQ(tiny.exchanges().back().number, 2u);

    log.clear();
    EXPECT_EQ(log.bytesKept(), 0u);

    // A poll's exchanges take a few hundred bytes each: 10 000 of them fit the default limit.
    TrafficLog poll;
    const std::string spectrum = WithCrc("2404" + std::string(2 * 515, '1'));
    const std::string params = WithCrc("2404" + std::string(2 * 179, '2'));
    for (int i = 0; i < 10050; ++i) {
        poll.request(i, q);
        poll.reply(i, i % 2 ? params : spectrum);
    }
    EXPECT_EQ(poll.exchanges().size(), TrafficLog::DefaultCapacity);
    EXPECT_LT(poll.bytesKept() / poll.exchanges().size(), 700u);
}

TEST(TrafficLog, TextAndCsvFollowTheFilter) {
    TrafficLog log;
    const std::string q = WithCrc("240400FF0101");
    log.request(3723004, q);  // 01:02:03.004
    log.reply(3723050, WithCrc("2404020102"));
    log.request(3724004, q);
    log.agentError(3725005, 2);

    const std::string all = agentlink::TrafficToText(log, TrafficFilter::All);
    EXPECT_NE(all.find("01:02:03.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("01:02:03.050  ←  адр 36 ф 4  CRC верна (мл. байт первым)  ответ  46 мс  [7 байт]  24 04 02 01 02"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("01:02:05.005  ×  нет ответа  1001 мс"), std::string::npos) << all;
    EXPECT_NE(all.find("запросов 2, ответов 1, нет ответа 1"), std::string::npos) << all;

    const std::string errors = agentlink::TrafficToText(log, TrafficFilter::Errors);
    EXPECT_EQ(errors.find("ответ  46 мс"), std::string::npos) << errors;
    EXPECT_NE(errors.find("нет ответа  1001 мс"), std::string::npos) << errors;

    const std::string csv = agentlink::TrafficToCsv(log, TrafficFilter::NoAnswer);
    EXPECT_EQ(csv,
              "номер,время,направление,адрес,функция,CRC,порядок CRC,ответ мс,итог,код,байты\n"
              "2,01:02:04.004,запрос,36,4,верна,мл. байт первым,,,," +
                  std::string("24 04 00 FF 01 01 ") + q.substr(12, 2) + " " + q.substr(14, 2) +
                  "\n"
                  "2,01:02:05.005,ошибка,,,,,1001,нет ответа,2,\n");
    EXPECT_EQ(agentlink::FormatTrafficTime(-1), "23:59:59.999");
}

// The link shows the log every request, every reply before it is screened and every agent
// error, in the order they pass, and the registration errors of its own not at all.
TEST_F(AgentLinkTest, WireHookSeesRequestsRepliesAndAgentErrors) {
    std::vector<std::string> wire;
    fa->OnWire = [&](agentlink::TFormAgent* s, agentlink::WireKind k, std::string_view hex, std::uint8_t e) {
        EXPECT_EQ(s, fa.get());
        const char* name = k == agentlink::WireKind::Request ? "q " : k == agentlink::WireKind::Reply ? "r " : "e ";
        wire.push_back(name + std::string(hex) + (k == agentlink::WireKind::AgentError ? std::to_string(e) : ""));
    };
    run(2100);  // two registration ticks: error 5, not on the wire
    registerAgent();
    const std::string q = WithCrc("240400FF0101"), good = WithCrc("2404020102"), bad = "2404020102FFFF";
    std::vector<std::optional<std::string>> answers = {good, bad, std::nullopt};
    agent.answer = [&](const std::string&) {
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    fa->AddCommand({q, 0, 1, 1});
    fa->SetCommandEnable(true);
    run(3000, 1000);  // three ticks: a good reply, a wrong CRC, silence
    fromAgent("WM_VYSKERROR", 0x01000002, 0);
    EXPECT_EQ(wire, (std::vector<std::string>{"q " + q, "r " + good, "q " + q, "r " + bad, "q " + q, "e 2"}));
    // The hook changes nothing the host sees.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"error 5", "send " + good + " cmd=0 ex=1 cnt=1", "wrongcrc",
                                                   "error 2"}));
}

// The one rule that judges a reply: the link screens with it in the identified order, the
// session and the traffic log in either order before identification.
TEST(JudgeReply, CrcFirstThenTheExceptionFlag) {
    using agentlink::ExchangeOutcome;
    struct Case {
        std::string hex;
        std::optional<std::uint8_t> direction;
        ExchangeOutcome outcome;
        std::uint8_t function, code;
    };
    const std::string good = WithCrc("2404020102");
    const Case cases[] = {
        {good, 0, ExchangeOutcome::Good, 0, 0},
        {good, std::nullopt, ExchangeOutcome::Good, 0, 0},
        {HighFirst("2404020102"), 0, ExchangeOutcome::WrongCrc, 0, 0},  // the other order, once identified
        {HighFirst("2404020102"), 1, ExchangeOutcome::Good, 0, 0},
        {HighFirst("2404020102"), std::nullopt, ExchangeOutcome::Good, 0, 0},
        {"24040201020000", std::nullopt, ExchangeOutcome::WrongCrc, 0, 0},
        {WithCrc("248402"), 0, ExchangeOutcome::Exception, 4, 2},
        {"2484020000", 0, ExchangeOutcome::WrongCrc, 0, 0},  // a corrupt exception is a wrong CRC
        {WithCrc("248400"), 0, ExchangeOutcome::Good, 0, 0},  // code 0 is no exception
        {"FFFF", 0, ExchangeOutcome::Good, 0, 0},             // the CRC of no bytes
        {"24", std::nullopt, ExchangeOutcome::WrongCrc, 0, 0},  // shorter than a CRC
        {"", std::nullopt, ExchangeOutcome::WrongCrc, 0, 0},
    };
    for (const Case& c : cases) {
        const auto bytes = wire::HexToBytes(c.hex);
        const agentlink::ReplyVerdict v = agentlink::JudgeReply(bytes, c.direction);
        EXPECT_EQ(v.outcome, c.outcome) << c.hex;
        EXPECT_EQ(v.function, c.function) << c.hex;
        EXPECT_EQ(v.code, c.code) << c.hex;
    }
    EXPECT_EQ(agentlink::AgentErrorOutcome(1), ExchangeOutcome::PortFailed);
    EXPECT_EQ(agentlink::AgentErrorOutcome(2), ExchangeOutcome::NoAnswer);
    EXPECT_EQ(agentlink::AgentErrorOutcome(5), ExchangeOutcome::AgentError);
}

// A reply the session judged keeps that outcome in the log: the link's verdict, not a second one.
TEST(TrafficLog, TakesTheOutcomeItIsGiven) {
    TrafficLog log;
    log.request(0, WithCrc("240400FF0101"));
    // Good in the other order, but the identified link expects low byte first.
    log.reply(10, HighFirst("2404020102"), agentlink::JudgeReply(wire::HexToBytes(HighFirst("2404020102")), 0));
    EXPECT_EQ(log.exchanges().back().outcome, TrafficOutcome::WrongCrc);
    EXPECT_EQ(log.exchanges().back().reply->crc, TrafficCrc::HighFirst);  // the frame still says which order
    EXPECT_EQ(log.totals().wrongCrc, 1u);
}

// Every kind of frame text gives the lines and CSV rows it gave when frames were kept as their
// hex text: kept as bytes now, the text is made again for the lines shown.
TEST(TrafficLog, LinesOfEveryKindOfFrame) {
    TrafficLog log;
    const std::string q = WithCrc("240400FF0101");
    const std::string replies[] = {
        WithCrc("2404020102"), "240400ff0101" + WithCrc("240400FF0101").substr(12), "2404020102FFFF",
        WithCrc("248402"), "2404", "24", "", "24g4", "24040",
    };
    std::int64_t t = 3723004;
    for (const std::string& r : replies) {
        log.request(t, q);
        log.reply(t + 40, r);
        t += 1000;
    }
    log.request(t, "xyz");
    log.agentError(t + 500, 7);
    EXPECT_EQ(agentlink::TrafficToText(log, TrafficFilter::All), R"(01:02:03.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:03.044  ←  адр 36 ф 4  CRC верна (мл. байт первым)  ответ  40 мс  [7 байт]  24 04 02 01 02 74 A6
01:02:04.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:04.044  ←  адр 36 ф 4  CRC верна (мл. байт первым)  ответ  40 мс  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:05.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:05.044  ←  адр 36 ф 4  CRC неверна  неверная CRC  40 мс  [7 байт]  24 04 02 01 02 FF FF
01:02:06.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:06.044  ←  адр 36 ф 4  CRC верна (мл. байт первым)  исключение Modbus 02  40 мс  [5 байт]  24 84 02 D3 0A
01:02:07.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:07.044  ←  адр 36 ф 4  CRC нет  неверная CRC  40 мс  [2 байта]  24 04
01:02:08.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:08.044  ←  адр 36  CRC нет  неверная CRC  40 мс  [1 байт]  24
01:02:09.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:09.044  ←  CRC нет  неверная CRC  40 мс  [0 байт]  
01:02:10.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:10.044  ←  CRC нет  неверная CRC  40 мс  [2 байта]  24g4
01:02:11.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]  24 04 00 FF 01 01 07 5F
01:02:11.044  ←  CRC нет  неверная CRC  40 мс  [2 байта]  24040
01:02:12.004  →  CRC нет  [1 байт]  xyz
01:02:12.504  ×  ошибка агента 7  500 мс
запросов 10, ответов 2, нет ответа 0, ошибок порта 0, неверных CRC 6, исключений 1, других ошибок 1; опросов в секунду 1,00
)");
    EXPECT_EQ(agentlink::TrafficToCsv(log, TrafficFilter::All), R"(номер,время,направление,адрес,функция,CRC,порядок CRC,ответ мс,итог,код,байты
1,01:02:03.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
1,01:02:03.044,ответ,36,4,верна,мл. байт первым,40,ответ,,24 04 02 01 02 74 A6
2,01:02:04.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
2,01:02:04.044,ответ,36,4,верна,мл. байт первым,40,ответ,,24 04 00 FF 01 01 07 5F
3,01:02:05.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
3,01:02:05.044,ответ,36,4,неверна,,40,неверная CRC,0,24 04 02 01 02 FF FF
4,01:02:06.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
4,01:02:06.044,ответ,36,4,верна,мл. байт первым,40,исключение Modbus 02,2,24 84 02 D3 0A
5,01:02:07.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
5,01:02:07.044,ответ,36,4,нет,,40,неверная CRC,0,24 04
6,01:02:08.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
6,01:02:08.044,ответ,36,,нет,,40,неверная CRC,0,24
7,01:02:09.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
7,01:02:09.044,ответ,,,нет,,40,неверная CRC,0,
8,01:02:10.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
8,01:02:10.044,ответ,,,нет,,40,неверная CRC,0,24g4
9,01:02:11.004,запрос,36,4,верна,мл. байт первым,,,,24 04 00 FF 01 01 07 5F
9,01:02:11.044,ответ,,,нет,,40,неверная CRC,0,24040
10,01:02:12.004,запрос,,,нет,,,,,xyz
10,01:02:12.504,ошибка,,,,,500,ошибка агента 7,7,
)");
}

// Byte counts in the traffic lines take the Russian plural form of their number.
TEST(TrafficText, ByteCountsInTheirRussianPluralForm) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 байт"},       {1, "1 байт"},       {2, "2 байта"},      {4, "4 байта"},
        {5, "5 байт"},       {11, "11 байт"},     {12, "12 байт"},     {14, "14 байт"},
        {21, "21 байт"},     {22, "22 байта"},    {111, "111 байт"},   {112, "112 байт"},
        {183, "183 байта"},  {201, "201 байт"},   {880, "880 байт"},   {1004, "1004 байта"},
    };
    for (const auto& [n, text] : rows) EXPECT_EQ(agentlink::ByteCountText(n), text) << n;

    // An exception reply of 5 bytes and a bare 4-byte request, as the lines show them.
    TrafficLog log;
    log.request(0, WithCrc("2404"));
    log.reply(20, WithCrc("248402"));
    const std::string text = agentlink::TrafficToText(log, TrafficFilter::All);
    EXPECT_NE(text.find("[4 байта]  24 04"), std::string::npos) << text;
    EXPECT_NE(text.find("[5 байт]  24 84 02"), std::string::npos) << text;
}

// In English every word of the lines, the totals and the CSV is English, and the polls per
// second take a point; in Russian a comma. Language switched back to Russian at the end.
TEST(TrafficText, LinesTotalsAndCsvInEitherLanguage) {
    TrafficLog log;
    log.request(3723004, WithCrc("240400FF0101"));
    log.reply(3723044, WithCrc("2404020102"));
    log.request(3724004, WithCrc("240400FF0101"));
    log.reply(3724044, WithCrc("248402"));
    log.request(3725004, HighFirst("2411"));
    log.agentError(3725504, 1, "permission denied");
    log.request(3726004, WithCrc("240400FF0101"));
    log.reply(3726044, "2404");
    struct Row {
        spectr::Language language;
        std::vector<std::string> parts; // in the text export, in this order
        const char* csvHeader;
    };
    const Row rows[] = {
        {spectr::Language::English,
         {"01:02:03.004  →  addr 36 fn 4  CRC good (low byte first)  [8 bytes]  24 04 00 FF 01 01 07 5F",
          "01:02:03.044  ←  addr 36 fn 4  CRC good (low byte first)  answer  40 ms  [7 bytes]",
          "Modbus exception 02  40 ms  [5 bytes]", "addr 36 fn 17  CRC good (high byte first)  [4 bytes]",
          "01:02:05.504  ×  port error — permission denied  500 ms", "no CRC  wrong CRC  40 ms  [2 bytes]  24 04",
          "requests 4, answers 1, no answer 0, port errors 1, wrong CRC 1, exceptions 1, other errors 0; polls per second "},
         "number,time,direction,address,function,CRC,CRC order,answer ms,outcome,code,bytes\n1,01:02:03.004,request,36,4,good,low byte first,"},
        {spectr::Language::Russian,
         {"01:02:03.004  →  адр 36 ф 4  CRC верна (мл. байт первым)  [8 байт]", "исключение Modbus 02  40 мс  [5 байт]",
          "01:02:05.504  ×  ошибка порта — permission denied  500 мс",
          "запросов 4, ответов 1, нет ответа 0, ошибок порта 1, неверных CRC 1, исключений 1, других ошибок 0; опросов в секунду "},
         "номер,время,направление,адрес,функция,CRC,порядок CRC,ответ мс,итог,код,байты\n1,01:02:03.004,запрос,36,4,верна,мл. байт первым,"},
    };
    for (const Row& row : rows) {
        agentlink::SetTrafficLanguage(row.language);
        const std::string text = agentlink::TrafficToText(log, TrafficFilter::All);
        std::size_t at = 0;
        for (const std::string& part : row.parts) {
            const std::size_t found = text.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << "\nin\n" << text;
            if (found != std::string::npos) at = found + part.size();
        }
        EXPECT_EQ(agentlink::TrafficToCsv(log, TrafficFilter::All).rfind(row.csvHeader, 0), 0u)
            << agentlink::TrafficToCsv(log, TrafficFilter::All);
        if (row.language == spectr::Language::English) {
            EXPECT_EQ(agentlink::ByteCountText(1), "1 byte");
            for (char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) == 0xD0 || static_cast<unsigned char>(c) == 0xD1)
                << "Cyrillic in\n" << text;
        }
    }
    // Polls per second: two decimals with the language's separator, whatever the C library's locale.
    const std::tuple<spectr::Language, double, const char*> rates[] = {
        {spectr::Language::Russian, 2.5, "; опросов в секунду 2,50"}, {spectr::Language::English, 2.5, "; polls per second 2.50"},
        {spectr::Language::English, 1999.996, "; polls per second 2000.00"}, {spectr::Language::English, 0.004, "second 0.00"},
        {spectr::Language::English, std::nan(""), "second 0.00"},
    };
    for (const auto& [language, rate, tail] : rates) {
        agentlink::SetTrafficLanguage(language);
        const std::string totals = agentlink::FormatTrafficTotals({}, rate);
        EXPECT_TRUE(totals.size() >= std::string(tail).size() && totals.ends_with(tail)) << totals;
    }
    agentlink::SetTrafficLanguage(spectr::Language::Russian);
}

namespace {

// The reason an agent gave for error 1 goes with its line, its CSV row and the bytes kept, and
// leaves with them.
TEST(TrafficLog, AnAgentErrorsReasonIsShownAndCounted) {
    const std::string q = WithCrc("240400FF0101");
    const std::string reason = "Порт 1: нет доступа (группа dialout)";
    TrafficLog log(2, 1u << 20);
    log.request(1000, q);
    log.agentError(1012, 1, reason);
    const agentlink::TrafficExchange& e = log.exchanges().back();
    EXPECT_NE(FormatTrafficAnswer(e).find("×  ошибка порта — " + reason + "  12 мс"), std::string::npos)
        << FormatTrafficAnswer(e);
    EXPECT_NE(TrafficToCsv(log, TrafficFilter::All).find(",ошибка порта — " + reason + ",1,"), std::string::npos)
        << TrafficToCsv(log, TrafficFilter::All);
    std::size_t counted = 0;
    for (const auto& x : log.exchanges())
        counted += sizeof(x) + (x.request ? x.request->heapBytes() : 0) + x.note.capacity() + 1;
    EXPECT_EQ(log.bytesKept(), counted);
    // Without a reason, as always.
    log.request(2000, q);
    log.agentError(2010, 1);
    EXPECT_EQ(FormatTrafficAnswer(log.exchanges().back()).find("—"), std::string::npos);
    log.request(3000, q);  // the reason's exchange leaves the ring, its bytes with it
    for (const auto& x : log.exchanges()) EXPECT_TRUE(x.note.empty());
    EXPECT_EQ(log.bytesKept(), 2 * sizeof(agentlink::TrafficExchange) + 2 * log.exchanges().front().request->heapBytes());
}

}  // namespace
