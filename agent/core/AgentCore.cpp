#include "agent/core/AgentCore.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace agent {

using platform::Message;
using platform::WindowHandle;

namespace {
std::string portName(const PortBinding& p) {
    return "port " + std::to_string(p.number) + " (" + p.path + ")";
}
} // namespace

// ---- One port: a queue of requests and the exchange in progress ------------------------

class AgentCore::PortRunner {
public:
    PortRunner(AgentCore& core, const PortBinding& port) : core_(core), port_(port) {
        response_ = core.timers_.createTimer();
        response_->setOnTimer([this] { onResponseTimeout(); });
        silence_ = core.timers_.createTimer();
        silence_->setOnTimer([this] { onSilence(); });
        pace_ = core.timers_.createTimer();
        pace_->setInterval(kStreamBatchMs);
        pace_->setOnTimer([this] { onPace(); });
        hold_ = core.timers_.createTimer();
        hold_->setOnTimer([this] { endHold(); });
        holdLimit_ = core.timers_.createTimer();
        holdLimit_->setOnTimer([this] { endHold(); });
    }
    ~PortRunner() {
        if (link_) link_->onData = nullptr, link_->onFailure = nullptr;
    }

    void enqueue(Job job) {
        graveyard_.clear();
        queue_.push_back(std::move(job));
        startNext();
    }
    // The next job in turn: the oldest of the first peer (bus connection) after the one
    // served last, round robin by peer, so a slow neighbour holds a client up by at most
    // one exchange, however many requests it queues and however many window names it owns.
    Job takeNext() {
        auto pick = queue_.end();
        // Distance after the last served peer, cyclic; the first job of the nearest peer
        // wins (the queue keeps arrival order).
        auto distance = [this](std::uint64_t p) { return std::uint64_t(p - lastPeer_ - 1); };
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (pick == queue_.end() || distance(it->peer) < distance(pick->peer)) pick = it;
        Job job = std::move(*pick);
        queue_.erase(pick);
        lastPeer_ = job.peer;
        return job;
    }
    std::size_t waiting() const { return queue_.size() + (current_ ? 1 : 0); }
    // Drops the waiting requests of a client the agent has forgotten; an exchange already
    // under way ends normally.
    void dropWaiting(std::uint8_t device, WindowHandle window) {
        std::erase_if(queue_, [&](const Job& j) { return j.device == device && j.window == window; });
    }
    // Sends the chunks held back for `window` now: whatever else the agent sends there
    // must not overtake them.
    void flushTo(WindowHandle window) {
        if (!outbox_.empty() && outboxTo_ == window) flush();
    }

private:
    void startNext() {
        if (inStart_) return;
        inStart_ = true;
        while (!current_ && !queue_.empty() && !hold_->enabled()) {
            current_ = takeNext();
            begin();
        }
        inStart_ = false;
    }

    void begin() {
        const Job& job = *current_;
        if (job.line.baud < kMinBaud || job.line.baud > kMaxBaud) {
            core_.log(portName(port_) + ": baud rate " + std::to_string(job.line.baud) + " refused");
            finish(ErrorType::PortOpen, {{"cause", "baud"}, {"baud", std::to_string(job.line.baud)}});
            return;
        }
        // A gateway's line is set on the gateway: a new rate changes only the timing here.
        if (link_ && !(linkLine_ == job.line) && !link_->isNetwork()) closeLink();
        if (link_) linkLine_ = job.line;
        if (!link_) {
            OpenResult r = core_.links_.open(port_, job.line);
            if (!r.link) {
                core_.log(portName(port_) + ": cannot open: " + r.error);
                agentlink::PortFields why = r.why;
                if (!why.count("cause")) why["cause"] = "other";
                why.emplace("detail", r.error);
                finish(ErrorType::PortOpen, std::move(why));
                return;
            }
            link_ = std::move(r.link);
            linkLine_ = job.line;
            link_->onData = [this](std::span<const std::uint8_t> d) { onData(d); };
            link_->onFailure = [this](const std::string& why) { onFailure(why); };
        }
        framer_.emplace(job.request);
        streamed_ = 0;
        heard_ = false;
        core_.verbose(portName(port_) + " > " + hexBytes(job.request));
        link_->discardInput();
        // The time-out runs from the moment the request has left: its own wire time counts.
        const int requestMs = int(std::ceil(wireTimeMs(job.request.size(), job.line.baud, bits())));
        response_->setInterval(timeoutMs() + requestMs);
        response_->setEnabled(true);
        if (link_ && current_) link_->write(job.request);
    }

    int bits() const {
        return 1 + 8 + (linkLine_.parity == Parity::None ? 0 : 1) + (linkLine_.stopBits == 2 ? 2 : 1);
    }
    // The current request's response time-out: the client's own (a scan's short one) or the port's.
    int timeoutMs() const { return current_ && current_->timeoutMs > 0 ? current_->timeoutMs : port_.timeoutMs; }
    // The hold after a time-out. A client with a time-out of its own is scanning a bus: its
    // next request goes to another address or rate, so a late reply to this one cannot be taken
    // for that one's (the framing takes only a reply whose address and function answer the
    // request) and only the gap between frames is kept; a scan then costs its time-outs.
    int guardMs(const Job& job) const { return job.timeoutMs > 0 ? 0 : port_.guardMs; }

    void onData(std::span<const std::uint8_t> data) {
        if (current_ && framer_) heard_ = true;
        if (!current_ || !framer_) {
            // A late reply, a slave that repeats itself, noise: the line must fall quiet before
            // the next request, or these bytes would answer it.
            core_.verbose(portName(port_) + ": " + std::to_string(data.size()) +
                          " bytes outside any exchange discarded; the next request waits " +
                          std::to_string(port_.guardMs) + " ms of quiet");
            if (hold_->enabled())
                restartHold(port_.guardMs);
            else
                beginHold(port_.guardMs);
            return;
        }
        const ReplyFramer::State state = framer_->feed(data);
        // Bytes that answer another request (stale, or another slave's) are skipped by the
        // framer; only the start of our reply stops the response time-out.
        if (state == ReplyFramer::State::Waiting) {
            core_.verbose(portName(port_) + ": " + std::to_string(data.size()) +
                          " bytes that do not answer the request skipped");
            return;
        }
        response_->setEnabled(false);
        switch (state) {
        case ReplyFramer::State::Complete:
            deliver();
            return;
        case ReplyFramer::State::Partial:
            // A register reply's length is known from its second byte: its chunks leave
            // while the rest is still on the wire, so the bus adds almost nothing to the
            // exchange (519 bytes at 115200 baud take 45.7 ms; 130 messages several ms).
            if (framer_->streamable()) stream(framer_->bytes().size() / 4);
            break;
        case ReplyFramer::State::Overflow:
            core_.log(portName(port_) + ": reply longer than " + std::to_string(kMaxFrameBytes) +
                      " bytes, cut off");
            core_.verbose(portName(port_) + " < " + hexBytes(framer_->bytes(), 64));
            finish(ErrorType::PortFailed);
            return;
        default:
            break;
        }
        // Silence is only a hint (USB adapters deliver in bursts, a slave may pause after its
        // first byte) until the reply's length is known and reached, so only a gap as long as
        // the response time-out ends it. A reply no rule gives the length of, once it is as
        // long as the shortest reply: 3.5 characters.
        const int gap = framer_->endsAtSilence() ? silenceMs(linkLine_.baud, bits()) : timeoutMs();
        silence_->setEnabled(false);
        silence_->setInterval(gap);
        silence_->setEnabled(true);
    }

    void onSilence() {
        silence_->setEnabled(false);
        graveyard_.clear();
        if (!current_ || !framer_) return;
        if (framer_->silence() == ReplyFramer::State::Complete) {
            deliver();
            return;
        }
        core_.verbose(portName(port_) + ": reply stopped after " + std::to_string(framer_->bytes().size()) +
                      " of " + std::to_string(framer_->expectedLength().value_or(0)) + " bytes: " +
                      hexBytes(framer_->bytes(), 64));
        endBroken();
    }

    // A reply that cannot be finished. Once some of its chunks have gone out, the client is
    // collecting it and would put those digits in front of its next reply: end it instead,
    // filled with zeros, so it fails the client's CRC check and is dropped there. Otherwise
    // the client gets error 3.
    void endBroken() {
        if (streamed_ == 0) {
            finish(ErrorType::PortFailed);
            return;
        }
        core_.verbose(portName(port_) + ": reply ended with zeros after " + std::to_string(streamed_) +
                      " chunks had gone out");
        stream(chunkCount());
        finish(std::nullopt);
    }

    std::size_t chunkCount() const { return (framer_->expectedLength().value_or(0) + 3) / 4; }

    // Queues chunks streamed_+1 … upTo of the reply being received. A bus call costs far
    // more than the few chunks one read of the line yields (one byte a read on a paced
    // pseudo-terminal), so they leave in batches: at once after a quiet spell, then at most
    // one batch every kStreamBatchMs while the reply keeps coming; the reply's end goes out
    // with the last byte (finish). The client reassembles without a time-out and acts only
    // on the last chunk, so a chunk held back costs the exchange nothing.
    void stream(std::size_t upTo) {
        const std::size_t total = *framer_->expectedLength();
        if (outbox_.empty()) outboxTo_ = current_->window;
        for (std::size_t k = streamed_ + 1; k <= upTo; ++k) {
            const auto [w, l] = replyChunk(framer_->bytes(), total, k, current_->device);
            outbox_.push_back({core_.msgSendString_, w, l});
        }
        streamed_ = std::max(streamed_, upTo);
        if (!pace_->enabled() && !outbox_.empty()) {
            flush();
            pace_->setEnabled(true);
        }
    }

    void onPace() {
        if (outbox_.empty())
            pace_->setEnabled(false);  // quiet: the next chunk leaves at once
        else
            flush();
    }

    void flush() {
        if (outbox_.empty()) return;
        // Moved out first: a bus that delivers inside the call may bring us back here.
        const std::vector<platform::OutMessage> batch = std::move(outbox_);
        outbox_.clear();
        core_.bus_.sendBatch(core_.handle(), outboxTo_, batch);
    }

    void onResponseTimeout() {
        response_->setEnabled(false);
        graveyard_.clear();
        if (!current_) return;
        if (link_ && link_->connecting()) {
            // The time-out covers the connection too: a gateway that does not accept it in
            // time cannot be reached, which is error 1, not a silent device.
            const std::string why = "no connection within " + std::to_string(timeoutMs()) + " ms";
            core_.log(portName(port_) + ": cannot open: " + why);
            closeLink();
            finish(ErrorType::PortOpen, {{"cause", "unreachable"}, {"detail", why}});
            return;
        }
        core_.verbose(portName(port_) + ": no answer within " + std::to_string(timeoutMs()) + " ms");
        finish(ErrorType::NoAnswer);
    }

    // The port holds the next request for `ms`; every byte that arrives meanwhile is discarded
    // and restarts it (onData). A line that never falls quiet (noise, a babbling slave) holds
    // it at most for the longest reply's wire time beyond that, so the queue cannot stall.
    void beginHold(int ms) {
        if (ms <= 0 || !link_) return;
        const int longest = int(std::ceil(wireTimeMs(kMaxFrameBytes, linkLine_.baud, bits())));
        holdLimit_->setEnabled(false);
        holdLimit_->setInterval(ms + longest + std::max(ms, port_.guardMs));
        holdLimit_->setEnabled(true);
        restartHold(ms);
    }
    void restartHold(int ms) {
        hold_->setEnabled(false);
        hold_->setInterval(std::max(ms, 1));
        hold_->setEnabled(true);
    }
    void endHold() {
        hold_->setEnabled(false);
        holdLimit_->setEnabled(false);
        graveyard_.clear();
        startNext();
    }

    void onFailure(const std::string& why) {
        core_.log(portName(port_) + ": failed: " + why);
        const bool network = link_ && link_->isNetwork();
        closeLink();
        // A port that failed is reopened for the next request: there is nothing to wait for.
        hold_->setEnabled(false);
        holdLimit_->setEnabled(false);
        // A gateway's connection lost (or never made) is error 1 with the reason in the log;
        // the next request connects again. A reply already streaming is ended as on a line.
        if (current_ && framer_ && (!network || streamed_ > 0)) endBroken();
        else if (current_ && network) finish(ErrorType::PortOpen, {{"cause", "unreachable"}, {"detail", why}});
        else if (current_) finish(ErrorType::PortFailed);
    }

    void deliver() {
        core_.verbose(portName(port_) + " < " + hexBytes(framer_->bytes()));
        if (streamed_ > 0 || framer_->streamable())
            stream(chunkCount());
        else
            core_.sendReply(current_->device, current_->window, framer_->bytes());
        finish(std::nullopt);
    }

    // `why`: the reason of an error 1, for the clients that asked for it.
    void finish(std::optional<ErrorType> error, agentlink::PortFields why = {}) {
        flush();
        pace_->setEnabled(false);
        response_->setEnabled(false);
        silence_->setEnabled(false);
        const bool sent = framer_.has_value();
        const int waitedMs = timeoutMs();
        framer_.reset();
        Job job = std::move(*current_);
        current_.reset();
        // Before the next request on this line: after a time-out, the guard time, in which a
        // late reply to this one would end; after anything else that went on the wire, the
        // RTU gap of 3.5 characters between frames. A line that stayed silent through the
        // whole time-out has kept that gap already (a scan's silent addresses).
        const int gapMs = silenceMs(linkLine_.baud, bits());
        const int quietGapMs = heard_ ? gapMs : std::max(0, gapMs - waitedMs);
        if (sent && link_) beginHold(error == ErrorType::NoAnswer ? std::max(guardMs(job), quietGapMs) : gapMs);
        if (error) core_.sendError(job.device, job.window, *error, port_.number, why.empty() ? nullptr : &why);
        core_.jobDone(job.device, job.window);
        startNext();
    }

    // The link may be the caller (a failure reported from inside it): keep it until later.
    void closeLink() {
        if (!link_) return;
        link_->onData = nullptr;
        link_->onFailure = nullptr;
        // Closed now, so that reopening at another rate does not find our own lock.
        link_->close();
        graveyard_.push_back(std::move(link_));
    }

    AgentCore& core_;
    PortBinding port_;
    std::deque<Job> queue_;
    std::optional<Job> current_;
    std::optional<ReplyFramer> framer_;
    bool heard_ = false;  // bytes arrived during the exchange under way
    std::unique_ptr<SerialLink> link_;
    LineSettings linkLine_;
    std::vector<std::unique_ptr<SerialLink>> graveyard_;
    std::unique_ptr<platform::Timer> response_, silence_, pace_;
    // hold_: the line must stay quiet this long before the next request; holdLimit_: the
    // most a hold may last, however long bytes keep coming.
    std::unique_ptr<platform::Timer> hold_, holdLimit_;
    std::vector<platform::OutMessage> outbox_;  // chunks queued for outboxTo_, not yet sent
    WindowHandle outboxTo_ = 0;
    std::size_t streamed_ = 0;  // chunks of the current reply queued or sent
    std::uint64_t lastPeer_ = 0;  // the peer served last
    bool inStart_ = false;
};

// ---- The agent ----------------------------------------------------------------------------

AgentCore::AgentCore(platform::MessageBus& bus, platform::TimerService& timers, LinkFactory& links,
                     std::vector<PortBinding> ports, Options options)
    : bus_(bus), timers_(timers), links_(links), ports_(std::move(ports)), opt_(std::move(options)) {
    msgInit_ = bus_.registerMessage(kMsgInit);
    msgSendString_ = bus_.registerMessage(kMsgSendString);
    msgRegistration_ = bus_.registerMessage(kMsgRegistration);
    msgError_ = bus_.registerMessage(kMsgError);
    for (const auto& p : ports_) runners_[p.number] = std::make_unique<PortRunner>(*this, p);
    if (opt_.exitWhenUnusedMs > 0) {
        unused_ = timers_.createTimer();
        unused_->setInterval(opt_.exitWhenUnusedMs);
        unused_->setOnTimer([this] {
            unused_->setEnabled(false);
            if (!clients_.empty()) return;
            log("no client for " + std::to_string(opt_.exitWhenUnusedMs / 1000) + " s");
            if (opt_.onUnused) opt_.onUnused();
        });
    }
    window_ = bus_.createWindow([this](const Message& m) { onMessage(m); });
    armUnusedTimer();
}

AgentCore::~AgentCore() {
    window_.reset();
    unused_.reset();
    runners_.clear();
}

WindowHandle AgentCore::handle() const { return window_ ? window_->handle() : 0; }

std::size_t AgentCore::queuedRequests() const {
    std::size_t n = 0;
    for (const auto& [_, r] : runners_) n += r->waiting();
    return n;
}

void AgentCore::verbose(const std::string& line) {
    if (opt_.verbose && opt_.log) opt_.log(line);
}

void AgentCore::log(const std::string& line) {
    if (opt_.log) opt_.log(line);
}

void AgentCore::armUnusedTimer() {
    if (unused_ && clients_.empty() && !unused_->enabled()) unused_->setEnabled(true);
}

// A client's window has gone (the bus says so): forget it and its waiting requests, so its
// device number, queue places and the port are free, and an unused agent can end.
void AgentCore::onWindowGone(WindowHandle window) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->second.window != window) continue;
        verbose("client window " + std::to_string(window) + " (device " + std::to_string(it->first) + ") has gone");
        for (auto& [_, runner] : runners_) runner->dropWaiting(it->first, window);
        clients_.erase(it);
        break;
    }
    armUnusedTimer();
}

void AgentCore::onMessage(const Message& m) {
    if (m.id == platform::WindowGone) {
        if (bus_.knowsSenders() && m.sender != 0) onWindowGone(m.sender);
        return;
    }
    if (m.id == msgRegistration_) {
        onRegistration(m);
        return;
    }
    if (m.id != msgInit_ && m.id != msgSendString_) {
        if (m.id != msgError_) verbose("ignored a message of unknown kind");
        return;
    }
    Client* c = clientFor(m);
    if (!c) return;
    if (m.id == msgInit_)
        onInit(*c, m);
    else
        onChunk(*c, m);
}

void AgentCore::onRegistration(const Message& m) {
    const WindowHandle client = m.wParam;
    // The bus tells who sent it: one window may register only itself.
    if (client == 0 || (m.sender != 0 && m.sender != client)) {
        verbose("ignored a registration for window " + std::to_string(client) + " sent by " +
                std::to_string(m.sender));
        return;
    }
    if (client == handle()) return;
    // Where the bus cannot tell connections, the window stands for its own peer.
    const std::uint64_t peer = m.peer != 0 ? m.peer : client;
    Client* found = nullptr;
    for (auto& [_, c] : clients_)
        if (c.window == client) found = &c;
    if (!found) {
        std::size_t own = 0;
        const Client* ownOldest = nullptr;
        for (const auto& [_, c] : clients_)
            if (c.peer == peer) {
                ++own;
                if (!ownOldest || c.registeredAt < ownOldest->registeredAt) ownOldest = &c;
            }
        std::uint8_t device;
        if (own >= kMaxClientsPerPeer || (clients_.size() >= kMaxClients && own > 0)) {
            // Only the peer's own oldest number comes back: names cost it nothing, so its
            // windows must never push out another peer's client.
            device = ownOldest->device;
            verbose("device number " + std::to_string(device) + " taken back from window " +
                    std::to_string(ownOldest->window) + " of the same connection");
            // Its waiting requests go with it: the number's next owner starts at 0 waiting, so
            // otherwise every new registration could add 8 more and the queue had no bound.
            for (auto& [_, runner] : runners_) runner->dropWaiting(device, ownOldest->window);
            clients_.erase(device);
        } else if (clients_.size() >= kMaxClients) {
            log("registration of window " + std::to_string(client) + " refused: all " +
                std::to_string(kMaxClients) + " device numbers are held by other connections");
            return;
        } else {
            while (clients_.count(nextDevice_) || nextDevice_ == 0) ++nextDevice_;
            device = nextDevice_++;
        }
        Client c;
        c.window = client;
        c.peer = peer;
        c.device = device;
        c.port = ports_.empty() ? 0 : ports_.front().number;
        c.baud = opt_.defaultBaud;
        c.registeredAt = ++registrations_;
        found = &clients_.emplace(device, std::move(c)).first->second;
        if (unused_) unused_->setEnabled(false);
        verbose("client window " + std::to_string(client) + " is device " + std::to_string(device));
    }
    post(client, msgInit_, pack(found->device, std::uint8_t(InitCode::Registration), 0, 0), handle());
}

std::size_t AgentCore::queuedOfPeer(std::uint64_t peer) const {
    std::size_t n = 0;
    for (const auto& [_, c] : clients_)
        if (c.peer == peer) n += c.queued;
    return n;
}

AgentCore::Client* AgentCore::clientFor(const Message& m) {
    const std::uint8_t device = byte3(m.wParam);
    auto it = clients_.find(device);
    if (it == clients_.end()) {
        verbose("ignored a message for device " + std::to_string(device) + ", which is not registered");
        return nullptr;
    }
    if (m.sender != 0 && m.sender != it->second.window) {
        verbose("ignored a message for device " + std::to_string(device) + " from window " +
                std::to_string(m.sender) + ", which is not that client");
        return nullptr;
    }
    return &it->second;
}

void AgentCore::onInit(Client& c, const Message& m) {
    switch (InitCode(byte2(m.wParam))) {
    case InitCode::SetPort:
        c.port = byte1(m.wParam);
        c.baud = m.lParam;
        verbose("device " + std::to_string(c.device) + " uses port " + std::to_string(c.port) + " at " +
                std::to_string(c.baud) + " baud");
        return;
    case InitCode::PortSettings:
        post(c.window, msgInit_, pack(c.device, std::uint8_t(InitCode::PortSettings), c.port, 0), c.baud);
        return;
    case InitCode::LineSettings: {
        const std::uint8_t bits = byte0(m.wParam);
        switch (lineParity(bits)) {
        case 0: c.parity = Parity::None; break;
        case 1: c.parity = Parity::Even; break;
        case 2: c.parity = Parity::Odd; break;
        default: c.parity.reset();
        }
        const std::uint8_t stop = lineStopBits(bits);
        c.stopBits = stop == 1 || stop == 2 ? std::optional<int>(stop) : std::nullopt;
        // The answer says what the client's port will use: its own choice, else the port's.
        const LineSettings line = lineFor(c);
        const std::uint8_t parity = line.parity == Parity::Even ? 1 : line.parity == Parity::Odd ? 2 : 0;
        verbose("device " + std::to_string(c.device) + " uses parity " + std::to_string(parity) + ", " +
                std::to_string(line.stopBits) + " stop bits");
        post(c.window, msgInit_,
             pack(c.device, std::uint8_t(InitCode::LineSettings), c.port, packLine(parity, std::uint8_t(line.stopBits))),
             0);
        return;
    }
    case InitCode::RequestTimeout: {
        c.timeoutMs = int(std::min<std::uint32_t>(m.lParam, kMaxTimeoutMs));
        const PortBinding* p = binding(c.port);
        const int inForce = c.timeoutMs > 0 ? c.timeoutMs : p ? p->timeoutMs : 0;
        verbose("device " + std::to_string(c.device) + " uses a response time-out of " + std::to_string(inForce) + " ms");
        post(c.window, msgInit_, pack(c.device, std::uint8_t(InitCode::RequestTimeout), c.port, 0),
             std::uint32_t(inForce));
        return;
    }
    case InitCode::PortList: {
        // bits 0–7: 0 on the first port of the list (the client empties its list), then 1, 2 …
        // The whole list in one batch: one bus call where the transport can. A client that
        // asked gets each port's description right after its number.
        std::vector<platform::OutMessage> list;
        list.reserve(ports_.size());
        std::size_t i = 0;
        for (const auto& p : ports_) {
            list.push_back({msgInit_,
                            pack(c.device, std::uint8_t(InitCode::PortList), 0, std::uint8_t(std::min<std::size_t>(i, 255))),
                            p.number});
            if (c.describe & agentlink::DescribePorts)
                appendText(list, c.device, InitCode::PortDescription, p.number,
                           opt_.describePort ? opt_.describePort(p) : describeBinding(p));
            ++i;
        }
        postBatch(c.window, list);
        return;
    }
    case InitCode::Describe:
        c.describe = byte0(m.wParam) & (agentlink::DescribeProblems | agentlink::DescribePorts);
        verbose("device " + std::to_string(c.device) + " asks for texts " + std::to_string(c.describe));
        post(c.window, msgInit_, pack(c.device, std::uint8_t(InitCode::Describe), 0, c.describe), 0);
        return;
    default:
        verbose("ignored WM_VYSKINIT sub-code " + std::to_string(byte2(m.wParam)) + " from device " +
                std::to_string(c.device));
    }
}

void AgentCore::onChunk(Client& c, const Message& m) {
    switch (c.assembler.add(m.wParam, m.lParam)) {
    case RequestAssembler::Result::Incomplete:
        return;
    case RequestAssembler::Result::Ignored:
        verbose("device " + std::to_string(c.device) + ": " + c.assembler.problem());
        return;
    case RequestAssembler::Result::Invalid:
        verbose("device " + std::to_string(c.device) + ": bad request: " + c.assembler.problem());
        sendError(c.device, c.window, ErrorType::BadRequest);
        return;
    case RequestAssembler::Result::Complete:
        break;
    }
    std::vector<std::uint8_t> request = c.assembler.take();
    auto runner = runners_.find(c.port);
    if (runner == runners_.end()) {
        log("device " + std::to_string(c.device) + ": port " + std::to_string(c.port) + " is not bound");
        const agentlink::PortFields why{{"cause", "unbound"}};
        sendError(c.device, c.window, ErrorType::PortOpen, c.port, &why);
        return;
    }
    if (c.queued >= kMaxQueuedPerClient) {
        verbose("device " + std::to_string(c.device) + ": " + std::to_string(c.queued) +
                " requests already waiting; refused");
        sendError(c.device, c.window, ErrorType::PortFailed);
        return;
    }
    if (const std::size_t ofPeer = queuedOfPeer(c.peer); ofPeer >= kMaxQueuedPerPeer) {
        verbose("device " + std::to_string(c.device) + ": its connection has " + std::to_string(ofPeer) +
                " requests already waiting; refused");
        sendError(c.device, c.window, ErrorType::PortFailed);
        return;
    }
    ++c.queued;
    runner->second->enqueue(Job{c.device, c.window, c.peer, std::move(request), lineFor(c), c.timeoutMs});
}

const PortBinding* AgentCore::binding(std::uint8_t port) const {
    for (const auto& p : ports_)
        if (p.number == port) return &p;
    return nullptr;
}

// The client's rate, and its parity and stop bits where it chose them, else the port's.
LineSettings AgentCore::lineFor(const Client& c) const {
    const PortBinding* p = binding(c.port);
    LineSettings line{c.baud, p ? p->parity : Parity::None, p ? p->stopBits : 1};
    if (c.parity) line.parity = *c.parity;
    if (c.stopBits) line.stopBits = *c.stopBits;
    return line;
}

void AgentCore::jobDone(std::uint8_t device, WindowHandle window) {
    auto it = clients_.find(device);
    if (it != clients_.end() && it->second.window == window && it->second.queued > 0) --it->second.queued;
}

void AgentCore::sendError(std::uint8_t device, WindowHandle to, ErrorType type, std::uint8_t port,
                          const agentlink::PortFields* why) {
    auto it = clients_.find(device);
    const bool told = why && type == ErrorType::PortOpen && it != clients_.end() && it->second.window == to &&
                      (it->second.describe & agentlink::DescribeProblems);
    if (!told) {
        post(to, msgError_, pack(device, 0, 0, std::uint8_t(type)), 0);
        return;
    }
    // The reason, then the error, in one call: the client pairs them by order.
    std::vector<platform::OutMessage> out;
    appendText(out, device, InitCode::PortProblem, port, *why);
    out.push_back({msgError_, pack(device, 0, 0, std::uint8_t(type)), 0});
    postBatch(to, out);
}

void AgentCore::appendText(std::vector<platform::OutMessage>& out, std::uint8_t device, InitCode code,
                           std::uint8_t port, const agentlink::PortFields& fields) const {
    const std::vector<std::uint32_t> pieces = agentlink::EncodePortText(fields);
    for (std::size_t k = 0; k < pieces.size(); ++k)
        out.push_back({msgInit_, pack(device, std::uint8_t(code), port, std::uint8_t(k)), pieces[k]});
}

agentlink::PortFields AgentCore::describeBinding(const PortBinding& p) {
    if (p.isSim()) return {{"kind", "sim"}, {"meter", p.path.substr(4)}, {"device", p.path}};
    if (const auto net = parseNetAddress(p.path)) {
        const std::string host = net->host.find(':') != std::string::npos ? "[" + net->host + "]" : net->host;
        return {{"kind", net->kind == NetAddress::Kind::RtuTcp ? "rtu-tcp" : "modbus-tcp"},
                {"host", host + ":" + std::to_string(net->port)},
                {"device", p.path}};
    }
    return {{"kind", "serial"}, {"device", p.path}};
}

// Every message to a window leaves after the reply chunks held back for it, in the order a
// chunk-by-chunk sender would have produced.
void AgentCore::post(WindowHandle to, platform::MessageId id, std::uint32_t wParam, std::uint32_t lParam) {
    for (auto& [_, runner] : runners_) runner->flushTo(to);
    bus_.send(handle(), to, id, wParam, lParam);
}

void AgentCore::postBatch(WindowHandle to, std::span<const platform::OutMessage> messages) {
    for (auto& [_, runner] : runners_) runner->flushTo(to);
    bus_.sendBatch(handle(), to, messages);
}

void AgentCore::sendReply(std::uint8_t device, WindowHandle to, std::span<const std::uint8_t> reply) {
    // All chunks in one batch: a 519-byte reply is 130 messages, and a bus call each costs
    // far more than the work they carry.
    const auto chunks = replyChunks(reply, device);
    std::vector<platform::OutMessage> batch;
    batch.reserve(chunks.size());
    for (const auto& [w, l] : chunks) batch.push_back({msgSendString_, w, l});
    postBatch(to, batch);
}

} // namespace agent
