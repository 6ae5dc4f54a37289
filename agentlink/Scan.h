#pragma once
// Finding the meters on one of the agent's ports: for every line setting, baud rate and address
// the identification probe (Report Slave ID) in both CRC orders, each with a short response
// time-out of the scan's own (vyagent's extension; the maker's agent keeps its own time-out and
// 8N1). `vy2 scan` and the window's "Найти прибор…" both run this.
//
// The scanner is a client of the agent of its own, beside any window or recorder on the same
// port: the agent serves their exchanges in turn. It is driven by the link's events and its
// own timers, so it runs inside any event loop (a Qt one, the virtual clock of the tests) and
// can be cancelled between any two of them.

#include "agentlink/FormAgent.h"
#include "agentlink/LineSetting.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentlink {

// The per-request time-out a scan chooses at `baud` with `bitsPerChar`: the 3.5 characters of
// quiet a slave keeps before it answers and its first character, and `latencyMs` for the
// adapter or gateway (and the slave's own turn-around). The agent's time-out ends at a reply's
// first byte and runs from the moment the request has left, so neither the probe's nor the
// rest of the reply's wire time belongs here. 9600 baud 8N1, 20 ms: 25 ms.
int ScanTimeoutMs(unsigned baud, int bitsPerChar, int latencyMs);

// The rates a scan tries unless told otherwise.
const std::vector<unsigned>& ScanBaudRates();

struct TScanPlan {
    std::uint8_t Port = 1;
    std::vector<unsigned> BaudRates = ScanBaudRates();
    std::vector<TLineSetting> Lines{*LineSettingFrom("8N1")};
    std::vector<int> Addresses;  // empty: 1–247
    int TimeoutMs = 0;           // 0: from the rate (ScanTimeoutMs)
    int LatencyMs = 20;
    // The usual settings first (the preferred ones, then 9600, 19200, 115200 and address 36),
    // and stop at the first meter.
    bool Quick = false;
    // What a quick scan tries first (the settings in use, say); 0 / empty: none.
    int PreferredAddress = 0;
    unsigned PreferredBaud = 0;
    std::string PreferredLine;
};

struct TScanFound {
    int Address = 0;
    unsigned Baud = 0;
    std::string Line;
    int CrcDirection = 0;  // 0 standard (low byte first), 1 high byte first
    std::string Id;        // the identification text as the meter sent it (Windows-1251)
    double Ms = 0;         // time to answer
};

// One pass of a plan: one line setting and rate, a list of addresses.
struct TScanPass {
    TLineSetting Line;
    unsigned Baud = 0;
    std::vector<int> Addresses;
};
// The passes of a plan in the order they are probed.
std::vector<TScanPass> ScanPasses(const TScanPlan& plan);

class TScanner {
public:
    enum class TEnd {
        Done,         // every pass probed (a quick scan: or a meter found)
        Cancelled,    // Cancel()
        NoAgent,      // no agent answered the registration
        AgentSilent,  // the agent stopped answering (settings or a probe)
        PortUnusable  // the port could not be used at any setting, nothing found
    };
    struct TProgress {
        std::size_t Done = 0, Total = 0;
        std::string Line;
        unsigned Baud = 0;
        int Address = 0;
    };
    enum class TNote {
        NoExtension,  // the agent has no line settings or short time-out: 8N1 only, its own time-out
        Refused       // the port refused a setting (error 1): Line and Baud of the progress say which
    };

    // nowMs: a steady clock for the time to answer, in milliseconds.
    TScanner(platform::MessageBus& bus, platform::TimerService& timers, std::function<double()> nowMs);
    ~TScanner();
    TScanner(const TScanner&) = delete;
    TScanner& operator=(const TScanner&) = delete;

    // Registers with the agent and probes the plan; a scan already running is cancelled first.
    void Start(const TScanPlan& plan);
    // Ends a running scan at once: OnFinished(Cancelled) is raised before it returns. The
    // request on its way is left to the agent; its answer reaches nobody.
    void Cancel();
    bool Running() const { return running_; }
    const std::vector<TScanFound>& Found() const { return found_; }
    const TProgress& Progress() const { return progress_; }
    // Whether the agent took the line settings and the short time-out (known once the first
    // pass is set up; kept after the scan ends).
    TFormAgent::TExtensionSupport ExtensionSupport() const;

    // How long the scanner waits for the agent to register, and beyond a request's time-out
    // for its answer.
    static constexpr int RegistrationWaitMs = 4000;
    static constexpr int AnswerMarginMs = 5000;

    // Events, each raised from inside the scanner's own timer ticks or the link's events.
    std::function<void(const TProgress&)> OnProgress;  // before each address is probed
    std::function<void(const TScanFound&)> OnFound;
    std::function<void(TNote, const TProgress&)> OnNote;
    std::function<void(TEnd)> OnFinished;

private:
    enum class TState { Idle, Registering, Configuring, Probing };
    void step();                // the next thing to do, from the step timer
    void schedule();            // step() soon, outside of any event of the link
    void beginPass();
    void probe();
    void finish(TEnd end);
    void watch(int ms);         // the watchdog: the agent must answer within ms
    void onAnswer(const std::optional<std::vector<std::uint8_t>>& reply, std::optional<int> error);

    platform::MessageBus& bus_;
    platform::TimerService& timers_;
    std::function<double()> nowMs_;
    std::unique_ptr<TFormAgent> link_;
    std::unique_ptr<platform::Timer> stepTimer_, watchdog_;
    // A link whose scan ended; destroyed at the next step, outside its own events.
    std::vector<std::unique_ptr<TFormAgent>> retired_;

    TState state_ = TState::Idle;
    bool running_ = false;
    TScanPlan plan_;
    std::vector<TScanPass> passes_;
    std::size_t pass_ = 0, address_ = 0;
    int direction_ = 0;
    int timeoutMs_ = 0;
    int refreshed_ = 0, refreshTarget_ = 0;
    double sentAt_ = 0;
    bool answered_ = false;
    std::optional<std::vector<std::uint8_t>> pendingReply_;
    std::optional<int> pendingError_;
    bool noteNoExtension_ = false;
    bool opened_ = false;
    TFormAgent::TExtensionSupport lastSupport_ = TFormAgent::TExtensionSupport::Unknown;
    std::vector<std::pair<std::string, unsigned>> refused_;
    std::vector<TScanFound> found_;
    TProgress progress_;
};

} // namespace agentlink
