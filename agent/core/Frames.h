#pragma once
// Request reassembly, reply framing and reply chunking: the byte-level rules of the agent,
// free of any toolkit so they can be tested and fuzzed alone.

#include "wire/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace agent {

// The protocol's names, codes and packing (wire/Protocol.h) are the agent's own vocabulary.
using namespace wire;

// Reassembles one client's request from WM_VYSKSENDSTRING chunks. Each chunk carries the
// chunk count (bits 16–23), its number from 1 (bits 8–15) and the valid bytes of the last
// chunk (bits 0–7, 0 when full); lParam holds four bytes, the first in bits 24–31.
// Holds at most 255 chunks (1020 bytes).
class RequestAssembler {
public:
    enum class Result {
        Incomplete,  // chunk taken, more to come
        Complete,    // take() has the request
        Invalid,     // the request is broken: report error 4; later chunks of it are ignored
        Ignored,     // a leftover chunk of a request already reported broken
    };

    Result add(std::uint32_t wParam, std::uint32_t lParam);
    // The completed request; empties the assembler.
    std::vector<std::uint8_t> take();
    // Why the last Invalid or Ignored came about.
    const std::string& problem() const { return problem_; }
    std::size_t pendingBytes() const { return bytes_.size(); }

    // A Modbus RTU frame has at least an address, a function code and two CRC bytes.
    static constexpr std::size_t kMinRequestBytes = 4;

private:
    Result fail(std::string why, bool lastOfIt);

    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> done_;
    std::uint8_t count_ = 0;
    std::uint8_t next_ = 0;  // number of the chunk expected next; 0: none in progress
    std::uint8_t lastBytes_ = 0;
    bool skipping_ = false;
    std::string problem_;
};

// Decides where a device's reply ends, by its length (wire::replyLength): USB adapters
// deliver in bursts with gaps of several ms inside one frame, and a slave may pause after
// its first byte, so silence cannot be trusted until the length is known and reached. Only
// a reply whose length no rule gives (0x2B, unknown functions) ends at a silence on the
// line, and not before the 5 bytes of the shortest reply. Bytes before a start whose
// address and function answer the request are skipped.
class ReplyFramer {
public:
    enum class State {
        Waiting,   // nothing yet
        Partial,   // some bytes; the end is not reached
        Complete,  // bytes() is the whole reply
        Overflow,  // more than the limit arrived: the reply is unusable
    };

    explicit ReplyFramer(std::span<const std::uint8_t> request, std::size_t limit = kMaxFrameBytes);

    State feed(std::span<const std::uint8_t> data);
    State state() const { return state_; }
    // The reply's length when the request and the bytes so far tell it.
    std::optional<std::size_t> expectedLength() const;
    // The bytes received (at most the limit; a complete reply exactly its length).
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // A register reply (function 0x04, not an exception) whose length is known and within
    // the limit: its chunks can go to the client while the rest is still on the wire.
    bool streamable() const;
    // A silence on the line ends a reply that no rule gives the length of, once the least
    // a reply can be has come: it is complete with what came. Returns the new state.
    State silence();
    // Whether a silence now would end the reply.
    bool endsAtSilence() const;
    // Bytes skipped because they did not start a reply to this request.
    std::size_t skipped() const { return skipped_; }

private:
    bool answersRequest(std::size_t at) const;

    std::uint8_t requestAddress_ = 0;
    std::uint8_t requestFunction_ = 0;
    std::size_t skipped_ = 0;
    std::vector<std::uint8_t> request_;
    std::size_t limit_;
    std::vector<std::uint8_t> bytes_;
    State state_ = State::Waiting;
};

// The reply as WM_VYSKSENDSTRING chunks (wParam, lParam) for the client: bits 24–31 the
// chunk's number from 1, bits 16–23 the chunk count (so the two are equal on the last chunk
// and only there), bits 8–15 the client's device number, bits 0–7 the valid bytes of the
// last chunk (0 when full) on every chunk; lParam four bytes, the first in bits 24–31, the
// unused bytes of the last chunk 0. Empty for an empty reply or one above 1020 bytes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> replyChunks(std::span<const std::uint8_t> reply,
                                                                 std::uint8_t deviceNumber);

// Chunk k (from 1) of a reply of `total` bytes, of which `bytes` holds at least the ones
// that chunk covers; same layout as replyChunks. For sending chunks while a reply arrives.
std::pair<std::uint32_t, std::uint32_t> replyChunk(std::span<const std::uint8_t> bytes, std::size_t total,
                                                   std::size_t k, std::uint8_t deviceNumber);

// Time on the wire of `bytes` characters, 10 bits each (start, 8 data, stop), in ms.
double wireTimeMs(std::size_t bytes, std::uint32_t baud, int bitsPerChar = 10);
// The end-of-frame silence: 3.5 character times, at least 2 ms, whole ms rounded up.
// 9600 baud, 10 bits a character: 3.5 characters = 3.65 ms → 4 ms.
int silenceMs(std::uint32_t baud, int bitsPerChar = 10);

// "24 11 A1 B2" for -v logs; at most `maxBytes` bytes, then "...".
std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t maxBytes = 1100);

} // namespace agent
