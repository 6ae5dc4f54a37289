/*
 * Checks the agent core's framing against the client's side of the protocol, which is written out
 * here as helpers. clientChunks splits a hex text into (wParam, lParam) chunks the way the client
 * does, and RequestAssembler must rebuild the request bytes from them. ReplyFramer is built from a
 * request and fed device bytes; its state shows whether the reply ended by the length the request
 * implies, by silence, or by overflow. replyChunks cuts a reply into chunks, and clientReads
 * decodes them as the client would. A fresh assembler or framer is made for each case, so no state
 * carries over, and the line timing helpers are checked last.
 */
#include "agent/core/Frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace agent;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte; a lone trailing digit is dropped, so "0102030" yields only 01 02
// 03.
Bytes hex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The client's chunking of a hex text, written out from the protocol: Count chunks of 8
// digits, the text filled with '0', LastBytes = 4 − Fill/2 rounded half to even.
std::vector<std::pair<std::uint32_t, std::uint32_t>> clientChunks(const std::string& text, std::uint8_t dev) {
    const std::size_t L = text.size();
    std::size_t count = L / 8, fill = 0;
    int lastBytes = 0;
    // A length that is a multiple of 8 needs no filling and keeps LastBytes 0, which the assembler
    // reads as a full four-byte last chunk.
    if (L % 8) {
        count = L / 8 + 1;
        fill = 8 * count - L;
        // Indexed by Fill, which is 1..7 here: Fill 1 gives 4 − 0.5 = 3.5 → 4, Fill 3 gives 2.5 →
        // 2, Fill 5 gives 1.5 → 2, Fill 7 gives 0.5 → 0. Example: "0102030405" has L 10, Count 2,
        // Fill 6 and LastBytes 1.
        const int table[8] = {0, 4, 3, 2, 2, 2, 1, 0};  // 4 − fill/2, half to even
        lastBytes = table[fill];
    }
    std::string filled = text + std::string(fill, '0');
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    // Chunk numbers run from 1 to Count, and each lParam is eight filled digits read as one
    // number, so the first digit pair lands in bits 24–31. Count is cast to a byte, which holds at
    // most 255 chunks.
    for (std::size_t k = 1; k <= count; ++k)
        out.emplace_back(pack(dev, std::uint8_t(count), std::uint8_t(k), std::uint8_t(lastBytes)),
                         std::uint32_t(std::stoul(filled.substr(8 * (k - 1), 8), nullptr, 16)));
    return out;
}

// One request text and the bytes the assembler must hand back; expect differs from text where the
// filling adds digits or LastBytes drops some.
struct AssembleCase {
    const char* what;
    std::string text;
    std::string expect;  // bytes of the request as hex
};

TEST(RequestAssembler, ReassemblesTheClientsChunks) {
    const AssembleCase cases[] = {
        {"identification probe, one full chunk", "24110000", "24110000"},
        {"spectrum read, two full chunks", "240400FF01010000", "240400FF01010000"},
        {"five bytes: Count 2, LastBytes 1", "0102030405", "0102030405"},
        {"seven digits: Fill 1 gives LastBytes 4, the half digit becomes 0", "0102030", "01020300"},
        {"Fill 3 gives LastBytes 2", "24110000ABCDE", "24110000ABCD"},
        {"Fill 7 gives LastBytes 0: the whole filled chunk counts", "24110000A", "24110000A0000000"},
        {"nine bytes: LastBytes 1", "240400000059AABBCC", "240400000059AABBCC"},
    };
    // Every chunk but the last must report Incomplete and the last Complete. The Fill 7 case shows
    // that LastBytes 0 keeps all four bytes of the last chunk, padding zeros included.
    for (const auto& c : cases) {
        RequestAssembler a;
        auto chunks = clientChunks(c.text, 7);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            auto r = a.add(chunks[i].first, chunks[i].second);
            ASSERT_EQ(r, i + 1 == chunks.size() ? RequestAssembler::Result::Complete
                                                : RequestAssembler::Result::Incomplete)
                << c.what << " at chunk " << i + 1 << ": " << a.problem();
        }
        EXPECT_EQ(a.take(), hex(c.expect)) << c.what;
    }
}

// 255 chunks are the most one byte of Count can hold, so 255 × 4 = 1020 bytes is the longest
// request; digits 'A' make every byte 0xAA.
TEST(RequestAssembler, TakesTheLongestRequestThatFitsTheChunkCount) {
    RequestAssembler a;
    auto chunks = clientChunks(std::string(255 * 8, 'A'), 1);
    ASSERT_EQ(chunks.size(), 255u);
    RequestAssembler::Result r{};
    for (auto [w, l] : chunks) r = a.add(w, l);
    ASSERT_EQ(r, RequestAssembler::Result::Complete);
    EXPECT_EQ(a.take(), Bytes(1020, 0xAA));
}

struct BadCase {
    const char* what;
    // results[i] is the result expected for wParams[i].
    std::vector<std::uint32_t> wParams;  // lParam 0x24110000 each
    std::vector<RequestAssembler::Result> results;
};

TEST(RequestAssembler, BrokenRequestsAreRefusedOnceAndTheirLeftoversIgnored) {
    using R = RequestAssembler::Result;
    const BadCase cases[] = {
        {"chunk count 0", {pack(1, 0, 1, 0)}, {R::Invalid}},
        {"chunk number 0", {pack(1, 2, 0, 0)}, {R::Invalid}},
        {"chunk number above the count", {pack(1, 2, 3, 0)}, {R::Invalid}},
        {"more than 4 bytes in the last chunk", {pack(1, 1, 1, 5)}, {R::Invalid}},
        {"shorter than a frame (2 bytes)", {pack(1, 1, 1, 2)}, {R::Invalid}},
        {"a stray middle chunk, then its tail",
         {pack(1, 3, 2, 0), pack(1, 3, 3, 0)}, {R::Invalid, R::Ignored}},
        {"a chunk skipped: the rest is ignored, the next request goes through",
         {pack(1, 4, 1, 0), pack(1, 4, 3, 0), pack(1, 4, 4, 0), pack(1, 1, 1, 0)},
         {R::Incomplete, R::Invalid, R::Ignored, R::Complete}},
        {"the chunk count changes in the middle",
         {pack(1, 3, 1, 0), pack(1, 2, 2, 0)}, {R::Incomplete, R::Invalid}},
        {"LastBytes changes in the middle",
         {pack(1, 2, 1, 1), pack(1, 2, 2, 2)}, {R::Incomplete, R::Invalid}},
        {"a new request abandons one that never completed",
         {pack(1, 3, 1, 0), pack(1, 3, 2, 0), pack(1, 1, 1, 0)}, {R::Incomplete, R::Incomplete, R::Complete}},
    };
    for (const auto& c : cases) {
        RequestAssembler a;
        // A refused request answers Invalid once, and its later chunks are Ignored until a chunk 1
        // starts another. A chunk 1 of Count 1 completes at once, even over an unfinished request.
        for (std::size_t i = 0; i < c.wParams.size(); ++i)
            EXPECT_EQ(a.add(c.wParams[i], 0x24110000), c.results[i]) << c.what << ", message " << i + 1;
        if (c.results.back() == R::Complete) {
            EXPECT_EQ(a.take(), hex("24110000")) << c.what;
        }
        // However the messages went, the assembler must not hold more than one maximal request of
        // 1020 bytes.
        EXPECT_LE(a.pendingBytes(), 1020u);
    }
}

// The reply is head followed by 0x5A filler up to replyLength. Fed all but its last byte and then
// that byte, the framer must reach before and then after, and keep the first kept bytes.
struct FrameCase {
    const char* what;
    std::string request;
    std::size_t replyLength;    // bytes the device sends
    Bytes head;                 // first bytes of the reply; the rest is filler
    ReplyFramer::State before;  // after all but the last byte
    ReplyFramer::State after;   // after the last byte
    std::size_t kept;           // bytes() size at the end
};

TEST(ReplyFramer, EndsRepliesByTheLengthTheRequestImplies) {
    using S = ReplyFramer::State;
    // Lengths are worked from the request. 0x0059 = 89 registers give 178 = 0xB2 data bytes and 3
    // + 178 + 2 = 183 in all. A function byte with bit 7 set (0x84, 0x83) marks a five-byte
    // exception. 0x18 has a 16-bit count in bytes 2–3, so 0x0006 gives 6 + 6 = 12. 0x17 asks for
    // 0x3C = 60 registers, which is 120 = 0x78 bytes and 125 in all.
    const FrameCase cases[] = {
        // 257 registers: 3 + 514 + 2 = 519 bytes; the byte count 514 wraps to 0x02.
        {"spectrum read, 519 bytes", "240400FF01019E5B", 519, {0x24, 0x04, 0x02}, S::Partial, S::Complete, 519},
        {"parameter read, 183 bytes", "2404000000597FE5", 183, {0x24, 0x04, 0xB2}, S::Partial, S::Complete, 183},
        {"report slave id, 5 + N", "241100000000", 10, {0x24, 0x11, 0x05, 0x00, 0xFF}, S::Partial, S::Complete, 10},
        {"exception reply, 5 bytes", "240400FF01019E5B", 5, {0x24, 0x84, 0x02}, S::Partial, S::Complete, 5},
        {"bytes after the end are dropped", "2404000000017FE5", 9, {0x24, 0x04, 0x02}, S::Complete, S::Complete, 7},
        // The standard functions of foreign slaves: by byte count or fixed length, so a
        // pause inside a reply (a USB adapter's burst) does not cut it short.
        {"0x01 read coils, 5 + N", "240100000010AAAA", 7, {0x24, 0x01, 0x02}, S::Partial, S::Complete, 7},
        {"0x02 read inputs, 5 + N", "240200000018AAAA", 8, {0x24, 0x02, 0x03}, S::Partial, S::Complete, 8},
        {"0x03 read 125 registers, 5 + 250", "24030000007DAAAA", 255, {0x24, 0x03, 0xFA}, S::Partial, S::Complete, 255},
        {"0x05 write coil, 8", "24050001FF00AAAA", 8, {0x24, 0x05}, S::Partial, S::Complete, 8},
        {"0x06 write register, 8", "240600011234AAAA", 8, {0x24, 0x06}, S::Partial, S::Complete, 8},
        {"0x0F write coils, 8", "240F0000000A02FF03AAAA", 8, {0x24, 0x0F}, S::Partial, S::Complete, 8},
        {"0x10 write registers, 8", "2410000000010200FFAAAA", 8, {0x24, 0x10}, S::Partial, S::Complete, 8},
        {"0x03 exception, 5", "24030000007DAAAA", 5, {0x24, 0x83, 0x02}, S::Partial, S::Complete, 5},
        {"0x07 read exception status, 5", "2407AAAA", 5, {0x24, 0x07}, S::Partial, S::Complete, 5},
        {"0x08 diagnostics, 8", "240800010000AAAA", 8, {0x24, 0x08}, S::Partial, S::Complete, 8},
        {"0x08 echo of a longer query", "24080000A537C3D2AAAA", 10, {0x24, 0x08}, S::Partial, S::Complete, 10},
        {"0x0B comm event counter, 8", "240BAAAA", 8, {0x24, 0x0B}, S::Partial, S::Complete, 8},
        {"0x0C comm event log, 5 + N", "240CAAAA", 13, {0x24, 0x0C, 0x08}, S::Partial, S::Complete, 13},
        {"0x14 read file record, 5 + N", "24140706000100000002AAAA", 12, {0x24, 0x14, 0x07}, S::Partial, S::Complete, 12},
        {"0x15 write file record, 5 + N", "2415090600010000000112AAAA", 14, {0x24, 0x15, 0x09}, S::Partial, S::Complete, 14},
        {"0x16 mask write register, 10", "2416000400F20025AAAA", 10, {0x24, 0x16}, S::Partial, S::Complete, 10},
        {"0x17 read/write registers, 5 + N", "24170000003C00100001020001AAAA", 125, {0x24, 0x17, 0x78}, S::Partial, S::Complete, 125},
        {"0x18 read FIFO queue, 6 + N", "241804DEAAAA", 12, {0x24, 0x18, 0x00, 0x06}, S::Partial, S::Complete, 12},
        // Bytes that do not answer the request are skipped: nothing starts.
        {"reply of another function than asked", "2404000000017FE5", 7, {0x24, 0x03, 0x02}, S::Waiting, S::Waiting, 0},
        {"reply of another slave", "2404000000017FE5", 7, {0x25, 0x04, 0x02}, S::Waiting, S::Waiting, 0},
    };
    for (const auto& c : cases) {
        ReplyFramer f(hex(c.request));
        Bytes reply = c.head;
        reply.resize(c.replyLength, 0x5A);
        // first and last split the reply so that only its final byte can reach the end. Where the
        // device sends more than the frame, as in the one-register read of 9 bytes, before is
        // already Complete and bytes eight and nine are not kept.
        EXPECT_EQ(f.feed(std::span(reply).first(reply.size() - 1)), c.before) << c.what;
        EXPECT_EQ(f.feed(std::span(reply).last(1)), c.after) << c.what;
        EXPECT_EQ(f.bytes().size(), c.kept) << c.what;
        // The kept bytes must be an unchanged prefix of what was sent, with no skipped byte inside
        // them.
        EXPECT_TRUE(std::equal(f.bytes().begin(), f.bytes().end(), reply.begin())) << c.what;
    }
}

TEST(ReplyFramer, StaleBytesBeforeTheReplyAreSkipped) {
    // The tail of an earlier reply, then another slave's start, then ours.
    ReplyFramer f(hex("240300000001AAAA"));
    // Trace: 5A 5A 03 are skipped and 24 may start the reply. Next, 25 is no function 03, so 24
    // and then 25 are skipped too, five bytes in all. 24 03 02 00 01 AB CD is then the seven-byte
    // answer for one register.
    EXPECT_EQ(f.feed(hex("5A5A0324")), ReplyFramer::State::Partial);
    EXPECT_EQ(f.feed(hex("25240302")), ReplyFramer::State::Partial);
    EXPECT_EQ(f.feed(hex("0001ABCD")), ReplyFramer::State::Complete);
    EXPECT_EQ(f.bytes(), hex("2403020001ABCD"));
    EXPECT_EQ(f.skipped(), 5u);
}

TEST(ReplyFramer, SilenceEndsOnlyRepliesOfUnknownLength) {
    ReplyFramer unknown(hex("242B0E0100AAAA"));  // encapsulated interface: no length rule
    EXPECT_EQ(unknown.silence(), ReplyFramer::State::Waiting) << "nothing came: no reply";
    unknown.feed(hex("242B0E01ABCD"));
    // Six bytes have arrived, at least the five-byte minimum, so silence completes the reply.
    EXPECT_EQ(unknown.silence(), ReplyFramer::State::Complete);

    ReplyFramer known(hex("240400FF01019E5B"));
    known.feed(hex("24040200"));
    // The spectrum read's length is known (519 bytes), so silence after four bytes leaves it
    // Partial.
    EXPECT_EQ(known.silence(), ReplyFramer::State::Partial) << "a USB pause inside a spectrum reply";
}

TEST(ReplyFramer, SilenceBeforeTheLengthIsKnownEndsNothing) {
    // An adapter that hands over the address byte and pauses (a burst boundary), or a slave
    // that pauses after it: the reply is not over, whatever its function.
    const struct {
        const char* request;
        const char* received;
    } cases[] = {
        {"240400FF01019E5B", "24"},   // spectrum read: one byte
        {"24030000007DAAAA", "24"},   // holding registers: one byte
        {"24030000007DAAAA", "2403"}, // two: the byte count is still to come
        {"240100000010AAAA", "2401"},
        {"241100000000", "2411"},
        {"24170000003C00100001020001AAAA", "2417"},
        {"241804DEAAAA", "241800"},
        {"2407AAAA", "24"},
        {"242B0E0100AAAA", "24"},       // no length rule, but no reply is shorter than 5 bytes
        {"242B0E0100AAAA", "242B0E01"},
        {"242B0E0100AAAA", "24AB01"},   // nor is an exception reply
    };
    // Every received prefix here is shorter than five bytes, so neither silence() nor
    // endsAtSilence() may end it.
    for (const auto& c : cases) {
        ReplyFramer f(hex(c.request));
        ASSERT_EQ(f.feed(hex(c.received)), ReplyFramer::State::Partial) << c.request << " / " << c.received;
        EXPECT_EQ(f.silence(), ReplyFramer::State::Partial) << c.request << " / " << c.received;
        EXPECT_FALSE(f.endsAtSilence()) << c.request << " / " << c.received;
    }
    // Five bytes of the unknown-length reply is the first point at which silence may end it.
    ReplyFramer unknown(hex("242B0E0100AAAA"));
    unknown.feed(hex("242B0E01AB"));
    EXPECT_TRUE(unknown.endsAtSilence());
    EXPECT_EQ(unknown.silence(), ReplyFramer::State::Complete);
}

TEST(ReplyFramer, AReplyBeyondTheLimitOverflowsAndKeepsNoMore) {
    // 600 registers: 1205 bytes, more than 255 chunks can carry.
    ReplyFramer f(hex("2404000002587FE5"));
    // Every byte is 0x24 except the function byte 0x04, so the input starts as our reply. The
    // framer must stop storing at kMaxFrameBytes and stay Overflow on more input rather than grow.
    Bytes garbage(5000, 0x24);
    garbage[1] = 0x04;
    EXPECT_EQ(f.feed(garbage), ReplyFramer::State::Overflow);
    EXPECT_EQ(f.bytes().size(), kMaxFrameBytes);
    EXPECT_EQ(f.feed(garbage), ReplyFramer::State::Overflow);
    EXPECT_EQ(f.bytes().size(), kMaxFrameBytes);
}

// The client's reading of reply chunks, written out from the protocol: 8 digits a message,
// the byte in bits 24–31 first; complete when bits 16–23 equal bits 24–31; then
// (4 − N) × 2 digits dropped when N (bits 0–7) is not 0.
std::string clientReads(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& chunks, int* completions) {
    std::string received, reply;
    *completions = 0;
    for (auto [w, l] : chunks) {
        char buf[16];
        // Each half is padded to four uppercase digits, so every message adds exactly eight.
        std::snprintf(buf, sizeof buf, "%4.4X%4.4X", unsigned(l >> 16), unsigned(l & 0xFFFF));
        received += buf;
        if (byte2(w) == byte3(w)) {
            reply = received;
            received.clear();
            const int n = byte0(w);
            // Example: the 519-byte spectrum reply ends in a chunk with N 3, so 2 digits are
            // dropped, those of the zero byte that fills its lParam.
            if (n != 0) reply.resize(reply.size() - std::size_t(4 - n) * 2);
            ++*completions;
        }
    }
    return reply;
}

TEST(ReplyChunks, TheClientReadsBackEveryLength) {
    // The lengths leave every remainder mod 4 and reach 1020, the 255-chunk maximum. The byte
    // values i × 7 + 1 make a misplaced byte show.
    for (std::size_t n : {1u, 3u, 4u, 5u, 8u, 183u, 519u, 1020u}) {
        Bytes reply(n);
        for (std::size_t i = 0; i < n; ++i) reply[i] = std::uint8_t(i * 7 + 1);
        auto chunks = replyChunks(reply, 3);
        ASSERT_EQ(chunks.size(), (n + 3) / 4) << n;
        int completions = 0;
        std::string got = clientReads(chunks, &completions);
        std::string want;
        for (auto b : reply) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", b);
            want += buf;
        }
        EXPECT_EQ(completions, 1) << n << ": only the last chunk may have equal count and number";
        EXPECT_EQ(got, want) << n;
        for (auto [w, l] : chunks) EXPECT_EQ(byte1(w), 3) << "device number in bits 8-15";
    }
}

TEST(ReplyChunks, SpectrumReplyIs130ChunksWithThreeBytesInTheLast) {
    // 519 bytes need 130 chunks: 129 × 4 = 516 plus three. So N is 3, and the last lParam ends in
    // one zero byte.
    Bytes reply(519, 0x11);
    auto chunks = replyChunks(reply, 1);
    ASSERT_EQ(chunks.size(), 130u);
    EXPECT_EQ(chunks.front().first, 0x01820103u);  // chunk 1 of 130 (0x82), device 1, 3 bytes last
    EXPECT_EQ(chunks.back().first, 0x82820103u);
    EXPECT_EQ(chunks.back().second, 0x11111100u);
    EXPECT_TRUE(replyChunks(Bytes(1021, 0), 1).empty()) << "256 chunks do not fit one byte";
    EXPECT_TRUE(replyChunks(Bytes(), 1).empty());
}

TEST(LineTiming, SilenceIsThreeAndAHalfCharactersButAtLeastTwoMs) {
    struct {
        std::uint32_t baud;
        int bits;
        int ms;
    } cases[] = {
        {9600, 10, 4},    // 3.5 × 10 / 9600 = 3.65 ms
        {1200, 10, 30},   // 29.2 ms
        {2400, 11, 17},   // parity: 3.5 × 11 / 2400 = 16.04 ms
        {19200, 10, 2},   // 1.82 ms → the 2 ms floor
        {115200, 10, 2},
    };
    // The expected values are the time of three and a half characters rounded up to whole
    // milliseconds, with 2 as the least.
    for (const auto& c : cases) EXPECT_EQ(silenceMs(c.baud, c.bits), c.ms) << c.baud;
    // 8 + 519 bytes at 115200 baud, 10 bits a character: 45.7 ms on the wire.
    EXPECT_NEAR(wireTimeMs(8 + 519, 115200), 45.75, 0.01);
}

}  // namespace
