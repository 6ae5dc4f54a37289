#include "agentlink/FormAgent.h"

#include "wire/HexText.h"
#include "wire/Crc.h"
#include "wire/Protocol.h"
#include "agentlink/Verdict.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace agentlink {

namespace {

// Sub-codes of WM_VYSKINIT, in bits 16–23 of wParam (wire/Protocol.h), as the numbers the
// messages carry.
constexpr std::uint32_t initCode(wire::InitCode c) { return static_cast<std::uint32_t>(c); }
constexpr std::uint32_t InitRegistered = initCode(wire::InitCode::Registration);
constexpr std::uint32_t InitPortSettings = initCode(wire::InitCode::SetPort);
constexpr std::uint32_t InitSettingsInfo = initCode(wire::InitCode::PortSettings);
constexpr std::uint32_t InitPortList = initCode(wire::InitCode::PortList);
// vyagent's extensions, each answered with the same sub-code (docs/agent.md).
constexpr std::uint32_t InitLineSettings = initCode(wire::InitCode::LineSettings);
constexpr std::uint32_t InitRequestTimeout = initCode(wire::InitCode::RequestTimeout);

// Our own report that a registration broadcast went unanswered.
constexpr std::uint8_t ErrorNoAgent = 5;

using wire::byte0;
using wire::byte1;
using wire::byte2;
using wire::byte3;

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

} // namespace

TFormAgent::TFormAgent(platform::MessageBus& bus, platform::TimerService& timers, bool designState)
    : bus_(bus), designState_(designState) {
    commandTimer_ = timers.createTimer();
    commandTimer_->setEnabled(false);
    commandTimer_->setInterval(1000);
    commandTimer_->setOnTimer([this] { CommandTimerTick(); });
    catchUpTimer_ = timers.createTimer();
    catchUpTimer_->setEnabled(false);
    catchUpTimer_->setInterval(1); // out of the reply's handling, at once
    catchUpTimer_->setOnTimer([this] {
        catchUpTimer_->setEnabled(false);
        if (CommandEnable()) CommandTimerTick();
    });
    crcDirection_ = 0;
    if (designState_) return;

    msgInit_ = bus_.registerMessage(wire::kMsgInit);
    msgSendString_ = bus_.registerMessage(wire::kMsgSendString);
    msgRegistration_ = bus_.registerMessage(wire::kMsgRegistration);
    msgError_ = bus_.registerMessage(wire::kMsgError);
    firstRegistrationTick_ = true;
    registrationTimer_ = timers.createTimer();
    registrationTimer_->setInterval(1000);
    registrationTimer_->setOnTimer([this] { RegistrationTimerTick(); });
    registrationTimer_->setEnabled(true);  // first broadcast one second from now
    stallTimer_ = timers.createTimer();
    stallTimer_->setEnabled(false);
    stallTimer_->setOnTimer([this] { stallTimerTick(); });
    curentCommand_ = -1;
    enableMBMonitoring_ = true;
}

TFormAgent::~TFormAgent() {
    window_.reset();
    stallTimer_.reset();
    registrationTimer_.reset();
    catchUpTimer_.reset();
    commandTimer_.reset();
}

platform::WindowHandle TFormAgent::handle() {
    if (!window_) window_ = bus_.createWindow([this](const platform::Message& m) { WndProc(m); });
    return window_->handle();
}

void TFormAgent::WndProc(const platform::Message& msg) {
    if (designState_) return;
    const bool senderKnown = bus_.knowsSenders();
    if (msg.id == platform::WindowGone) {
        if (senderKnown && registered_ && msg.sender != 0 && msg.sender == agentHandle_) agentGone();
        return;
    }
    // Where the bus tells who sent a message, only the registered agent is heard; before
    // registration, only registration answers. A registration answer is screened on its own.
    // On Win32 the sender is unknown (0), so there every message is heard.
    const bool registrationAnswer = msg.id == msgInit_ && byte2(msg.wParam) == InitRegistered;
    if (senderKnown && !registrationAnswer && (!registered_ || msg.sender != agentHandle_)) {
        if (msg.id == msgSendString_ || msg.id == msgInit_ || msg.id == msgError_) ++ignored_.ForeignMessages;
        return;
    }
    if (registrationAnswer && !acceptRegistration(msg)) return;
    // Reply chunks and errors answer a request; without one outstanding they answer
    // nothing and must not reach the plot, the counters or the log.
    if ((msg.id == msgSendString_ || msg.id == msgError_) && !outstanding_) {
        ++ignored_.Unrequested;
        receivedText_.clear();
        return;
    }

    if (msg.id == msgSendString_) HandleSendString(msg);
    if (msg.id == msgInit_) HandleInit(msg);
    if (msg.id == msgError_) HandleError(msg);
}

bool TFormAgent::acceptRegistration(const platform::Message& msg) {
    // Handle 0 names no window: taking it would send every request to nowhere, for good.
    if (msg.lParam == 0) {
        ++ignored_.BadRegistrations;
        return false;
    }
    if (!bus_.knowsSenders()) return true;
    // The answer must name its sender: nobody may point us at a third window.
    if (msg.lParam != msg.sender) {
        ++ignored_.BadRegistrations;
        return false;
    }
    // No takeover: while the registered agent's window lives, it alone may answer again.
    if (registered_ && msg.sender != agentHandle_) {
        ++ignored_.ForeignRegistrations;
        return false;
    }
    return true;
}

void TFormAgent::agentGone() {
    registered_ = false;
    agentHandle_ = 0;
    outstanding_ = false;
    receivedText_.clear();
    // As at construction: the first tick broadcasts, every later one reports error 5 first.
    firstRegistrationTick_ = true;
    if (registrationTimer_) {
        registrationTimer_->setEnabled(false);
        registrationTimer_->setEnabled(true);
    }
}

// --- Registration ---------------------------------------------------------------------

void TFormAgent::RegistrationTimerTick() {
    if (!firstRegistrationTick_) DoError(ErrorNoAgent);
    firstRegistrationTick_ = false;
    BroadcastRegistration();
}

void TFormAgent::BroadcastRegistration() {
    const platform::WindowHandle own = handle();
    bus_.broadcast(own, msgRegistration_, own, 0);
}

void TFormAgent::HandleInit(const platform::Message& msg) {
    switch (byte2(msg.wParam)) {
    case InitRegistered:
        if (registrationTimer_) registrationTimer_->setEnabled(false);  // for good
        registered_ = true;
        agentHandle_ = msg.lParam;
        deviceNumber_ = static_cast<std::uint8_t>(byte3(msg.wParam));
        // Whatever was asked before this registration (of an agent that has gone, or a request
        // taken as lost) will never be answered: a running cycle goes on with the agent that
        // registered now.
        reregistering_ = false;
        outstanding_ = false;
        pendingPortProblem_.reset();
        receivedText_.clear();
        makeReadyIfRunning();
        DoRegistration(deviceNumber_, agentHandle_);
        break;
    case InitSettingsInfo:
        // Any extension question still unanswered now was not understood: the agent answers
        // in the order it is asked.
        ++settingsAnswered_;
        if (extensionAnswersDue_ > 0 && settingsAnswered_ >= extensionSettingsMark_) {
            extensionAnswersDue_ = 0;
            extensionSupport_ = TExtensionSupport::Unsupported;
            lineParity_ = TParity::None;
            lineStopBits_ = 1;
            requestTimeoutMs_ = 0;
        }
        port_ = static_cast<std::uint8_t>(byte1(msg.wParam));
        // The report carries 16 bits only: 115200 comes back as 49664. A report that equals
        // the low 16 bits of the rate set here is that rate, not a new one.
        if ((msg.lParam & 0xFFFF) != (baudRate_ & 0xFFFF)) baudRate_ = msg.lParam & 0xFFFF;
        DoPortSettingsRefreshed();
        break;
    case InitPortList:
        if (byte0(msg.wParam) == 0) {  // first port of a new list
            ports_.clear();
            portDescriptions_.clear();
        }
        if (ports_.size() < MaxPorts) ports_.push_back(std::to_string(byte0(msg.lParam)));
        break;
    case InitDescribe:
        agentDescribes_ = static_cast<std::uint8_t>(byte0(msg.wParam) & (DescribeProblems | DescribePorts));
        break;
    case InitPortDescription: {
        const auto port = static_cast<std::uint8_t>(byte1(msg.wParam));
        // The pieces of one text come together; a piece of another port starts over.
        if (byte0(msg.wParam) != 0 && port != descriptionPort_) descriptionText_.reset();
        descriptionPort_ = port;
        if (descriptionText_.add(static_cast<std::uint8_t>(byte0(msg.wParam)), msg.lParam))
            portDescriptions_[port] = TPortText{port, ParsePortText(descriptionText_.take())};
        break;
    }
    case InitPortProblem: {
        const auto port = static_cast<std::uint8_t>(byte1(msg.wParam));
        if (byte0(msg.wParam) != 0 && port != problemPort_) problemText_.reset();
        problemPort_ = port;
        // Kept only for the request outstanding, whose error 1 comes next.
        if (problemText_.add(static_cast<std::uint8_t>(byte0(msg.wParam)), msg.lParam) && outstanding_)
            pendingPortProblem_ = TPortText{port, ParsePortText(problemText_.take())};
        break;
    }
    case InitLineSettings:
        if (extensionAnswersDue_ > 0) --extensionAnswersDue_;
        extensionSupport_ = TExtensionSupport::Supported;
        lineParity_ = static_cast<TParity>(byte0(msg.wParam) & 3);
        lineStopBits_ = (byte0(msg.wParam) >> 2 & 3) == 2 ? 2 : 1;
        break;
    case InitRequestTimeout:
        if (extensionAnswersDue_ > 0) --extensionAnswersDue_;
        extensionSupport_ = TExtensionSupport::Supported;
        requestTimeoutMs_ = msg.lParam;
        break;
    default:
        break;  // sub-code 1, 4 and 10..255 are not ours to answer
    }
}

void TFormAgent::RequestPortInfo() {
    const std::uint32_t dev = std::uint32_t{deviceNumber_} << 24;
    ++settingsAsked_;
    if (describePorts_) {
        // Asked first: vyagent then describes the list that follows; another agent ignores it.
        const platform::OutMessage three[] = {{msgInit_, dev | InitDescribe << 16 | DescribeProblems | DescribePorts, 0},
                                              {msgInit_, dev | InitPortList << 16, 0},
                                              {msgInit_, dev | InitSettingsInfo << 16, 0}};
        bus_.sendBatch(handle(), agentHandle_, three);
        return;
    }
    const platform::OutMessage both[] = {{msgInit_, dev | InitPortList << 16, 0}, {msgInit_, dev | InitSettingsInfo << 16, 0}};
    bus_.sendBatch(handle(), agentHandle_, both);
}

const TPortText* TFormAgent::PortDescription(std::uint8_t port) const {
    auto it = portDescriptions_.find(port);
    return it == portDescriptions_.end() ? nullptr : &it->second;
}

void TFormAgent::SetLineSettings(TParity parity, int stopBits) {
    const std::uint32_t dev = std::uint32_t{deviceNumber_} << 24;
    const std::uint32_t bits = (std::uint32_t(parity) & 3) | std::uint32_t(stopBits == 1 || stopBits == 2 ? stopBits : 0) << 2;
    const platform::OutMessage both[] = {{msgInit_, dev | InitLineSettings << 16 | bits, 0},
                                         {msgInit_, dev | InitSettingsInfo << 16, 0}};
    ++extensionAnswersDue_;
    extensionSettingsMark_ = ++settingsAsked_;
    bus_.sendBatch(handle(), agentHandle_, both);
}

void TFormAgent::SetRequestTimeout(std::uint32_t ms) {
    const std::uint32_t dev = std::uint32_t{deviceNumber_} << 24;
    const platform::OutMessage both[] = {{msgInit_, dev | InitRequestTimeout << 16, ms},
                                         {msgInit_, dev | InitSettingsInfo << 16, 0}};
    ++extensionAnswersDue_;
    extensionSettingsMark_ = ++settingsAsked_;
    bus_.sendBatch(handle(), agentHandle_, both);
}

void TFormAgent::SetPort(std::uint8_t port) {
    port_ = port;
    sendInit(std::uint32_t{deviceNumber_} << 24 | InitPortSettings << 16 | std::uint32_t{port_} << 8, baudRate_);
}

void TFormAgent::SetBaudRate(std::uint32_t rate) {
    // Unsigned comparison: a value that would be negative as a signed number is above the top.
    if (rate < 100) rate = 100;
    if (rate > maxBaudRate_) rate = maxBaudRate_;
    baudRate_ = rate;
    sendInit(std::uint32_t{deviceNumber_} << 24 | InitPortSettings << 16 | std::uint32_t{port_} << 8, baudRate_);
}

void TFormAgent::sendInit(std::uint32_t wParam, std::uint32_t lParam) {
    bus_.send(handle(), agentHandle_, msgInit_, wParam, lParam);
}

// --- Chunked transport ----------------------------------------------------------------

void TFormAgent::SendHexString(std::uint8_t deviceNumber, std::string_view text) {
    if (text.empty()) throw spectr::InvalidInteger(std::string());
    const std::size_t length = text.size();
    std::size_t count = length / 8, fill = 0, lastBytes = 0;
    if (length % 8 != 0) {
        count = length / 8 + 1;
        fill = 8 * count - length;
        // 4 − Fill/2 rounded half to even: Fill 1, 3, 5, 7 → 3.5, 2.5, 1.5, 0.5 → 4, 2, 2, 0.
        lastBytes = wire::HalfToEven(8 - fill);
    }
    if (count > MaxChunks)
        throw std::length_error("Запрос слишком длинный: " + std::to_string(count) +
                                " фрагментов по 4 байта, допустимо не больше 255");

    // Read everything the chunks carry up front: a reply delivered while we are still
    // sending may run handlers that change the component.
    const platform::WindowHandle own = handle();
    const platform::WindowHandle to = agentHandle_;
    const platform::MessageId id = msgSendString_;
    DoWire(WireKind::Request, text, 0);
    std::string filled(text);
    filled.append(fill, '0');
    // All chunks in one batch: one bus call where the transport can.
    std::vector<platform::OutMessage> batch;
    batch.reserve(count);
    for (std::size_t k = 1; k <= count; ++k) {
        // "01020304" → lParam 0x01020304: the first byte of the chunk in bits 24–31.
        std::uint32_t lParam;
        try {
            lParam = wire::HexValue(std::string_view(filled).substr(8 * (k - 1), 8));
        } catch (...) {
            // As when each chunk went out on its own: those before the bad one are sent.
            bus_.sendBatch(own, to, batch);
            throw;
        }
        const std::uint32_t wParam = std::uint32_t{deviceNumber} << 24 | static_cast<std::uint32_t>(count) << 16 |
                                     static_cast<std::uint32_t>(k) << 8 | static_cast<std::uint32_t>(lastBytes);
        batch.push_back({id, wParam, lParam});
    }
    bus_.sendBatch(own, to, batch);
}

void TFormAgent::HandleSendString(const platform::Message& msg) {
    // An agent that never finishes a reply would otherwise grow this without end.
    if (receivedText_.size() >= MaxPendingDigits) receivedText_.clear();
    wire::AppendHex(receivedText_, msg.lParam >> 16, 4);
    wire::AppendHex(receivedText_, msg.lParam & 0xFFFF, 4);
    if (byte2(msg.wParam) != byte3(msg.wParam)) return;  // not the last chunk

    std::string reply;
    reply.swap(receivedText_);
    // Bits 0–7 of the last chunk: its valid bytes, 0 = all four. Values above 4 are outside
    // the protocol and keep all eight digits.
    const std::uint32_t valid = byte0(msg.wParam);
    if (valid >= 1 && valid <= 4) reply.resize(reply.size() - (4 - valid) * 2);
    outstanding_ = false;  // answered, whatever the screening makes of it
    pendingPortProblem_.reset();
    screenReply(reply);
}

// --- Reply screening ------------------------------------------------------------------

std::uint16_t TFormAgent::CalcCRC(std::string_view Input, std::string_view InputMode, std::uint8_t Direction) {
    std::vector<std::uint8_t> hexInput;
    std::span<const std::uint8_t> bytes;
    if (equalsNoCase(InputMode, "HEX")) {
        hexInput = wire::HexToBytes(Input);
        bytes = hexInput;
    } else if (equalsNoCase(InputMode, "SYMB")) {
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(Input.data()), Input.size());
    } else {
        return 0;
    }
    // Direction 1: the CRC value itself; otherwise its bytes swapped, so that "%4.4X" writes
    // its low byte first, as RTU frames do.
    const std::uint16_t crc = wire::crc16(bytes);
    return Direction == 1 ? crc : static_cast<std::uint16_t>(crc << 8 | crc >> 8);
}

bool TFormAgent::CheckCRC(std::string_view Reply) const {
    return JudgeReply(wire::HexToBytes(Reply), static_cast<std::uint8_t>(crcDirection_ & 0xFF)).outcome !=
           ExchangeOutcome::WrongCrc;
}

std::uint8_t TFormAgent::GetMBErrorCode(std::string_view Reply) const {
    const ReplyVerdict v = JudgeReply(wire::HexToBytes(Reply), static_cast<std::uint8_t>(crcDirection_ & 0xFF));
    return v.outcome == ExchangeOutcome::Exception ? v.code : 0;
}

void TFormAgent::screenReply(const std::string& reply) {
    DoWire(WireKind::Reply, reply, 0);
    if (!enableMBMonitoring_) {
        DoSendString(reply);
        return;
    }
    const ReplyVerdict v = JudgeReply(wire::HexToBytes(reply), static_cast<std::uint8_t>(crcDirection_ & 0xFF));
    switch (v.outcome) {
    case ExchangeOutcome::WrongCrc:
        DoMBWrongCRC();
        makeReadyIfRunning();
        return;
    case ExchangeOutcome::Exception:
        DoMBError(v.address, v.function, v.code);
        makeReadyIfRunning();
        return;
    default:
        DoSendString(reply);
        return;
    }
}

void TFormAgent::makeReadyIfRunning() {
    if (!CommandEnable()) return;
    ready_ = true;
    if (tickMissed_) {
        tickMissed_ = false;
        catchUpTimer_->setEnabled(true);
    }
}

void TFormAgent::SetCatchUp(bool on) {
    catchUp_ = on;
    if (!on) {
        tickMissed_ = false;
        catchUpTimer_->setEnabled(false);
    }
}

void TFormAgent::HandleError(const platform::Message& msg) {
    // The reason told just before belongs to this error, if it is error 1.
    lastPortProblem_.reset();
    if (byte0(msg.wParam) == 1) lastPortProblem_ = std::move(pendingPortProblem_);
    pendingPortProblem_.reset();
    DoWire(WireKind::AgentError, {}, static_cast<std::uint8_t>(byte0(msg.wParam)));
    outstanding_ = false;
    makeReadyIfRunning();  // the outstanding request counts as finished
    DoError(static_cast<std::uint8_t>(byte0(msg.wParam)));
}

// --- Command cycle --------------------------------------------------------------------

int TFormAgent::AddCommand(const TCycleCommand& command) {
    commands_.push_back(command);
    return static_cast<int>(commands_.size()) - 1;
}

void TFormAgent::ClearCommands() {
    commandTimer_->setEnabled(false);
    catchUpTimer_->setEnabled(false);
    tickMissed_ = false;
    commands_.clear();
    curentCommand_ = -1;
    outstanding_ = false;  // a late reply no longer answers a command of ours
}

bool TFormAgent::CommandEnable() const { return commandTimer_->enabled(); }

void TFormAgent::SetCommandEnable(bool enable) {
    if (enable && commands_.empty()) {
        DoNoActiveCommands();
        return;
    }
    if (enable) {
        ready_ = true;  // also when a request is outstanding
        for (auto& c : commands_) c.Counter = c.Executions;
    } else {
        ready_ = false;
    }
    // Enabled afresh or stopped: whatever was asked before is no longer awaited.
    outstanding_ = false;
    tickMissed_ = false;
    catchUpTimer_->setEnabled(false);
    commandTimer_->setEnabled(enable);  // a running timer keeps its period
}

int TFormAgent::CommandInterval() const { return commandTimer_->interval(); }

void TFormAgent::SetCommandInterval(int ms) {
    // Off and on again: a running cycle starts a fresh period even for the same value.
    const bool wasEnabled = commandTimer_->enabled();
    commandTimer_->setEnabled(false);
    commandTimer_->setInterval(ms);
    if (wasEnabled) commandTimer_->setEnabled(true);
}

void TFormAgent::CommandTimerTick() {
    if (!ready_ && outstanding_ && catchUp_) tickMissed_ = true;
    if (commands_.empty() || !ready_) return;
    const int count = static_cast<int>(commands_.size());
    // The pass starts after the command chosen last and does not wrap around.
    curentCommand_ = curentCommand_ + 1 <= count - 1 ? curentCommand_ + 1 : 0;
    while (curentCommand_ < count) {
        TCycleCommand& c = commands_[static_cast<std::size_t>(curentCommand_)];
        if (c.SendMode == 0) {
            SendCurrentCommand();
            return;
        }
        if (c.SendMode == 1 && c.Counter != 0) {
            --c.Counter;
            SendCurrentCommand();
            return;
        }
        ++curentCommand_;
    }
    DoNoActiveCommands();
}

void TFormAgent::SendCurrentCommand() {
    if (curentCommand_ < 0 || curentCommand_ >= static_cast<int>(commands_.size())) return;
    // A copy: a reply handled while we send may clear or rebuild the list.
    const std::string text = commands_[static_cast<std::size_t>(curentCommand_)].Text;
    // Outstanding before the first chunk goes out, so that a reply delivered during the send
    // (SendMessage re-enters our window procedure) makes the cycle ready again instead of
    // being overwritten afterwards.
    ready_ = false;
    outstanding_ = true;
    pendingPortProblem_.reset();  // a reason is this request's only
    if (stallTimer_) {
        stallTimer_->setEnabled(false); // a fresh period for this request
        stallTimer_->setInterval(StallTimeout());
        stallTimer_->setEnabled(true);
    }
    try {
        SendHexString(deviceNumber_, text);
    } catch (...) {
        // Nothing outstanding after all: the next tick tries the following command.
        outstanding_ = false;
        makeReadyIfRunning();
        throw;
    }
}

int TFormAgent::StallTimeout() const {
    const std::uint64_t baud = baudRate_ != 0 ? baudRate_ : 9600;
    // A request of 8 bytes and the longest reply the agent passes on, 11 bits a character
    // (parity or a second stop bit), rounded up.
    const std::uint64_t wireMs = ((8 + 1020) * 11 * 1000 + baud - 1) / baud;
    const std::uint64_t total = static_cast<std::uint64_t>(agentTimeout_) + wireMs + StallMargin;
    return static_cast<int>(std::min<std::uint64_t>(total, 0x7fffffff));
}

void TFormAgent::stallTimerTick() {
    stallTimer_->setEnabled(false);
    if (!outstanding_ || designState_) return; // answered (or no longer awaited) in time
    outstanding_ = false;
    receivedText_.clear();
    ready_ = false; // nothing more goes out until the agent has answered the registration
    ++stalls_;
    // Heard again only as a fresh registration: whatever the old device number still brings
    // is no answer of ours. Every tick of the registration timer broadcasts again and, while
    // nobody answers, reports error 5, as when the agent has gone.
    registered_ = false;
    reregistering_ = true;
    firstRegistrationTick_ = false;
    if (registrationTimer_) {
        registrationTimer_->setEnabled(false);
        registrationTimer_->setEnabled(true);
    }
    DoStall();
    BroadcastRegistration();
}

// --- Dispatchers ------------------------------------------------------------------------

void TFormAgent::DoSendString(std::string_view Reply) {
    if (OnSendString) {
        const std::vector<std::uint8_t> request = wire::HexToBytes(Reply);
        int executions = 0, counter = 0;
        if (curentCommand_ >= 0 && curentCommand_ < static_cast<int>(commands_.size())) {
            const TCycleCommand& c = commands_[static_cast<std::size_t>(curentCommand_)];
            executions = c.Executions;
            counter = c.Counter;
        }
        OnSendString(this, request, curentCommand_, executions, counter);
    }
    makeReadyIfRunning();  // with or without a handler, after it has returned
}

void TFormAgent::DoRegistration(int deviceNumber, platform::WindowHandle agentHandle) {
    if (!OnRegistration) return;  // no handler: not even the port information is requested
    OnRegistration(this, deviceNumber, agentHandle);
    RequestPortInfo();
}

void TFormAgent::DoError(std::uint8_t errorType) {
    if (OnError) OnError(this, errorType);
}

void TFormAgent::DoMBWrongCRC() {
    if (OnMBWrongCRC) OnMBWrongCRC(this);
}

void TFormAgent::DoMBError(std::uint8_t adress, std::uint8_t func, std::uint8_t errorType) {
    if (OnMBError) OnMBError(this, adress, func, errorType);
}

void TFormAgent::DoNoActiveCommands() {
    if (!OnNoActiveCommands) return;  // without a handler the timer keeps running
    commandTimer_->setEnabled(false);
    catchUpTimer_->setEnabled(false);
    tickMissed_ = false;
    ready_ = false;
    OnNoActiveCommands(this);
}

void TFormAgent::DoPortSettingsRefreshed() {
    if (OnPortSettingsRefreshed) OnPortSettingsRefreshed(this);
}

void TFormAgent::DoStall() {
    if (OnStall) OnStall(this);
}

void TFormAgent::DoWire(WireKind kind, std::string_view hex, std::uint8_t errorType) {
    if (OnWire) OnWire(this, kind, hex, errorType);
}

} // namespace agentlink
