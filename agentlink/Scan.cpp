/*
 * Scans a port for Modbus devices by sending a function 0x11 request to each address at each line
 * setting and baud rate of a plan. ScanPasses orders the combinations; TScanner owns a private
 * TFormAgent per scan and moves through Registering, Configuring (port, rate, line settings and
 * time-out sent, both settings answers awaited) and Probing, ending in Idle. The link's events
 * only record what came and restart a 1 ms step timer, so all progress happens in step, outside
 * the link's own events. A watchdog ends a scan whose registration or answer never comes.
 */
#include "agentlink/Scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace agentlink {

namespace {

// Address byte and function 0x11, then the CRC in the order chosen by direction: address 36 gives
// "2411" plus four digits, direction 0 the wire order (low byte first), 1 the value high byte
// first.
std::string hexProbe(int address, int direction) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X11", address & 0xFF);
    char crc[8];
    std::snprintf(crc, sizeof crc, "%4.4X", TFormAgent::CalcCRC(text, "HEX", std::uint8_t(direction)));
    return std::string(text) + crc;
}

} // namespace

// 3.5 character times of silence plus one character, plus latency: 9600 baud at 10 bits gives
// 1.0417 ms a character, 4.5 of them 4.69, rounded up to 5 ms. A zero rate is taken as 1.
int ScanTimeoutMs(unsigned baud, int bitsPerChar, int latencyMs) {
    const double charMs = bitsPerChar * 1000.0 / std::max(1u, baud);
    return int(std::ceil((3.5 + 1) * charMs)) + latencyMs;
}

const std::vector<unsigned>& ScanBaudRates() {
    static const std::vector<unsigned> rates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return rates;
}

// An empty address list means every address 1 to 247. A full scan tries every line with every
// rate, in the plan's order.
std::vector<TScanPass> ScanPasses(const TScanPlan& plan) {
    std::vector<int> addresses = plan.Addresses;
    if (addresses.empty())
        for (int n = 1; n <= 247; ++n) addresses.push_back(n);
    std::vector<TScanPass> passes;
    if (!plan.Quick) {
        for (const TLineSetting& line : plan.Lines)
            for (unsigned baud : plan.BaudRates) passes.push_back({line, baud, addresses});
        return passes;
    }
    // The usual settings first: the ones in use, then where a meter set up long ago most
    // likely is (9600, 19200, 115200 baud; the factory address 36), before all the rest.
    std::vector<TLineSetting> lines = plan.Lines;
    // Preferred line first, the others in their given order (the sort is stable).
    std::stable_sort(lines.begin(), lines.end(), [&](const TLineSetting& x, const TLineSetting& y) {
        return (x.Name == plan.PreferredLine) > (y.Name == plan.PreferredLine);
    });
    std::vector<unsigned> bauds = plan.BaudRates;
    auto rank = [&](unsigned b) {
        // Rank 0 for the preferred rate, then 9600, 19200, 115200, then all others in their given
        // order; a preferred rate of 9600 ranks 0.
        return b == plan.PreferredBaud ? 0 : b == 9600 ? 1 : b == 19200 ? 2 : b == 115200 ? 3 : 4;
    };
    std::stable_sort(bauds.begin(), bauds.end(), [&](unsigned x, unsigned y) { return rank(x) < rank(y); });
    std::vector<int> first, rest;
    // The preferred address and 36, only if in the address list and only once each, form the first
    // list; every line and rate is tried on it before any on the rest.
    for (int wanted : {plan.PreferredAddress, 36})
        if (std::find(addresses.begin(), addresses.end(), wanted) != addresses.end() &&
            std::find(first.begin(), first.end(), wanted) == first.end())
            first.push_back(wanted);
    for (int a : addresses)
        if (std::find(first.begin(), first.end(), a) == first.end()) rest.push_back(a);
    for (const std::vector<int>* list : {&first, &rest})
        if (!list->empty())
            for (const TLineSetting& line : lines)
                for (unsigned baud : bauds) passes.push_back({line, baud, *list});
    return passes;
}

TScanner::TScanner(platform::MessageBus& bus, platform::TimerService& timers, std::function<double()> nowMs)
    : bus_(bus), timers_(timers), nowMs_(std::move(nowMs)) {
    stepTimer_ = timers_.createTimer();
    stepTimer_->setEnabled(false);
    stepTimer_->setInterval(1);
    // One-shot: the timer disables itself before each step.
    stepTimer_->setOnTimer([this] {
        stepTimer_->setEnabled(false);
        step();
    });
    watchdog_ = timers_.createTimer();
    watchdog_->setEnabled(false);
    watchdog_->setOnTimer([this] {
        watchdog_->setEnabled(false);
        // Still registering means the agent never answered; otherwise an expected answer never
        // came.
        if (running_) finish(state_ == TState::Registering ? TEnd::NoAgent : TEnd::AgentSilent);
    });
}

TScanner::~TScanner() {
    // Events are cleared first so no handler runs while the link is destroyed.
    OnProgress = nullptr;
    OnFound = nullptr;
    OnNote = nullptr;
    OnFinished = nullptr;
    running_ = false;
    link_.reset();
    retired_.clear();
}

TFormAgent::TExtensionSupport TScanner::ExtensionSupport() const {
    // After finish the link is retired, so the support it had last is kept here.
    return link_ ? link_->ExtensionSupport() : lastSupport_;
}

void TScanner::Start(const TScanPlan& plan) {
    if (running_) Cancel();
    plan_ = plan;
    passes_ = ScanPasses(plan_);
    found_.clear();
    refused_.clear();
    progress_ = {};
    // Total counts each address once per pass, whatever direction it is probed in.
    for (const TScanPass& p : passes_) progress_.Total += p.Addresses.size();
    pass_ = address_ = 0;
    direction_ = 0;
    refreshed_ = refreshTarget_ = 0;
    noteNoExtension_ = opened_ = answered_ = false;
    pendingReply_.reset();
    pendingError_.reset();

    link_ = std::make_unique<TFormAgent>(bus_, timers_);
    TFormAgent& l = *link_;
    l.OnRegistration = [this](TFormAgent*, int, platform::WindowHandle) {
        if (state_ != TState::Registering) return;
        state_ = TState::Configuring;
        // -1 tells step that nothing has been asked of the agent yet, so the first pass must
        // begin.
        refreshTarget_ = -1;  // nothing asked yet
        schedule();
    };
    l.OnPortSettingsRefreshed = [this](TFormAgent*) {
        ++refreshed_;
        if (state_ == TState::Configuring && refreshTarget_ >= 0 && refreshed_ >= refreshTarget_) schedule();
    };
    l.OnSendString = [this](TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
        if (state_ != TState::Probing || answered_) return;
        answered_ = true;
        // Only the first answer of a probe counts; the bytes are copied and handled at the next
        // step.
        pendingReply_.emplace(r.begin(), r.end());
        schedule();
    };
    l.OnError = [this](TFormAgent*, std::uint8_t e) {
        // Error 5 is the registration broadcast going unanswered, not an answer to a probe.
        if (e == 5 || state_ != TState::Probing || answered_) return;  // 5: no agent yet
        answered_ = true;
        pendingError_ = e;
        schedule();
    };
    running_ = true;
    state_ = TState::Registering;
    watch(RegistrationWaitMs);
    // The link's window is created here, which starts the registration.
    l.handle();
}

void TScanner::Cancel() { finish(TEnd::Cancelled); }

void TScanner::schedule() {
    stepTimer_->setEnabled(false);
    // Disabling first restarts the interval, so repeated calls give one step.
    stepTimer_->setEnabled(true);
}

void TScanner::watch(int ms) {
    watchdog_->setEnabled(false);
    watchdog_->setInterval(std::max(1, ms));
    watchdog_->setEnabled(true);
}

void TScanner::step() {
    // Links retired by finish are destroyed here, outside the events they may have been finished
    // from.
    retired_.clear();
    if (!running_) return;
    switch (state_) {
    case TState::Configuring:
        if (refreshTarget_ < 0) {
            // Registered: requests one at a time, as fast as the agent answers, and every
            // complete reply comes through unscreened (the CRC order is what is being found).
            link_->SetEnableMBMonitoring(false);
            link_->SetCommandInterval(1);
            beginPass();
            return;
        }
        // Both answers behind the extension messages must be in before the settings are known.
        if (refreshed_ < refreshTarget_) return;
        watchdog_->setEnabled(false);
        // Without the extension the line stays 8N1, so a pass for any other line is counted as
        // done and skipped.
        if (link_->ExtensionSupport() != TFormAgent::TExtensionSupport::Supported) {
            if (!noteNoExtension_) {
                noteNoExtension_ = true;
                if (OnNote) OnNote(TNote::NoExtension, progress_);
                // A handler may cancel the scan.
                if (!running_) return;
            }
            if (passes_[pass_].Line.Name != "8N1") {
                progress_.Done += passes_[pass_].Addresses.size();
                ++pass_;
                beginPass();
                return;
            }
        }
        state_ = TState::Probing;
        address_ = 0;
        direction_ = 0;
        probe();
        return;
    case TState::Probing:
        if (answered_) onAnswer(pendingReply_, pendingError_);
        return;
    default:
        return;
    }
}

void TScanner::beginPass() {
    while (pass_ < passes_.size()) {
        const TScanPass& p = passes_[pass_];
        // A setting the port refused once (error 1) is not tried again in a later pass.
        if (std::find(refused_.begin(), refused_.end(), std::pair{p.Line.Name, p.Baud}) != refused_.end()) {
            progress_.Done += p.Addresses.size();
            ++pass_;
            continue;
        }
        timeoutMs_ = plan_.TimeoutMs > 0 ? plan_.TimeoutMs : ScanTimeoutMs(p.Baud, p.Line.BitsPerChar, plan_.LatencyMs);
        progress_.Line = p.Line.Name;
        progress_.Baud = p.Baud;
        state_ = TState::Configuring;
        link_->SetBaudRate(p.Baud);
        link_->SetPort(plan_.Port);
        // Each extension message comes with a settings question behind it: both answered,
        // the agent has taken them, or said it does not know them.
        refreshTarget_ = refreshed_ + 2;
        link_->SetLineSettings(p.Line.Parity, p.Line.StopBits);
        link_->SetRequestTimeout(std::uint32_t(timeoutMs_));
        watch(AnswerMarginMs);
        return;
    }
    finish(TEnd::Done);
}

void TScanner::probe() {
    const TScanPass& p = passes_[pass_];
    if (address_ >= p.Addresses.size()) {
        ++pass_;
        beginPass();
        return;
    }
    const int address = p.Addresses[address_];
    if (direction_ == 0) {
        // Each address is counted once, on its first direction.
        ++progress_.Done;
        progress_.Address = address;
        if (OnProgress) OnProgress(progress_);
        if (!running_) return;
    }
    answered_ = false;
    pendingReply_.reset();
    pendingError_.reset();
    link_->ClearCommands();
    // SendMode 1 with one execution: the probe goes out once for this enabling.
    link_->AddCommand(TCycleCommand{hexProbe(address, direction_), 1, 1, 0});
    sentAt_ = nowMs_();
    link_->SetCommandEnable(true);
    // The watchdog allows the agent's own time-out plus a margin before calling the agent silent.
    watch(timeoutMs_ + AnswerMarginMs);
}

void TScanner::onAnswer(const std::optional<std::vector<std::uint8_t>>& reply, std::optional<int> error) {
    watchdog_->setEnabled(false);
    link_->SetCommandEnable(false);
    const double ms = nowMs_() - sentAt_;
    const TScanPass& p = passes_[pass_];
    const int address = p.Addresses[address_];
    if (error == 1) {
        // The port refuses this rate or line (a pseudo-terminal takes no parity), or cannot be
        // opened at all: the next setting may still work.
        refused_.emplace_back(p.Line.Name, p.Baud);
        if (OnNote) OnNote(TNote::Refused, progress_);
        if (!running_) return;
        // The current address is already counted; at index 0 of 247 addresses, 246 are added.
        progress_.Done += p.Addresses.size() - 1 - address_;
        ++pass_;
        beginPass();
        return;
    }
    // Any outcome but error 1, an unanswered one included, shows the port opened.
    opened_ = true;
    // An exception reply (bit 7 set) from the probed address still shows a device there.
    const bool answers = reply && reply->size() >= 5 && (*reply)[0] == address && ((*reply)[1] & 0x7F) == 0x11;
    if (answers) {
        std::string id;
        const std::vector<std::uint8_t>& r = *reply;
        // Only a normal reply with a byte count of at least 2 yields an id: bytes 5 to 2+count, so
        // a count of 6 gives four bytes.
        if (r[1] == 0x11 && r[2] >= 2 && r.size() >= 5 + std::size_t(r[2])) id.assign(r.begin() + 5, r.begin() + 3 + r[2]);
        found_.push_back({address, p.Baud, p.Line.Name, direction_, id, ms});
        if (OnFound) OnFound(found_.back());
        if (!running_) return;
        if (plan_.Quick) {
            finish(TEnd::Done);
            return;
        }
    }
    // An address silent in direction 0 is asked again in direction 1; an answer or a second try
    // moves to the next address.
    if (!answers && direction_ == 0) {
        direction_ = 1;
    } else {
        direction_ = 0;
        ++address_;
    }
    probe();
}

void TScanner::finish(TEnd end) {
    // Only the first call acts; later calls return at once.
    if (!running_) return;
    running_ = false;
    state_ = TState::Idle;
    watchdog_->setEnabled(false);
    if (link_) {
        lastSupport_ = link_->ExtensionSupport();
        link_->SetCommandEnable(false);
        link_->OnRegistration = nullptr;
        link_->OnPortSettingsRefreshed = nullptr;
        link_->OnSendString = nullptr;
        link_->OnError = nullptr;
        // Possibly inside one of its own events: it goes at the next step.
        retired_.push_back(std::move(link_));
    }
    // The step clears the retired link even when no further step was due.
    schedule();
    // A run that went through its passes without ever getting more than error 1 ends as
    // PortUnusable rather than Done.
    if (end == TEnd::Done && !opened_ && found_.empty() && !passes_.empty()) end = TEnd::PortUnusable;
    if (OnFinished) OnFinished(end);
}

} // namespace agentlink
