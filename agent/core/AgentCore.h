#pragma once
// The agent's logic: serves clients on a MessageBus, keeps one queue per port and runs the
// serial exchanges through a LinkFactory. Toolkit-free; time comes from a TimerService so
// the exchange timing runs on the virtual clock in tests.
//
// Clients: a registration broadcast (wParam = the client's window) is answered with
// WM_VYSKINIT sub-code 0: the client's device number in bits 24–31 (1, 2, 3 … in order of
// first registration), the agent's window in lParam. From then on the device number in
// bits 24–31 of a client's messages names it; a message whose sender the bus knows and
// which is not that client's window is ignored.
//
// Trust and fairness belong to the peer (the bus connection, Message::peer), not to the
// window names it claims, which cost nothing: a peer's registration never takes back a
// device number another peer holds, a peer holds a bounded number of device numbers and
// queued requests, and a shared port serves peers in turn, one exchange each. Where the bus
// cannot tell connections (Win32), each window stands for a peer of its own.

#include "agent/core/Frames.h"
#include "agent/core/Ports.h"
#include "agent/core/SerialLink.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace agent {

class AgentCore {
public:
    struct Options {
        // Lines that always go to the log (a port that cannot be opened and why).
        std::function<void(const std::string&)> log;
        // Each exchange in hex, and every message ignored and why (-v).
        bool verbose = false;
        std::uint32_t defaultBaud = 9600;
        // Non-zero: once no client is left (none registered yet, or the windows of all of
        // them have gone) for this long, onUnused is called. For an agent that the tool
        // started: it should not outlive the tool and keep the ports.
        int exitWhenUnusedMs = 0;
        std::function<void()> onUnused;
        // What a port is, for a client that asks (sub-code 7): "kind" and what goes with it.
        // Default: from the binding alone (describeBinding).
        std::function<agentlink::PortFields(const PortBinding&)> describePort;
    };
    // "kind" serial, sim, rtu-tcp or modbus-tcp; "device" the path, "meter" V01…V04 of a
    // simulated meter, "host" HOST:PORT of a gateway.
    static agentlink::PortFields describeBinding(const PortBinding& port);

    AgentCore(platform::MessageBus& bus, platform::TimerService& timers, LinkFactory& links,
              std::vector<PortBinding> ports, Options options);
    ~AgentCore();
    AgentCore(const AgentCore&) = delete;
    AgentCore& operator=(const AgentCore&) = delete;

    platform::WindowHandle handle() const;
    const std::vector<PortBinding>& ports() const { return ports_; }

    // Requests of one client waiting or running at a time; a client that floods the agent
    // gets error 3 for each request beyond this.
    static constexpr std::size_t kMaxQueuedPerClient = 8;
    // Device numbers are one byte. With all 255 held, a registration takes back the number
    // of the registering peer's own oldest client, or is refused (not answered) when that
    // peer holds none: another peer's number is never taken back.
    static constexpr std::size_t kMaxClients = 255;
    // Device numbers one peer (bus connection) holds at most; its next window takes back the
    // number of its own oldest. One tool window needs one.
    static constexpr std::size_t kMaxClientsPerPeer = 16;
    // Requests one peer has waiting or running, over all its windows; beyond it error 3.
    static constexpr std::size_t kMaxQueuedPerPeer = 16;
    // Baud rates the agent applies; a request at a rate outside them gets error 1. Below
    // 1200 a single 519-byte exchange would hold a shared port for many seconds.
    static constexpr std::uint32_t kMinBaud = 1200;
    static constexpr std::uint32_t kMaxBaud = 4000000;

    // A register reply's chunks leave while it arrives, batched: at most one bus call per
    // this many ms until the reply's end, which leaves with its last byte. A bus call costs
    // the receiver about as much as a hundred chunks in it, and only the last chunk's
    // moment counts for the exchange: at 115200 baud a spectrum reply (45 ms) goes in two
    // calls, the first read's chunks and the rest with the end.
    static constexpr int kStreamBatchMs = 50;

    std::size_t clientCount() const { return clients_.size(); }
    std::size_t queuedRequests() const;

private:
    struct Client {
        platform::WindowHandle window = 0;
        std::uint64_t peer = 0;  // the connection the window belongs to
        std::uint8_t device = 0;
        std::uint8_t port = 0;
        std::uint32_t baud = 9600;
        // Set by the client (sub-codes 5 and 6); none or 0: the port's own from vyagent.ini.
        std::optional<Parity> parity;
        std::optional<int> stopBits;
        int timeoutMs = 0;
        std::uint8_t describe = 0;  // texts the client asked for (agentlink::Describe… flags)
        std::uint64_t registeredAt = 0;
        std::size_t queued = 0;
        RequestAssembler assembler;
    };
    struct Job {
        std::uint8_t device;
        platform::WindowHandle window;
        std::uint64_t peer;
        std::vector<std::uint8_t> request;
        LineSettings line;
        int timeoutMs = 0;  // 0: the port's
    };
    class PortRunner;
    friend class PortRunner;

    void onMessage(const platform::Message& m);
    void onRegistration(const platform::Message& m);
    void onWindowGone(platform::WindowHandle window);
    void armUnusedTimer();
    void onInit(Client& c, const platform::Message& m);
    void onChunk(Client& c, const platform::Message& m);
    const PortBinding* binding(std::uint8_t port) const;
    LineSettings lineFor(const Client& c) const;
    Client* clientFor(const platform::Message& m);
    std::size_t queuedOfPeer(std::uint64_t peer) const;
    // With `why` (error 1), a client that asked gets the reason first.
    void sendError(std::uint8_t device, platform::WindowHandle to, ErrorType type, std::uint8_t port = 0,
                   const agentlink::PortFields* why = nullptr);
    void appendText(std::vector<platform::OutMessage>& out, std::uint8_t device, InitCode code, std::uint8_t port,
                    const agentlink::PortFields& fields) const;
    void post(platform::WindowHandle to, platform::MessageId id, std::uint32_t wParam, std::uint32_t lParam);
    void postBatch(platform::WindowHandle to, std::span<const platform::OutMessage> messages);
    void sendReply(std::uint8_t device, platform::WindowHandle to, std::span<const std::uint8_t> reply);
    void jobDone(std::uint8_t device, platform::WindowHandle window);
    void verbose(const std::string& line);
    void log(const std::string& line);

    platform::MessageBus& bus_;
    platform::TimerService& timers_;
    LinkFactory& links_;
    std::vector<PortBinding> ports_;
    Options opt_;
    platform::MessageId msgInit_, msgSendString_, msgRegistration_, msgError_;
    std::map<std::uint8_t, Client> clients_;  // by device number
    std::uint64_t registrations_ = 0;
    std::uint8_t nextDevice_ = 1;
    std::map<std::uint8_t, std::unique_ptr<PortRunner>> runners_;
    std::unique_ptr<platform::Timer> unused_;
    std::unique_ptr<platform::BusWindow> window_;
};

} // namespace agent
