/*
 * A scripted test agent for the window-message protocol. It registers the four protocol messages
 * and a private kick message, gives each client window a device number, and keeps per client a
 * port, a baud rate and a request being assembled. Messages reach onMessage through the agent's
 * window, and replies leave through sendTo to the client's window. A request arrives as 4-byte
 * chunks that are joined in order and passed to the Exchange callback. The reply is split back
 * into chunks, either at once or, when options_.reentrant is false, from a queued job that a
 * posted kick message runs later.
 */
#include "TestAgent.h"

#include "wire/Protocol.h"

#include <utility>

namespace testagent {

using platform::Message;
using platform::WindowHandle;

namespace {

// shift 24 gives bits 24-31 and shift 0 gives bits 0-7, matching the protocol's field positions.
std::uint8_t byteAt(std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); }

// Four bytes, the first in bits 24-31; missing bytes are 0.
std::uint32_t packChunk(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | (at + i < bytes.size() ? bytes[at + i] : 0u);
    return v;
}

// A reply of more than 255 chunks does not fit the chunk-count byte.
constexpr std::size_t kMaxReply = 255 * 4;

} // namespace

// nextDevice_ starts at options_.firstDevice, so the first client to register gets that number.
// The message ids are registered before the window is created, so onMessage always has them to
// compare against.
TestAgent::TestAgent(platform::MessageBus& bus, Options options, Exchange exchange,
                     PostToSelf postToSelf)
    : bus_(bus), options_(std::move(options)), exchange_(std::move(exchange)),
      postToSelf_(std::move(postToSelf)), nextDevice_(options_.firstDevice) {
    ids_.init = bus_.registerMessage(wire::kMsgInit);
    ids_.sendString = bus_.registerMessage(wire::kMsgSendString);
    ids_.registration = bus_.registerMessage(wire::kMsgRegistration);
    ids_.error = bus_.registerMessage(wire::kMsgError);
    // A private message posted to this agent's own window; each one runs one deferred answer.
    kick_ = bus_.registerMessage("SPECTR_TESTAGENT_DEFERRED");
    window_ = bus_.createWindow([this](const Message& m) { onMessage(m); });
}

TestAgent::~TestAgent() = default;

void TestAgent::onMessage(const Message& m) {
    if (m.id == ids_.registration) onRegistration(m.wParam);
    else if (m.id == ids_.init) onInit(m);
    else if (m.id == ids_.sendString) onChunk(m);
    else if (m.id == kick_) runDeferred();
}

// wParam carries the client's window; a zero handle is ignored. Re-registration is found by a
// linear search over clients_.
void TestAgent::onRegistration(WindowHandle client) {
    if (client == 0) return;
    // A client that registers again keeps its number.
    std::uint8_t device = 0;
    bool known = false;
    for (const auto& [number, c] : clients_) {
        if (c.window == client) {
            device = number;
            known = true;
            break;
        }
    }
    if (!known) {
        device = nextDevice_++;
        // A new entry takes the default port and baud rate from Options until the client sends
        // sub-code 1.
        Client& c = clients_[device];
        c = Client{};
        c.window = client;
        c.port = options_.port;
        c.baud = options_.baud;
    }
    // Sub-code 0: device number in bits 24-31, our window in lParam.
    sendTo(device, ids_.init, std::uint32_t{device} << 24, handle());
}

// The device number is in bits 24-31 and the sub-code in bits 16-23. A number with no registered
// client is dropped without a reply.
void TestAgent::onInit(const Message& m) {
    const std::uint8_t device = byteAt(m.wParam, 24);
    auto it = clients_.find(device);
    if (it == clients_.end()) return;
    Client& c = it->second;
    const std::uint32_t head = (std::uint32_t{device} << 24);
    switch (byteAt(m.wParam, 16)) {
    case 1:  // port in bits 8-15, baud rate in all of lParam
        c.port = byteAt(m.wParam, 8);
        c.baud = m.lParam;
        break;
    case 2:  // report the port settings
        // Only the low 16 bits of the baud rate are reported, with options_.baudReportHighBits
        // shifted in from bit 16. For example, 115200 (0x1C200) reports 0xC200 in the low half.
        sendTo(device, ids_.init, head | (2u << 16) | (std::uint32_t{c.port} << 8),
               (c.baud & 0xFFFFu) | (std::uint32_t{options_.baudReportHighBits} << 16));
        break;
    case 3:  // the port list, one message per port; bits 0-7 = 0 marks the first
        for (std::size_t i = 0; i < options_.ports.size(); ++i) {
            // The first port gets 0 and later ones get their index, capped at 255. With 300 ports
            // that gives 0, 1, …, 254, then 255 for all the rest.
            std::uint32_t more = i == 0 ? 0u : (i < 255 ? static_cast<std::uint32_t>(i) : 255u);
            sendTo(device, ids_.init, head | (3u << 16) | more, options_.ports[i]);
        }
        break;
    default:
        break;
    }
}

// Bits 16-23 hold the chunk count, bits 8-15 this chunk's number from 1, and bits 0-7 how many
// bytes of the last chunk are used, where 0 means all four.
void TestAgent::onChunk(const Message& m) {
    const std::uint8_t device = byteAt(m.wParam, 24);
    auto it = clients_.find(device);
    if (it == clients_.end()) return;
    Client& c = it->second;
    const int count = byteAt(m.wParam, 16);
    const int number = byteAt(m.wParam, 8);
    const int lastBytes = byteAt(m.wParam, 0);

    // Chunk 1 always starts a fresh request, even after a refusal, so a client recovers by
    // resending from the start.
    if (number == 1) {
        c.request.clear();
        c.nextChunk = 1;
    }
    if (c.nextChunk == 0) return;  // rest of a request already refused
    // For example, chunk 3 right after chunk 1, a zero count, a number past the count, or more
    // than 4 used bytes each fail. The request is refused once, and its remaining chunks are
    // ignored until a new chunk 1.
    if (number != c.nextChunk || count == 0 || number > count || lastBytes > 4) {
        c.request.clear();
        c.nextChunk = 0;
        sendError(device, kErrBadRequest);
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) c.request.push_back(byteAt(m.lParam, shift));
    ++c.nextChunk;
    if (number < count) return;

    // Last chunk: drop the fill of a partly used one.
    if (lastBytes != 0) c.request.resize(c.request.size() - (4 - lastBytes));
    std::vector<std::uint8_t> request = std::move(c.request);
    c.request.clear();
    c.nextChunk = 1;
    // In reentrant mode the answer is sent from inside this handler. Otherwise it waits in
    // deferred_ until the kick message comes back.
    if (options_.reentrant) {
        answer(device, std::move(request));  // while the client is still inside its send
    } else {
        deferred_.push_back([this, device, request = std::move(request)]() mutable {
            answer(device, std::move(request));
        });
        postToSelf_(handle(), kick_);
    }
}

// The client is looked up by number again, since a deferred job runs later. An empty reply counts
// as no answer, and one over 1020 bytes counts as a port failure.
void TestAgent::answer(std::uint8_t device, std::vector<std::uint8_t> request) {
    auto it = clients_.find(device);
    if (it == clients_.end()) return;
    Outcome out = exchange_(it->second.port, it->second.baud, request);
    if (out.error == 0 && out.reply.empty()) out.error = kErrNoAnswer;
    if (out.error == 0 && out.reply.size() > kMaxReply) out.error = kErrPortFailed;
    if (out.error != 0) {
        sendError(device, out.error);
        return;
    }
    // Chunk number goes in bits 24-31, count in bits 16-23 and the used bytes of the last chunk in
    // bits 0-7. For example, 9 bytes give 3 chunks with 1 used byte, while 8 bytes give 2 chunks
    // and 0, meaning the last chunk is full.
    const std::size_t n = (out.reply.size() + 3) / 4;
    const std::uint32_t lastBytes = static_cast<std::uint32_t>(out.reply.size() % 4);
    for (std::size_t k = 1; k <= n; ++k) {
        std::uint32_t w = (static_cast<std::uint32_t>(k) << 24) | (static_cast<std::uint32_t>(n) << 16) | lastBytes;
        sendTo(device, ids_.sendString, w, packChunk(out.reply, (k - 1) * 4));
    }
}

// The device number goes in bits 24-31, the error type in bits 0-7, and lParam is 0.
void TestAgent::sendError(std::uint8_t device, std::uint8_t type) {
    sendTo(device, ids_.error, (std::uint32_t{device} << 24) | type, 0);
}

// A device number with no client entry sends nothing.
void TestAgent::sendTo(std::uint8_t device, platform::MessageId id, std::uint32_t w, std::uint32_t l) {
    auto it = clients_.find(device);
    if (it == clients_.end()) return;
    bus_.send(handle(), it->second.window, id, w, l);
}

// One job runs per kick, oldest first, and each queued job has had its own kick posted. The job is
// moved out before it runs, so it may queue further jobs safely.
void TestAgent::runDeferred() {
    if (deferred_.empty()) return;
    auto job = std::move(deferred_.front());
    deferred_.pop_front();
    job();
}

} // namespace testagent
