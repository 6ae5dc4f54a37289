// Checks the logs of a soak or crash run against each other.
//
//   soak_check soak  AGENT_LOG SPECTR_LOG LOG.vy2 RSS_LOG END_EPOCH WARMUP_S|off
//   soak_check crash SPECTR_LOG LOG.vy2
//
// AGENT_LOG: `vyagent -v` stderr, each line prefixed with its arrival time (epoch seconds).
// SPECTR_LOG: spectr's stderr with SPECTR_DIAG on. RSS_LOG: "epoch kB" lines.
// Prints the figures and one line per failed check; exit code 0 when all hold.

#include "logfiles/LogReader.h"
#include "tests/support/ModbusReference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every failed check adds one here; soak and crash return 1 when it is nonzero, so a check only
// calls fail and the run goes on to the later checks and the figures.
int failures = 0;

void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
}

// Low byte first on the wire; the tests' own reference CRC, not the tool's tables.
bool crcOk(const std::vector<std::uint8_t>& f) {
    // Anything shorter than 4 bytes is refused before size() - 2 is taken. For the CRC bytes, a
    // CRC of 0x1234 must end the frame as 0x34 then 0x12.
    if (f.size() < 4) return false;
    const std::uint16_t crc = testsupport::Crc16Modbus(std::span(f).first(f.size() - 2));
    return f[f.size() - 2] == (crc & 0xFF) && f[f.size() - 1] == (crc >> 8);
}

// A register reply the tool must take: function 04, the length of one of its two reads, CRC good.
bool goodRegisterReply(const std::vector<std::uint8_t>& f) {
    // The size test guards f[1]. An exception reply carries another function byte and neither
    // length, so the soak check counts it as screened rather than good.
    return f.size() >= 2 && f[1] == 0x04 && (f.size() == 519 || f.size() == 183) && crcOk(f);
}

// Splits on whitespace and reads each token as base 16 through strtoul, keeping the low byte, so
// "1a 04" gives {0x1a, 0x04}.
std::vector<std::uint8_t> parseHex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
    return out;
}

// A file that cannot be opened gives no lines, and the later checks see it as empty.
std::vector<std::string> readLines(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Last "key=N" on the last line of SPECTR_LOG that has it.
long long lastValue(const std::vector<std::string>& lines, const std::string& key) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // Walks from the end so the newest diagnostics line wins. The leading space keeps "errors"
        // from matching inside a longer key, and the offset key.size() + 2 skips that space and
        // the '='. When no line has the key, the result is 0, which the checks compare like a real
        // count.
        const auto p = it->find(" " + key + "=");
        if (it->rfind("spectr-diag:", 0) == 0 && p != std::string::npos)
            return std::atoll(it->c_str() + p + key.size() + 2);
    }
    return 0;
}

enum class Ev { Request, Reply, NoAnswer, Other };
struct AgentEvent {
    double t;
    Ev kind;
    std::vector<std::uint8_t> bytes;
};

// Each line starts with its arrival time, read by atof up to the first space. Only "vyagent: port
// " lines count, and their kind follows the first ')': " > " is a request, " < " a reply whose hex
// starts 3 characters on, "no answer within" is a missing answer, and "reply stopped" or "failed"
// is some other error. Any other line is dropped, and file order is kept.
std::vector<AgentEvent> agentEvents(const std::vector<std::string>& lines) {
    std::vector<AgentEvent> out;
    for (const auto& l : lines) {
        const auto sp = l.find(' ');
        if (sp == std::string::npos) continue;
        const double t = std::atof(l.c_str());
        const std::string rest = l.substr(sp + 1);
        if (rest.rfind("vyagent: port ", 0) != 0) continue;
        const auto close = rest.find(')');
        if (close == std::string::npos) continue;
        const std::string tail = rest.substr(close + 1);
        if (tail.rfind(" > ", 0) == 0) out.push_back({t, Ev::Request, {}});
        else if (tail.rfind(" < ", 0) == 0) out.push_back({t, Ev::Reply, parseHex(tail.substr(3))});
        else if (tail.find("no answer within") != std::string::npos) out.push_back({t, Ev::NoAnswer, {}});
        else if (tail.find("reply stopped") != std::string::npos || tail.find("failed") != std::string::npos)
            out.push_back({t, Ev::Other, {}});
    }
    return out;
}

// argv is already past the mode, so argv[0] is AGENT_LOG and argv[5] is WARMUP_S.
int soak(char** argv) {
    const auto agentLines = readLines(argv[0]);
    const auto spectrLines = readLines(argv[1]);
    const std::filesystem::path logPath = argv[2];
    const auto rssLines = readLines(argv[3]);
    const double end = std::atof(argv[4]);
    // "off": no memory check (sanitizer builds, whose quarantine grows by design).
    const bool memoryCheck = std::string(argv[5]) != "off";
    // A warm-up that is neither "off" nor a number reads as 0, so the memory check then uses every
    // sample from start on.
    const double warmup = memoryCheck ? std::atof(argv[5]) : 0;

    auto events = agentEvents(agentLines);
    // Only what happened while spectr lived counts.
    events.erase(std::remove_if(events.begin(), events.end(), [&](const AgentEvent& e) { return e.t > end; }),
                 events.end());
    if (events.empty()) {
        fail("the agent logged no exchange");
        return 1;
    }
    // The first kept event marks the start, for the minutes printed and for the end of the
    // warm-up.
    const double start = events.front().t;

    // Stall: after every outcome a request within two polling intervals (2 × 1000 ms).
    double maxGap = 0;
    long long requests = 0, noAnswer = 0, good = 0, screened = 0, other = 0;
    bool identified = false;
    std::vector<std::vector<std::uint8_t>> goodReplies;
    // Each event that is not a request is one outcome, and the first reply only sets identified.
    // The gap runs to the next request: an outcome at 100.4 s with a request at 101.1 s gives 0.7
    // s. With no later request, each outcome more than 2 s before the end fails on its own.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind == Ev::Request) { ++requests; continue; }
        if (e.kind == Ev::NoAnswer) ++noAnswer;
        else if (e.kind == Ev::Other) ++other;
        else if (!identified) identified = true; // the first reply identifies: not counted
        else if (goodRegisterReply(e.bytes)) { ++good; goodReplies.push_back(e.bytes); }
        else ++screened;
        std::size_t j = i + 1;
        while (j < events.size() && events[j].kind != Ev::Request) ++j;
        if (j < events.size()) maxGap = std::max(maxGap, events[j].t - e.t);
        else if (end - e.t > 2.0) fail("no request after the last outcome");
    }
    if (maxGap > 2.0) fail("polling stalled: " + std::to_string(maxGap) + " s from an outcome to the next request");

    // This is the agent's final outcome, which the count checks below allow spectr to have missed.
    const AgentEvent* last = nullptr;
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->kind != Ev::Request) { last = &*it; break; }
    const long long replies = lastValue(spectrLines, "replies");
    const long long errors = lastValue(spectrLines, "errors");
    const long long records = lastValue(spectrLines, "records");
    // The agent's very last outcome may have been on the bus when spectr was stopped.
    const bool lastGood = last && last->kind == Ev::Reply && goodRegisterReply(last->bytes);
    const bool lastNoAnswer = last && last->kind == Ev::NoAnswer;
    // The counts may differ by one only when that final outcome is of the same kind. For example,
    // errors 5 against 6 missing answers passes only if the last outcome was a missing answer.
    if (!(errors == noAnswer || (lastNoAnswer && errors + 1 == noAnswer)))
        fail("ErrorCount " + std::to_string(errors) + " but the agent reported error 2 " + std::to_string(noAnswer) + " times");
    if (!(replies == good || (lastGood && replies + 1 == good)))
        fail("ReplyCount " + std::to_string(replies) + " but the agent delivered " + std::to_string(good) +
             " good register replies (wrong CRC or exception: " + std::to_string(screened) + ")");

    const spectr::LoadResult load = spectr::LoadLogFile(logPath);
    if (load.Status != spectr::LoadStatus::Ok) fail("log file does not load: " + load.Message);
    const auto& recs = load.Records;
    // Three figures must match: the records in the file, the last reported "records" value and the
    // last "replies" value.
    if (static_cast<long long>(recs.size()) != replies || records != replies)
        fail("records in file " + std::to_string(recs.size()) + ", reported " + std::to_string(records) +
             ", replies handled " + std::to_string(replies));
    // Records are paired in order with the good replies, up to the shorter list. The expected kind
    // comes from the reply's length (519 is spectrum, anything else params), and the first
    // mismatch fails once and stops the loop.
    for (std::size_t i = 0; i < recs.size() && i < goodReplies.size(); ++i) {
        const spectr::TMeasureRecord r = recs.record(i);
        const auto data = r.ValidData();
        const auto& want = goodReplies[i];
        const std::uint8_t kind = want.size() == 519 ? spectr::kKindSpectrum : spectr::kKindParams;
        if (r.Kind != kind || !std::equal(data.begin(), data.end(), want.begin(), want.end())) {
            fail("record " + std::to_string(i) + " is not the good reply of the same place");
            break;
        }
    }

    // Memory: after warm-up no sample above the first by more than 5 %.
    long long base = 0, peak = 0, lastKb = 0, firstKb = 0;
    // Lines that do not parse as time and kB are skipped. firstKb and lastKb take every sample,
    // while base is the first sample at or after start + warm-up and peak is the largest from then
    // on.
    for (const auto& l : rssLines) {
        double t = 0;
        long long kb = 0;
        if (std::sscanf(l.c_str(), "%lf %lld", &t, &kb) != 2) continue;
        if (!firstKb) firstKb = kb;
        lastKb = kb;
        if (t < start + warmup) continue;
        if (!base) base = kb;
        peak = std::max(peak, kb);
    }
    // With the memory check off, the samples are still gathered and printed.
    if (!memoryCheck) {
    } else if (!base) fail("no memory sample after the warm-up");
    else if (peak * 100 > base * 105)
        fail("resident memory grew from " + std::to_string(base) + " kB to " + std::to_string(peak) + " kB");

    std::printf("minutes %.1f\nrequests %lld\nno answer (error 2) %lld\nother agent errors %lld\n"
                "good replies %lld\nscreened replies (wrong CRC, exception, stray) %lld\n"
                "ReplyCount %lld\nErrorCount %lld\nrecords %zu\nlongest outcome-to-request %.3f s\n"
                "RSS kB: start %lld, after warm-up %lld, peak after warm-up %lld, end %lld\n",
                (end - start) / 60.0, requests, noAnswer, other, good, screened, replies, errors, recs.size(),
                maxGap, firstKb, base, peak, lastKb);
    return failures ? 1 : 0;
}

// argv[0] is SPECTR_LOG and argv[1] the log file. An empty file is accepted only when no record
// was reported written, and a torn tail must carry a message.
int crash(char** argv) {
    const auto spectrLines = readLines(argv[0]);
    const long long reported = lastValue(spectrLines, "records");
    const spectr::LoadResult load = spectr::LoadLogFile(argv[1]);
    const auto& recs = load.Records;
    if (load.Status != spectr::LoadStatus::Ok && load.Status != spectr::LoadStatus::PartialTail &&
        !(load.Status == spectr::LoadStatus::Empty && reported == 0))
        fail("log file does not load: " + load.Message);
    if (load.Status == spectr::LoadStatus::PartialTail && load.Message.empty())
        fail("a torn tail was not reported");
    // The file may hold more records than the last diagnostics line reported, because writes can
    // follow that line, but never fewer.
    if (static_cast<long long>(recs.size()) < reported)
        fail(std::to_string(reported) + " records reported written, " + std::to_string(recs.size()) + " in the file");
    // Every record must have the length its kind requires and a good CRC; the first damaged record
    // fails once and stops the loop.
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const spectr::TMeasureRecord r = recs.record(i);
        const auto d = r.ValidData();
        const std::vector<std::uint8_t> frame(d.begin(), d.end());
        const bool kindFits = (r.Kind == spectr::kKindSpectrum && frame.size() == 519) ||
                              (r.Kind == spectr::kKindParams && frame.size() == 183);
        if (!kindFits || !crcOk(frame)) {
            fail("record " + std::to_string(i) + " is damaged");
            break;
        }
    }
    std::printf("reported %lld, in file %zu, torn tail %llu bytes\n", reported, recs.size(),
                static_cast<unsigned long long>(load.IgnoredBytes));
    return failures ? 1 : 0;
}

} // namespace

// argc includes the program name and the mode, so soak needs 8 and crash 4. Anything else prints
// usage and returns 2, apart from the 1 of a failed check.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "soak" && argc == 8) return soak(argv + 2);
    if (mode == "crash" && argc == 4) return crash(argv + 2);
    std::fprintf(stderr, "usage: soak_check soak AGENT_LOG SPECTR_LOG LOG.vy2 RSS_LOG END_EPOCH WARMUP_S\n"
                         "       soak_check crash SPECTR_LOG LOG.vy2\n");
    return 2;
}
