// Cutting request frames out of a byte stream that arrives split, merged or with noise.

#include "simulator/RtuFramer.h"
#include "ModbusTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace simtest;

namespace {

const Bytes kSpectrum = readInputRegisters(36, 0x00FF, 257, false); // 8 bytes, CRC low first
const Bytes kProbeHigh = reportSlaveId(36, true);                   // 4 bytes, CRC high first
const Bytes kHolding = WithCrc({36, 0x03, 0x00, 0x00, 0x00, 0x01}, false); // length unknown here

// Joins frames into one buffer, modelling several requests arriving in one read.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Taken by value; XOR with 0x55 changes the last CRC byte, so the frame fails its check but keeps
// its length.
Bytes broken(Bytes frame)
{
    frame.back() ^= 0x55;
    return frame;
}

} // namespace

TEST(RtuFramer, CutsRequestsOutOfAnyChunking)
{
    // frames are the requests handed out, in order; pendingAfter and discarded are the framer's
    // counters after the last chunk.
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
        std::vector<Bytes> frames;
        std::size_t pendingAfter;
        std::size_t discarded;
    };
    // The spectrum request plus the probe's first two bytes; the probe completes only when the
    // next chunk brings its last two.
    Bytes spectrumThenHalfProbe = cat({kSpectrum, Bytes(kProbeHigh.begin(), kProbeHigh.begin() + 2)});
    // Noise of 3 bytes is discarded; the broken frame's 8 bytes are discarded before the probe is
    // found; kHolding, function 0x03, is held whole (8 pending) until silence.
    const Case cases[] = {
        {"whole", {kSpectrum}, {kSpectrum}, 0, 0},
        {"merged", {cat({kSpectrum, kProbeHigh, kSpectrum})}, {kSpectrum, kProbeHigh, kSpectrum}, 0, 0},
        {"split across a boundary",
         {spectrumThenHalfProbe, Bytes(kProbeHigh.begin() + 2, kProbeHigh.end())},
         {kSpectrum, kProbeHigh},
         0,
         0},
        {"noise before", {cat({{0xAA, 0x04, 0x11}, kSpectrum})}, {kSpectrum}, 0, 3},
        {"broken frame then a good one", {cat({broken(kSpectrum), kProbeHigh})}, {kProbeHigh}, 0, 8},
        {"unknown function waits for silence", {kHolding}, {}, 8, 0},
        {"half a request waits", {Bytes(kSpectrum.begin(), kSpectrum.begin() + 5)}, {}, 5, 0},
    };
    for (const Case& c : cases) {
        // A fresh framer per case keeps counters from carrying over.
        sim::RtuFramer framer;
        std::vector<Bytes> got;
        for (const Bytes& chunk : c.chunks)
            for (Bytes& f : framer.feed(chunk))
                got.push_back(std::move(f));
        EXPECT_EQ(got, c.frames) << c.what;
        EXPECT_EQ(framer.pending(), c.pendingAfter) << c.what;
        EXPECT_EQ(framer.discarded(), c.discarded) << c.what;
    }
}

TEST(RtuFramer, ByteByByteGivesEachRequestWhenItsLastByteArrives)
{
    sim::RtuFramer framer;
    const Bytes stream = cat({kProbeHigh, kSpectrum});
    std::vector<std::size_t> completedAt;
    for (std::size_t i = 0; i < stream.size(); ++i)
        if (!framer.feed(Bytes{stream[i]}).empty())
            completedAt.push_back(i + 1);
    // The probe completes at byte 4 and the spectrum request at byte 4 + 8 = 12, neither earlier.
    EXPECT_EQ(completedAt, (std::vector<std::size_t>{4, 12}));
}

TEST(RtuFramer, SilenceHandsOverWhatIsHeld)
{
    sim::RtuFramer framer;
    EXPECT_TRUE(framer.feed(kHolding).empty());
    // flush hands over the held bytes without knowing their length and empties the buffer; a
    // second flush returns no frame.
    EXPECT_EQ(framer.flush(), kHolding);
    EXPECT_EQ(framer.pending(), 0u);
    EXPECT_FALSE(framer.flush());
}

TEST(RtuFramer, EndlessNoiseStaysBoundedAndARequestAfterItIsFound)
{
    sim::RtuFramer framer;
    const Bytes noise(5000, 0x5A);
    EXPECT_TRUE(framer.feed(noise).empty());
    EXPECT_LE(framer.pending(), sim::RtuFramer::kMaxFrame);
    // At least 5000 − kMaxFrame bytes of noise must have been dropped.
    EXPECT_GE(framer.discarded(), 5000u - sim::RtuFramer::kMaxFrame);
    // A request that starts in the last bytes of a full buffer still comes through.
    const Bytes tail(sim::RtuFramer::kMaxFrame - framer.pending() - 3, 0x5A);
    framer.feed(tail);
    const auto frames = framer.feed(kSpectrum);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], kSpectrum);
}
