/*
 * Turns the hex text passing to and from the agent into decoded frames, keeps them in a bounded
 * log and renders them as text or CSV. DecodeTrafficFrame parses each frame once, reading its
 * address, function and which CRC byte order fits. TrafficLog groups frames into exchanges:
 * request pushes a new one, while reply and agentError close the newest pending one through
 * closing(). bytes_ is kept equal to the sum of exchangeBytes over the ring, so trim can drop the
 * oldest exchanges until both the count and the byte limit hold. The formatting functions read one
 * process-wide language on every call, so a change affects only texts made after it.
 */
#include "agentlink/Traffic.h"

#include "agentlink/FormAgent.h"
#include "wire/HexText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace agentlink {

namespace {

// A function-local static, so it is set up on first use with Russian as the default; relaxed order
// is enough because no other data is published through this value.
std::atomic<spectr::Language>& language() {
    static std::atomic<spectr::Language> l{spectr::Language::Russian};
    return l;
}

bool english() { return language().load(std::memory_order_relaxed) == spectr::Language::English; }

const char* pick(const char* ru, const char* en) { return english() ? en : ru; }

// Only a–f are raised, the only letters hex digits use: "0a1b" becomes "0A1B", and any other
// letter in a non-hex text is left as it came.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Hex with a space between bytes for display, unlike hex(), which has none; text that was not hex
// is shown unchanged.
std::string spacedHex(const TrafficFrame& f) {
    if (f.bytes.empty()) return f.text;  // not hex: shown as it came
    return wire::BytesToHex(f.bytes, " ");
}

// The record plus its frames' heap, plus the note only when it has outgrown an empty string's
// capacity (a short note stays inside the string); the +1 counts the terminator. trim subtracts
// this same figure, so it must count whatever reply and agentError added to bytes_.
std::size_t exchangeBytes(const TrafficExchange& e) {
    return sizeof(TrafficExchange) + (e.request ? e.request->heapBytes() : 0) + (e.reply ? e.reply->heapBytes() : 0) +
           (e.note.capacity() > std::string().capacity() ? e.note.capacity() + 1 : 0);
}

// The outcome, with the agent's reason where it gave one.
std::string outcomeWithNote(const TrafficExchange& e) {
    std::string s = TrafficOutcomeText(e.outcome, e.code);
    if (!e.note.empty()) s += " — " + e.note;
    return s;
}

// Both good orders give the same word; the order goes in the parenthesis that orderText supplies.
const char* crcText(TrafficCrc crc) {
    switch (crc) {
    case TrafficCrc::LowFirst:
    case TrafficCrc::HighFirst: return pick("CRC верна", "CRC good");
    case TrafficCrc::Bad: return pick("CRC неверна", "CRC bad");
    case TrafficCrc::TooShort: break;
    }
    return pick("CRC нет", "no CRC");
}

// Empty for Bad and TooShort, so frameLine adds no parenthesis for them and the CSV order column
// stays empty.
const char* orderText(TrafficCrc crc) {
    switch (crc) {
    case TrafficCrc::LowFirst: return pick("мл. байт первым", "low byte first");
    case TrafficCrc::HighFirst: return pick("ст. байт первым", "high byte first");
    default: return "";
    }
}

std::string addressFunction(const TrafficFrame& f) {
    std::string s;
    if (f.address >= 0) s += pick("адр ", "addr ") + std::to_string(f.address);
    if (f.function >= 0) s += pick(" ф ", " fn ") + std::to_string(f.function);
    return s;
}

std::string frameLine(const char* arrow, const TrafficFrame& f, std::string_view extra) {
    std::string s = FormatTrafficTime(f.timeMs) + "  " + arrow + "  ";
    const std::string af = addressFunction(f);
    if (!af.empty()) s += af + "  ";
    s += crcText(f.crc);
    if (const std::string o = orderText(f.crc); !o.empty()) s += " (" + o + ")";
    if (!extra.empty()) s += "  " + std::string(extra);
    // A frame that was not hex has no bytes, so its size is shown as half its text length: "ZZ12"
    // shows as 2 bytes.
    s += "  [" + ByteCountText(f.bytes.empty() ? f.text.size() / 2 : f.bytes.size()) + "]  " + spacedHex(f);
    return s;
}

// Empty when replyMs is -1, that is, when the exchange has no request to measure from.
std::string replyTime(const TrafficExchange& e) {
    return e.replyMs >= 0 ? std::to_string(e.replyMs) + pick(" мс", " ms") : std::string();
}

} // namespace

// The 11–14 check comes first, so 111 takes `many` even though it ends in 1; 22 and 183 end in 2
// and 3 and take `few`.
std::string_view RussianPlural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
    const std::uint64_t tens = n % 100, units = n % 10;
    if (tens >= 11 && tens <= 14) return many;
    if (units == 1) return one;
    if (units >= 2 && units <= 4) return few;
    return many;
}

void SetTrafficLanguage(spectr::Language l) { language().store(l, std::memory_order_relaxed); }

std::string ByteCountText(std::uint64_t n) {
    if (english()) return std::to_string(n) + (n == 1 ? " byte" : " bytes");
    return std::to_string(n) + " " + std::string(RussianPlural(n, "байт", "байта", "байт"));
}

// Example: a"b,c is written as "a""b,c", with outer quotes and the inner quote doubled.
std::string CsvField(std::string_view v) {
    if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string TrafficFrame::hex() const { return bytes.empty() ? text : wire::BytesToHex(bytes, ""); }

std::size_t TrafficFrame::heapBytes() const {
    // A short text lives inside the string itself.
    return bytes.capacity() + (text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0);
}

// On text that does not parse, or parses to no bytes, address and function stay -1 and the CRC
// stays TooShort; only the upper-cased text is kept.
TrafficFrame DecodeTrafficFrame(std::int64_t timeMs, std::string_view hex) {
    TrafficFrame f;
    f.timeMs = timeMs;
    std::optional<std::vector<std::uint8_t>> bytes = wire::ParseHexBytes(hex);
    if (!bytes || bytes->empty()) {
        f.text = upper(hex);
        return f;
    }
    f.bytes = std::move(*bytes);
    // Trimmed so that capacity(), which heapBytes counts, matches the frame's real size.
    f.bytes.shrink_to_fit();
    f.address = f.bytes[0];
    // Bit 7 is cleared so that an exception reply, whose function byte is 0x83, is shown as
    // function 3.
    if (f.bytes.size() >= 2) f.function = f.bytes[1] & 0x7F;
    if (f.bytes.size() >= 3) {
        const std::size_t n = f.bytes.size();
        // The body is every byte but the last two, which make up the CRC. For an 8-byte request
        // that is the first 12 hex characters, and wire is bytes[6]<<8 | bytes[7].
        const std::string body = upper(hex.substr(0, 2 * (n - 2)));
        const unsigned wire = unsigned{f.bytes[n - 2]} << 8 | f.bytes[n - 1];
        // Direction 0 gives the value whose "%4.4X" text is the standard wire order.
        if (wire == TFormAgent::CalcCRC(body, "HEX", 0)) f.crc = TrafficCrc::LowFirst;
        else if (wire == TFormAgent::CalcCRC(body, "HEX", 1)) f.crc = TrafficCrc::HighFirst;
        else f.crc = TrafficCrc::Bad;
    }
    return f;
}

bool TrafficPasses(TrafficOutcome outcome, TrafficFilter filter) {
    switch (filter) {
    case TrafficFilter::All: return true;
    case TrafficFilter::Good: return outcome == TrafficOutcome::Good;
    // Every finished outcome other than Good passes, agent errors included; pending requests never
    // pass.
    case TrafficFilter::Errors: return outcome != TrafficOutcome::Good && outcome != TrafficOutcome::Pending;
    case TrafficFilter::NoAnswer: return outcome == TrafficOutcome::NoAnswer;
    case TrafficFilter::PortFailed: return outcome == TrafficOutcome::PortFailed;
    case TrafficFilter::WrongCrc: return outcome == TrafficOutcome::WrongCrc;
    case TrafficFilter::Exception: return outcome == TrafficOutcome::Exception;
    }
    return false;
}

// A capacity of 0 is raised to 1, so the ring can always hold the newest exchange.
TrafficLog::TrafficLog(std::size_t capacity, std::size_t byteLimit)
    : capacity_(std::max<std::size_t>(capacity, 1)), byteLimit_(byteLimit) {}

// The number is assigned before the push, so numbers keep rising across drops and only clear()
// restarts them.
void TrafficLog::push(TrafficExchange e) {
    e.number = next_++;
    bytes_ += exchangeBytes(e);
    ring_.push_back(std::move(e));
    trim();
}

void TrafficLog::trim() {
    // size() > 1 keeps the newest exchange even when it alone exceeds the byte limit.
    while (ring_.size() > 1 && (ring_.size() > capacity_ || bytes_ > byteLimit_)) {
        bytes_ -= exchangeBytes(ring_.front());
        ring_.pop_front();
        ++totals_.dropped;
    }
}

void TrafficLog::request(std::int64_t nowMs, std::string_view hex) {
    TrafficExchange e;
    e.request = DecodeTrafficFrame(nowMs, hex);
    ++totals_.requests;
    push(std::move(e));
}

// The exchange a reply or error closes: the open request, or a new one without a request
// (an answer nobody was waiting for still shows).
TrafficExchange& TrafficLog::closing(std::int64_t nowMs) {
    // Every reply and error counts, including one that had no request to answer.
    ++totals_.replies;
    // A new exchange without a request is pushed when the newest exchange is already closed. Its
    // replyMs stays -1, and it shows as an answer row only.
    if (ring_.empty() || ring_.back().outcome != TrafficOutcome::Pending || !ring_.back().request)
        push(TrafficExchange{});
    TrafficExchange& e = ring_.back();
    e.endMs = nowMs;
    // Clamped so that a clock that has stepped back gives 0 rather than a negative time: a request
    // at 1000 ms answered at 1025 ms gives 25.
    if (e.request) e.replyMs = static_cast<int>(std::clamp<std::int64_t>(nowMs - e.request->timeMs, 0, 1 << 30));
    return e;
}

void TrafficLog::reply(std::int64_t nowMs, std::string_view hex, const ReplyVerdict& verdict) {
    TrafficExchange& e = closing(nowMs);
    e.reply = DecodeTrafficFrame(nowMs, hex);
    bytes_ += e.reply->heapBytes();
    e.outcome = verdict.outcome;
    // Any verdict other than WrongCrc or Exception is recorded as Good and counted in good.
    switch (verdict.outcome) {
    case TrafficOutcome::WrongCrc: ++totals_.wrongCrc; break;
    case TrafficOutcome::Exception:
        e.code = verdict.code;
        ++totals_.exceptions;
        break;
    default:
        e.outcome = TrafficOutcome::Good;
        ++totals_.good;
        break;
    }
    // Trim runs again because the reply's bytes have just been added to bytes_.
    trim();
}

void TrafficLog::reply(std::int64_t nowMs, std::string_view hex) {
    const std::optional<std::vector<std::uint8_t>> bytes = wire::ParseHexBytes(hex);
    // A reply that is not hex is judged on an empty span.
    reply(nowMs, hex, JudgeReply(bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>(),
                                 std::nullopt));
}

void TrafficLog::agentError(std::int64_t nowMs, std::uint8_t code, std::string_view note) {
    TrafficExchange& e = closing(nowMs);
    e.code = code;
    e.note.assign(note);
    bytes_ += e.note.capacity() > std::string().capacity() ? e.note.capacity() + 1 : 0;
    // AgentErrorOutcome chooses the outcome from the code, and each outcome is counted in exactly
    // one of the three totals below.
    e.outcome = AgentErrorOutcome(code);
    switch (e.outcome) {
    case TrafficOutcome::NoAnswer: ++totals_.noAnswer; break;
    case TrafficOutcome::PortFailed: ++totals_.portFailed; break;
    default: ++totals_.otherErrors; break;
    }
}

void TrafficLog::clear() {
    ring_.clear();
    bytes_ = 0;
    // Every total is reset, dropped included, so the totals count only what has arrived since this
    // clear.
    totals_ = {};
    next_ = 1;
}

double TrafficLog::pollRate() const {
    // Over the last 20 requests: recent enough to follow a change of interval.
    constexpr int Window = 20;
    std::int64_t last = 0, first = 0;
    int n = 0;
    // The loop walks from newest to oldest, skipping exchanges that have no request, and stops
    // after Window requests.
    for (auto it = ring_.rbegin(); it != ring_.rend() && n < Window; ++it) {
        if (!it->request) continue;
        if (n == 0) last = it->request->timeMs;
        first = it->request->timeMs;
        ++n;
    }
    if (n < 2 || last <= first) return 0.0;
    // n requests span n-1 intervals: 20 requests spread over 9500 ms give 19·1000/9500 = 2.0 per
    // second.
    return (n - 1) * 1000.0 / static_cast<double>(last - first);
}

std::string FormatTrafficTime(std::int64_t ms) {
    // A negative time is wrapped into the day, so -1 shows as 23:59:59.999.
    std::int64_t day = ms % 86400000;
    if (day < 0) day += 86400000;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(day / 3600000),
                  static_cast<int>(day / 60000 % 60), static_cast<int>(day / 1000 % 60), static_cast<int>(day % 1000));
    return buf;
}

std::string TrafficOutcomeText(TrafficOutcome outcome, std::uint8_t code) {
    switch (outcome) {
    case TrafficOutcome::Pending: return pick("ждёт ответа", "awaiting the answer");
    case TrafficOutcome::Good: return pick("ответ", "answer");
    case TrafficOutcome::WrongCrc: return pick("неверная CRC", "wrong CRC");
    // The code is written as two hex digits.
    case TrafficOutcome::Exception: return pick("исключение Modbus ", "Modbus exception ") + wire::BytesToHex(std::span(&code, 1));
    case TrafficOutcome::NoAnswer: return pick("нет ответа", "no answer");
    case TrafficOutcome::PortFailed: return pick("ошибка порта", "port error");
    case TrafficOutcome::AgentError: return pick("ошибка агента ", "agent error ") + std::to_string(code);
    }
    return {};
}

std::string FormatTrafficRequest(const TrafficExchange& e) {
    return e.request ? frameLine("→", *e.request, {}) : std::string();
}

std::string FormatTrafficAnswer(const TrafficExchange& e) {
    if (e.outcome == TrafficOutcome::Pending) return {};
    std::string extra = outcomeWithNote(e);
    if (const std::string t = replyTime(e); !t.empty()) extra += "  " + t;
    if (e.reply) return frameLine("←", *e.reply, extra);
    // An agent error has no reply frame, so its line holds only the time, the × mark, the outcome
    // and the reply time.
    return FormatTrafficTime(e.endMs) + "  ×  " + extra;
}

std::string FormatTrafficTotals(const TrafficTotals& t, double pollRate) {
    // Two decimals with the language's separator; the C library's locale has no say.
    const long long hundredths = std::isfinite(pollRate) ? std::llround(std::clamp(pollRate, 0.0, 1e12) * 100) : 0;
    char rate[48];
    std::snprintf(rate, sizeof rate, "%lld%s%02lld", hundredths / 100, english() ? "." : ",", hundredths % 100);
    if (english())
        return "requests " + std::to_string(t.requests) + ", answers " + std::to_string(t.good) + ", no answer " +
               std::to_string(t.noAnswer) + ", port errors " + std::to_string(t.portFailed) + ", wrong CRC " +
               std::to_string(t.wrongCrc) + ", exceptions " + std::to_string(t.exceptions) + ", other errors " +
               std::to_string(t.otherErrors) + "; polls per second " + rate;
    return "запросов " + std::to_string(t.requests) + ", ответов " + std::to_string(t.good) + ", нет ответа " +
           std::to_string(t.noAnswer) + ", ошибок порта " + std::to_string(t.portFailed) + ", неверных CRC " +
           std::to_string(t.wrongCrc) + ", исключений " + std::to_string(t.exceptions) + ", других ошибок " +
           std::to_string(t.otherErrors) + "; опросов в секунду " + rate;
}

std::string TrafficToText(const TrafficLog& log, TrafficFilter filter) {
    std::string out;
    for (const TrafficExchange& e : log.exchanges()) {
        if (!TrafficPasses(e.outcome, filter)) continue;
        // Each exchange gives its request line and then its answer line; a pending exchange gives
        // only the first, and an unanswered error only the second.
        for (const std::string& line : {FormatTrafficRequest(e), FormatTrafficAnswer(e)})
            if (!line.empty()) out += line + "\n";
    }
    out += FormatTrafficTotals(log.totals(), log.pollRate()) + "\n";
    return out;
}

std::string TrafficToCsv(const TrafficLog& log, TrafficFilter filter) {
    std::string out = pick("номер,время,направление,адрес,функция,CRC,порядок CRC,ответ мс,итог,код,байты\n",
                           "number,time,direction,address,function,CRC,CRC order,answer ms,outcome,code,bytes\n");
    // The answer-only columns (reply time, outcome, code) are filled only when answer is true, so
    // request rows leave them empty.
    auto row = [&](const TrafficExchange& e, const char* dir, const TrafficFrame* f, std::int64_t timeMs,
                   bool answer) {
        std::string r = std::to_string(e.number) + "," + FormatTrafficTime(timeMs) + "," + dir + ",";
        if (f && f->address >= 0) r += std::to_string(f->address);
        r += ",";
        if (f && f->function >= 0) r += std::to_string(f->function);
        r += ",";
        // Both good byte orders are written the same way here; the next column tells them apart.
        if (f) r += f->crc == TrafficCrc::Bad ? pick("неверна", "bad") : f->crc == TrafficCrc::TooShort ? pick("нет", "none") : pick("верна", "good");
        r += ",";
        if (f) r += orderText(f->crc);
        r += ",";
        if (answer && e.replyMs >= 0) r += std::to_string(e.replyMs);
        r += ",";
        if (answer) r += CsvField(outcomeWithNote(e));
        r += ",";
        // The code column is filled for every answer row except Good ones, so an error row can
        // show a code of 0.
        if (answer && e.outcome != TrafficOutcome::Good) r += std::to_string(e.code);
        r += ",";
        if (f) r += CsvField(spacedHex(*f));
        out += r + "\n";
    };
    for (const TrafficExchange& e : log.exchanges()) {
        if (!TrafficPasses(e.outcome, filter)) continue;
        if (e.request) row(e, pick("запрос", "request"), &*e.request, e.request->timeMs, false);
        if (e.outcome != TrafficOutcome::Pending)
            row(e, e.reply ? pick("ответ", "answer") : pick("ошибка", "error"), e.reply ? &*e.reply : nullptr, e.endMs,
                true);
    }
    return out;
}

} // namespace agentlink
