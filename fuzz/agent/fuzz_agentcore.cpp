// The agent fed arbitrary input: chunk sequences for request reassembly, device bytes for
// reply framing, and whole conversations (any message, any sender, any device answer, any
// timing) through the agent core on the in-process bus and the virtual clock.

#include "agent/core/AgentCore.h"
#include "agent/core/Frames.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace agent;

namespace {

// A cursor over the fuzz bytes. Past the end, u8 yields 0 and bytes yields less, so callers read
// without checking and every loop ends once n reaches 0.
struct Input {
    const std::uint8_t* p;
    std::size_t n;
    bool empty() const { return n == 0; }
    std::uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::uint32_t u32() { return std::uint32_t(u8()) << 24 | std::uint32_t(u8()) << 16 | std::uint32_t(u8()) << 8 | u8(); }
    // k is clamped to what is left, so a length larger than the rest of the input just takes the
    // rest.
    std::vector<std::uint8_t> bytes(std::size_t k) {
        k = std::min(k, n);
        std::vector<std::uint8_t> v(p, p + k);
        p += k;
        n -= k;
        return v;
    }
};

// Aborting makes libFuzzer keep the input as a crash. The do-while(0) wrapper lets the macro stand
// as one statement, even before an else.
#define CHECK(c) \
    do {         \
        if (!(c)) std::abort(); \
    } while (0)

// Each pair of words is fed as one chunk. A completed request must hold between kMinRequestBytes
// and kMaxFrameBytes bytes, and the bytes still pending must never exceed kMaxFrameBytes, whatever
// the chunks say.
void assemble(Input in) {
    RequestAssembler a;
    while (!in.empty()) {
        const std::uint32_t w = in.u32(), l = in.u32();
        if (a.add(w, l) == RequestAssembler::Result::Complete) {
            auto r = a.take();
            CHECK(r.size() >= RequestAssembler::kMinRequestBytes && r.size() <= kMaxFrameBytes);
        }
        CHECK(a.pendingBytes() <= kMaxFrameBytes);
    }
}

void frame(Input in) {
    // The request the framer works for takes 0 to 15 bytes, its length taken from one input byte.
    auto request = in.bytes(in.u8() % 16);
    ReplyFramer f(request);
    while (!in.empty()) {
        const std::uint8_t op = in.u8();
        // 0xFF stands for the device falling silent. Any other byte is the length of the next
        // chunk fed, so up to 254 bytes.
        if (op == 0xFF) f.silence();
        else f.feed(in.bytes(op));
        CHECK(f.bytes().size() <= kMaxFrameBytes);
        if (f.state() == ReplyFramer::State::Complete) {
            // When the framer knows the reply's length, a complete reply must have exactly that
            // many bytes.
            if (auto e = f.expectedLength()) CHECK(f.bytes().size() == *e);
            // What the client reads back from the chunks is the reply itself.
            auto chunks = replyChunks(f.bytes(), 9);
            std::vector<std::uint8_t> back;
            // Each chunk's l carries four reply bytes, highest first. A chunk whose w has equal
            // byte2 and byte3 and a nonzero byte0 keeps only byte0 of them: byte0 = 2 drops the
            // last 2 pushed.
            for (auto [w, l] : chunks) {
                for (int s = 24; s >= 0; s -= 8) back.push_back(std::uint8_t(l >> s));
                if (byte2(w) == byte3(w) && byte0(w)) back.resize(back.size() - (4 - byte0(w)));
            }
            CHECK(back == f.bytes());
            // Only the first complete reply is checked; the rest of the input goes unused.
            break;
        }
    }
}

// A device that answers with whatever the input says, whenever it says.
struct ScriptedLinks : LinkFactory {
    struct Link : SerialLink {
        ScriptedLinks& owner;
        explicit Link(ScriptedLinks& o) : owner(o) {}
        // The agent destroys the links it has closed; the script must not answer through one.
        ~Link() override {
            if (owner.target == this) owner.target = nullptr;
        }
        void discardInput() override {}
        // One input byte decides the device's answer. 0xEE reports a failure and stores nothing.
        // Any other value stores how * 5 bytes (0 to 1270) as the answer, held until converse
        // delivers it to this link.
        void write(std::span<const std::uint8_t>) override {
            const std::uint8_t how = owner.in->u8();
            if (how == 0xEE) {
                if (onFailure) onFailure("gone");
                return;
            }
            owner.answer = owner.in->bytes(how * 5);
            owner.target = this;
        }
    };
    OpenResult open(const PortBinding&, const LineSettings&) override {
        // The byte 0xAA makes the open fail with a message; any other byte opens a new Link.
        if (in->u8() == 0xAA) return {nullptr, "refused"};
        return {std::make_unique<Link>(*this), {}};
    }
    Input* in = nullptr;
    std::vector<std::uint8_t> answer;
    Link* target = nullptr;
};

void converse(Input in) {
    platform::InProcBus bus;
    platform::VirtualClock clock;
    ScriptedLinks links;
    links.in = &in;
    // Two ports with different numbers and timeouts, so both timeouts can fire under the virtual
    // clock.
    std::vector<PortBinding> ports(2);
    ports[0].number = 1, ports[0].path = "/dev/a", ports[0].timeoutMs = 50;
    ports[1].number = 203, ports[1].path = "/dev/b", ports[1].timeoutMs = 20;
    {
        AgentCore core(bus, clock, links, ports, AgentCore::Options{});
        const platform::MessageId ids[] = {bus.registerMessage(kMsgInit), bus.registerMessage(kMsgSendString),
                                           bus.registerMessage(kMsgRegistration), bus.registerMessage(kMsgError), 0xC777};
        std::vector<std::unique_ptr<platform::BusWindow>> clients;
        for (int i = 0; i < 3; ++i) clients.push_back(bus.createWindow([](const platform::Message&) {}));
        while (!in.empty()) {
            // The low bits pick a client (op % 3), the high nibble the action: 0x35 is client 2,
            // action 3. Actions 4 to 15 all send one of the five ids with arbitrary words.
            const std::uint8_t op = in.u8();
            const auto& from = clients[op % 3];
            switch (op >> 4) {
            case 0: bus.broadcast(from->handle(), ids[2], from->handle(), 0); break;
            case 1: bus.broadcast(from->handle(), ids[2], in.u32(), in.u32()); break;
            case 2: clock.advance(in.u8()); break;
            case 3:
                if (links.target && links.target->onData && !links.answer.empty()) {
                    // The answer is moved out and cleared before onData runs, so the same answer
                    // is not delivered twice. onData may also cause a write that stores a new one.
                    auto a = std::move(links.answer);
                    links.answer.clear();
                    links.target->onData(a);
                }
                break;
            default: {
                const platform::MessageId id = ids[in.u8() % 5];
                const std::uint32_t w = in.u32(), l = in.u32();
                bus.send(from->handle(), core.handle(), id, w, l);
            }
            }
            // The queue is bounded per client, and three clients send.
            CHECK(core.queuedRequests() <= 3 * AgentCore::kMaxQueuedPerClient);
        }
        // A last advance lets the ports' 50 and 20 ms timeouts fire before the bound is checked
        // once more.
        clock.advance(1000);
        CHECK(core.queuedRequests() <= 3 * AgentCore::kMaxQueuedPerClient);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte only picks the target, by data[0] % 3. The rest is the target's input.
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    switch (data[0] % 3) {
    case 0: assemble(in); break;
    case 1: frame(in); break;
    default: converse(in); break;
    }
    return 0;
}
