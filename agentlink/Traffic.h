#pragma once
// The traffic log: what passed between the program and the agent, for the traffic window.
//
// The session feeds it from TFormAgent::OnWire with the outcome it decided for each exchange;
// it only observes: nothing here changes what is sent.
// A request opens an exchange; the next reply or agent error closes it. Memory is bounded:
// only the last `capacity` exchanges are kept, while the totals count everything since the
// last clear. Times are the caller's clock in ms (the window passes local wall time, so
// that `ms % 86400000` is the time of day); no clock is read here.

#include "agentlink/Verdict.h"
#include "app/core/Language.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentlink {

// The CRC check of a frame, and which byte order made it good.
enum class TrafficCrc : std::uint8_t {
    TooShort,    // fewer than 3 bytes, or text that is not hex: nothing to check
    LowFirst,    // good, low byte first (standard Modbus order)
    HighFirst,   // good, high byte first
    Bad,
};

// The outcome of an exchange, as the session decided it (agentlink/Verdict.h).
using TrafficOutcome = ExchangeOutcome;

// What the window's filter lets through.
enum class TrafficFilter : std::uint8_t { All, Good, Errors, NoAnswer, PortFailed, WrongCrc, Exception };

// A frame is kept as its bytes, not as the hex text it came in: half the memory, and the text
// is made again only for the lines shown.
struct TrafficFrame {
    std::int64_t timeMs = 0;
    std::vector<std::uint8_t> bytes;  // empty when the text was not all hex digit pairs
    std::string text;                 // such a text, upper case, as it came; empty otherwise
    int address = -1;                 // first byte, -1 when missing
    int function = -1;                // second byte with bit 7 cleared, -1 when missing
    TrafficCrc crc = TrafficCrc::TooShort;

    // The frame as upper-case hex text, as sent or received.
    std::string hex() const;
    // The heap the frame holds besides itself.
    std::size_t heapBytes() const;
};

struct TrafficExchange {
    std::uint64_t number = 0;  // 1, 2, 3 ... since the last clear
    std::optional<TrafficFrame> request;
    std::optional<TrafficFrame> reply;  // none for an agent error or a pending request
    TrafficOutcome outcome = TrafficOutcome::Pending;
    std::uint8_t code = 0;        // exception code or agent error code
    std::int64_t endMs = 0;       // when the reply or error came
    int replyMs = -1;             // from request to reply or error; -1 without both
    std::string note;             // an agent error's reason, when the agent gave one
};

struct TrafficTotals {
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;  // replies and agent errors
    std::uint64_t good = 0;
    std::uint64_t wrongCrc = 0;
    std::uint64_t exceptions = 0;
    std::uint64_t noAnswer = 0;
    std::uint64_t portFailed = 0;
    std::uint64_t otherErrors = 0;
    std::uint64_t dropped = 0;  // exchanges that left the ring
};

// Decodes one frame of hex text: bytes, address, function, CRC and its byte order.
TrafficFrame DecodeTrafficFrame(std::int64_t timeMs, std::string_view hex);
bool TrafficPasses(TrafficOutcome outcome, TrafficFilter filter);

class TrafficLog {
public:
    // The ring keeps the last DefaultCapacity exchanges, and fewer when they would take more
    // than DefaultByteLimit bytes (exchange records and frame bytes, counted as bytesKept()).
    // A spectrum poll (8-byte requests; 519- and 183-byte replies, alternating) takes about
    // 620 bytes of heap an exchange (bench_traffic), so its 10 000 exchanges stay under the byte
    // limit; the limit bounds the ring when the frames are longer, up to the agent's 1020
    // bytes each way.
    static constexpr std::size_t DefaultCapacity = 10000;
    static constexpr std::size_t DefaultByteLimit = 8u << 20;
    explicit TrafficLog(std::size_t capacity = DefaultCapacity, std::size_t byteLimit = DefaultByteLimit);

    void request(std::int64_t nowMs, std::string_view hex);
    // A reply whose outcome the caller has decided (the session, with the link's verdict).
    void reply(std::int64_t nowMs, std::string_view hex, const ReplyVerdict& verdict);
    // A reply judged here with the one rule, either CRC byte order (a log fed from outside).
    void reply(std::int64_t nowMs, std::string_view hex);
    // `note`: why, in the user's words (error 1 of an agent that says why); empty: nothing said.
    void agentError(std::int64_t nowMs, std::uint8_t code, std::string_view note = {});
    void clear();

    // Oldest first.
    const std::deque<TrafficExchange>& exchanges() const { return ring_; }
    const TrafficTotals& totals() const { return totals_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t byteLimit() const { return byteLimit_; }
    // What the exchanges kept take: their records and their frames' bytes.
    std::size_t bytesKept() const { return bytes_; }
    // Requests per second over the last few requests kept; 0 with fewer than two.
    double pollRate() const;

private:
    TrafficExchange& closing(std::int64_t nowMs);
    void push(TrafficExchange e);
    // Drops the oldest exchanges beyond the limits; the newest always stays.
    void trim();

    std::size_t capacity_;
    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
    std::deque<TrafficExchange> ring_;
    TrafficTotals totals_;
    std::uint64_t next_ = 1;
};

// The language of the texts below: Russian unless English is chosen. The process's one, set at
// the start with the window's language, before any traffic is shown; numbers follow it too
// (polls per second with a decimal comma in Russian, a point in English, whatever the locale).
void SetTrafficLanguage(spectr::Language language);

// Text: one line per frame or error ("→" request, "←" reply, "×" agent error).
std::string FormatTrafficRequest(const TrafficExchange& e);
std::string FormatTrafficAnswer(const TrafficExchange& e);  // empty while pending
std::string FormatTrafficTime(std::int64_t ms);             // HH:MM:SS.mmm
std::string FormatTrafficTotals(const TrafficTotals& t, double pollRate);
std::string TrafficOutcomeText(TrafficOutcome outcome, std::uint8_t code);
// Whole log, filtered: the lines above, or CSV with a header row (one row per frame).
std::string TrafficToText(const TrafficLog& log, TrafficFilter filter);
std::string TrafficToCsv(const TrafficLog& log, TrafficFilter filter);
// The Russian form of a noun after the number n: `one` after 1, 21, 101 ("байт"), `few` after
// 2-4, 22-24 ("байта"), `many` after 0, 5-20, 25-30, 111-114 and so on ("байт").
std::string_view RussianPlural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);
// "1 байт", "4 байта", "183 байта", "880 байт"; in English "1 byte", "4 bytes".
std::string ByteCountText(std::uint64_t n);
// One CSV field as RFC 4180 writes it: quoted, with its quotes doubled, when it holds a comma,
// a quote or a line break; as it is otherwise.
std::string CsvField(std::string_view text);

} // namespace agentlink
