/*
 * Turns the client's WM_VYSKSENDSTRING chunks back into a request, finds where a device's reply
 * ends, and cuts that reply into chunks again for the client. A RequestAssembler is fed chunk by
 * chunk through add() and, once it returns Complete, emptied with take(). A ReplyFramer, built
 * from a request, is fed arriving bytes until feed() or silence() reports Complete or Overflow.
 * replyChunk and replyChunks pack a reply, whole or still arriving, and wireTimeMs and silenceMs
 * turn character counts and baud rates into milliseconds.
 */
#include "agent/core/Frames.h"

#include "wire/ReplyLength.h"
#include "wire/HexText.h"

#include <cmath>
#include <cstdio>

namespace agent {

// ---- RequestAssembler -------------------------------------------------------------------

RequestAssembler::Result RequestAssembler::fail(std::string why, bool lastOfIt) {
    problem_ = std::move(why);
    // Dropping the partial bytes and next_ means only a chunk 1 can be accepted next.
    bytes_.clear();
    next_ = 0;
    // The chunks still to come of the broken request are ignored, not reported again.
    skipping_ = !lastOfIt;
    return Result::Invalid;
}

RequestAssembler::Result RequestAssembler::add(std::uint32_t wParam, std::uint32_t lParam) {
    const std::uint8_t count = byte2(wParam);
    const std::uint8_t k = byte1(wParam);
    const std::uint8_t lastBytes = byte0(wParam);

    // While skipping, every chunk but a chunk 1 is swallowed; the refused request's last chunk, or
    // one whose numbers fit no request, ends the skipping so the chunk after it is judged on its
    // own. A chunk 1 falls through and starts afresh.
    if (k != 1 && skipping_) {
        if (k == count || k == 0 || k > count) skipping_ = false;
        problem_ = "chunk " + std::to_string(k) + " of a request already refused";
        return Result::Ignored;
    }
    skipping_ = false;
    if (count == 0 || k == 0 || k > count)
        return fail("chunk " + std::to_string(k) + " of " + std::to_string(count) + " is impossible",
                    true);
    if (lastBytes > 4)
        return fail("last chunk holds " + std::to_string(lastBytes) + " bytes (at most 4)", k == count);

    // A chunk 1 is taken even while a request is in progress; count and lastBytes are fixed here,
    // and every later chunk must repeat them.
    if (k == 1) {
        bytes_.clear();  // a new request replaces one that never completed
        count_ = count;
        lastBytes_ = lastBytes;
    } else if (next_ == 0) {
        return fail("chunk " + std::to_string(k) + " of " + std::to_string(count) +
                        " without its beginning",
                    k == count);
    } else if (k != next_ || count != count_ || lastBytes != lastBytes_) {
        return fail("chunk " + std::to_string(k) + " of " + std::to_string(count) + " where chunk " +
                        std::to_string(next_) + " of " + std::to_string(count_) + " was due",
                    k == count);
    }

    bytes_.push_back(byte3(lParam));
    bytes_.push_back(byte2(lParam));
    bytes_.push_back(byte1(lParam));
    bytes_.push_back(byte0(lParam));

    if (k < count) {
        // k < count ≤ 255, so k + 1 still fits in a byte.
        next_ = std::uint8_t(k + 1);
        return Result::Incomplete;
    }
    // 0 means the last chunk is full; otherwise its first lastBytes bytes count.
    if (lastBytes != 0) bytes_.resize(bytes_.size() - (4 - lastBytes));
    next_ = 0;
    // A single chunk with lastBytes 1 to 3 gives 1 to 3 bytes and is refused here; with lastBytes
    // 0 it gives exactly 4 and passes.
    if (bytes_.size() < kMinRequestBytes)
        return fail("request of " + std::to_string(bytes_.size()) + " bytes is shorter than a frame",
                    true);
    done_ = std::move(bytes_);
    // A moved-from vector is valid but unspecified; clear() makes it surely empty for the next
    // request.
    bytes_.clear();
    return Result::Complete;
}

// done_ is left empty, so a second take() without a new Complete returns an empty vector.
std::vector<std::uint8_t> RequestAssembler::take() { return std::exchange(done_, {}); }

// ---- ReplyFramer ------------------------------------------------------------------------

ReplyFramer::ReplyFramer(std::span<const std::uint8_t> request, std::size_t limit)
    : request_(request.begin(), request.end()), limit_(limit) {
    // A request shorter than one byte leaves the address 0, which answersRequest treats as
    // broadcast and so skips the address check.
    if (request.size() >= 1) requestAddress_ = request[0];
    if (request.size() >= 2) requestFunction_ = request[1];
    bytes_.reserve(64);
}

std::optional<std::size_t> ReplyFramer::expectedLength() const {
    const wire::ReplyLength n = wire::replyLength(request_, bytes_);
    if (n.kind == wire::ReplyLength::Kind::Known) return n.bytes;
    return std::nullopt;
}

bool ReplyFramer::endsAtSilence() const {
    if (state_ != State::Partial) return false;
    const wire::ReplyLength n = wire::replyLength(request_, bytes_);
    // A Known length is never ended by silence; it must be reached through feed().
    return n.kind == wire::ReplyLength::Kind::Unframed && bytes_.size() >= n.bytes;
}

// `at` is the count of bytes held, 1 or 2 as feed calls it: the address is checked once one byte
// is in, the function once two are, and the function may carry the 0x80 bit of an exception reply.
// With a broadcast request the function is still checked.
bool ReplyFramer::answersRequest(std::size_t at) const {
    // Broadcast requests (address 0) get no reply; anything that comes is taken as it is.
    if (at >= 1 && requestAddress_ != 0 && bytes_[0] != requestAddress_) return false;
    if (at >= 2 && bytes_[1] != requestFunction_ && bytes_[1] != (requestFunction_ | 0x80)) return false;
    return true;
}

ReplyFramer::State ReplyFramer::feed(std::span<const std::uint8_t> data) {
    // Once finished, further bytes are not taken and the state stands.
    if (state_ == State::Complete || state_ == State::Overflow) return state_;
    for (std::uint8_t b : data) {
        // Checked before each push, so bytes_ never grows beyond limit_, and a reply of exactly
        // limit_ bytes still completes.
        if (bytes_.size() >= limit_) {
            state_ = State::Overflow;
            return state_;
        }
        bytes_.push_back(b);
        // A start that does not answer this request (leftovers of an earlier reply, another
        // slave): skip bytes until the address and function fit.
        while (bytes_.size() <= 2 && !bytes_.empty() && !answersRequest(bytes_.size())) {
            bytes_.erase(bytes_.begin());
            ++skipped_;
        }
        // Any rest of `data` after the end is dropped by the return.
        if (auto n = expectedLength(); n && bytes_.size() >= *n) {
            state_ = State::Complete;  // bytes after the end belong to no reply
            return state_;
        }
    }
    state_ = bytes_.empty() ? State::Waiting : State::Partial;
    return state_;
}

bool ReplyFramer::streamable() const {
    const auto n = expectedLength();
    // 0x04 leaves out 0x84, the exception form, and the function byte must already be in.
    return n && *n <= limit_ && bytes_.size() >= 2 && bytes_[1] == 0x04;
}

ReplyFramer::State ReplyFramer::silence() {
    // A silence before that point leaves the state as it was, Waiting or Partial.
    if (endsAtSilence()) state_ = State::Complete;
    return state_;
}

// ---- Chunks and timing ------------------------------------------------------------------

std::pair<std::uint32_t, std::uint32_t> replyChunk(std::span<const std::uint8_t> bytes, std::size_t total,
                                                   std::size_t k, std::uint8_t deviceNumber) {
    // Example: total 10 gives count 3 and lastBytes 2; chunk 3 reads indices 8 to 11, and 10 and
    // 11 stay 0.
    const std::size_t count = (total + 3) / 4;
    const std::uint8_t lastBytes = std::uint8_t(total % 4);
    std::uint8_t b[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = (k - 1) * 4 + i;
        // Indices past bytes.size() stay 0 too, so a chunk can be built from a reply still
        // arriving without reading beyond what is held.
        if (at < total && at < bytes.size()) b[i] = bytes[at];
    }
    return {pack(std::uint8_t(k), std::uint8_t(count), deviceNumber, lastBytes), pack(b[0], b[1], b[2], b[3])};
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> replyChunks(std::span<const std::uint8_t> reply,
                                                                 std::uint8_t deviceNumber) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    if (reply.empty() || reply.size() > kMaxFrameBytes) return out;
    const std::size_t count = (reply.size() + 3) / 4;
    out.reserve(count);
    for (std::size_t k = 1; k <= count; ++k) out.push_back(replyChunk(reply, reply.size(), k, deviceNumber));
    return out;
}

double wireTimeMs(std::size_t bytes, std::uint32_t baud, int bitsPerChar) {
    // A zero baud rate gives 0 instead of dividing by zero.
    if (baud == 0) return 0.0;
    return double(bytes) * bitsPerChar * 1000.0 / double(baud);
}

int silenceMs(std::uint32_t baud, int bitsPerChar) {
    const double ms = wireTimeMs(1, baud, bitsPerChar) * 3.5;
    // 19200 baud, 10 bits: 0.52 ms × 3.5 = 1.82 ms, so the 2 ms floor applies; baud 0 gives 0 and
    // thus 2.
    return ms <= 2.0 ? 2 : int(std::ceil(ms));
}

std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
    return wire::BytesToHex(bytes, " ", maxBytes);
}

} // namespace agent
