#pragma once
// TFormAgent: the program's only path to the flow meter.
//
// A separate agent process owns the serial ports. This component finds it by broadcasting
// "WM_VYSKREGISTRATION" once a second, then talks to the agent's window through four
// registered messages: Modbus requests go out as hexadecimal text cut into 4-byte chunks,
// replies come back the same way and are reassembled, CRC-checked and screened for Modbus
// exceptions, and a timer-driven command cycle keeps at most one request outstanding.
//
// Everything runs on the user-interface thread; all events are called synchronously from
// inside a timer tick or a message. The component reaches the OS only through
// platform::MessageBus and platform::TimerService, so the same code runs on Win32 window
// messages, the D-Bus session bus and the in-process bus of the tests.
//
// Sender: every event gets the component itself as a TFormAgent*; a host that serves several
// components with one handler compares it with the pointer it holds.

#include "agentlink/PortText.h"
#include "platform/ConvertError.h"
#include "platform/MessageBus.h"
#include "platform/Timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agentlink {

class TFormAgent;

// One command of the cycle: a complete request as hex digits, CRC included.
struct TCycleCommand {
    std::string Text;
    // 0: sent on every pass; 1: sent while Counter is not 0, one less each time; other: never.
    std::uint8_t SendMode = 0;
    // Sends per enabling for SendMode 1; copied into Counter whenever the cycle is enabled.
    int Executions = 0;
    // Sends left in the current enabling (SendMode 1).
    int Counter = 0;
};

// A good reply: every byte of it, CRC included; Command is the index of the cycle command
// sent last (CurentCommand), Executions and Counter that command's fields (0 and 0 when
// CurentCommand indexes no command).
using TSendStringEvent = std::function<void(TFormAgent* Sender, std::span<const std::uint8_t> Request,
                                            int Command, int Executions, int Counter)>;
// The agent answered the registration.
using TRegistrationEvent =
    std::function<void(TFormAgent* Sender, int DeviceNumber, platform::WindowHandle AgentHandle)>;
// ErrorType 5: a registration broadcast went unanswered; any other value is the agent's code.
using TErrorEvent = std::function<void(TFormAgent* Sender, std::uint8_t ErrorType)>;
// A Modbus exception reply: device address, function code (bit 7 cleared), exception code.
using TMBErrorEvent =
    std::function<void(TFormAgent* Sender, std::uint8_t Adress, std::uint8_t Func, std::uint8_t ErrorType)>;
using TNotifyEvent = std::function<void(TFormAgent* Sender)>;
// What passed on the wire, for a traffic display: a request as it goes out (the hex text
// handed to SendHexString), a reassembled reply before it is screened, or an error report
// of the agent (ErrorType; Hex empty). An observer only: it must not call back into the link.
enum class WireKind { Request, Reply, AgentError };
using WireEvent =
    std::function<void(TFormAgent* Sender, WireKind Kind, std::string_view Hex, std::uint8_t ErrorType)>;

class TFormAgent {
public:
    // designState: an instance inside a form designer; it keeps a command timer and does
    // nothing of the link (no registered messages, no registration timer, no port list).
    TFormAgent(platform::MessageBus& bus, platform::TimerService& timers, bool designState = false);
    virtual ~TFormAgent();
    TFormAgent(const TFormAgent&) = delete;
    TFormAgent& operator=(const TFormAgent&) = delete;

    // The component's window: created on first use; everything sent to it reaches WndProc.
    platform::WindowHandle handle();
    virtual void WndProc(const platform::Message& msg);

    // --- Requests to the agent -------------------------------------------------------
    // Both store their value first, then send it (to nowhere before registration).
    void SetPort(std::uint8_t port);
    void SetBaudRate(std::uint32_t rate);  // clamped to 100..MaxBaudRate as an unsigned number
    // The highest rate SetBaudRate passes on: 115200, the window's; a host that checked its
    // rate against what the agent accepts (up to 4000000) may raise it.
    std::uint32_t MaxBaudRate() const { return maxBaudRate_; }
    void SetMaxBaudRate(std::uint32_t rate) { maxBaudRate_ = std::max<std::uint32_t>(rate, 100); }
    // Asks for the port list, then for the port settings.
    void RequestPortInfo();

    // Extensions of vyagent (docs/agent.md, WM_VYSKINIT sub-codes 5 and 6): parity and stop
    // bits, and a response time-out of this client's own (a scan's short one). Each is sent
    // with a port settings question behind it: vyagent answers the extension first; an agent
    // without it (the maker's on Windows) answers only the question, and the line then stays
    // 8N1 and the time-out the agent's: ExtensionSupport() says which, once that answer is in.
    enum class TParity : std::uint8_t { None = 0, Even = 1, Odd = 2, PortDefault = 3 };
    enum class TExtensionSupport { Unknown, Supported, Unsupported };
    // stopBits 0: the port's own (vyagent.ini), else 1 or 2.
    void SetLineSettings(TParity parity, int stopBits);
    // 0: the port's own time-out again.
    void SetRequestTimeout(std::uint32_t ms);
    TExtensionSupport ExtensionSupport() const { return extensionSupport_; }
    // What the agent reported in force (8N1 while unknown or unsupported).
    TParity LineParity() const { return lineParity_; }
    int LineStopBits() const { return lineStopBits_; }
    // The response time-out in force, ms, as the agent reported it; 0: not known.
    std::uint32_t RequestTimeoutMs() const { return requestTimeoutMs_; }
    // vyagent's texts about its ports (docs/agent.md, sub-codes 7–9). When on, RequestPortInfo
    // first asks for them: a description of each port of the list and the reason before each
    // error 1. The maker's agent does not answer: then there are none, and nothing else changes.
    // Off by default.
    void SetPortTexts(bool on) { describePorts_ = on; }
    bool PortTexts() const { return describePorts_; }
    // The flags the agent said it will honour (agentlink::DescribeProblems, DescribePorts); 0
    // until it answers, and for good from an agent without the extension.
    std::uint8_t AgentDescribes() const { return agentDescribes_; }
    // What the agent said a port of the list is; nullptr when it said nothing.
    const TPortText* PortDescription(std::uint8_t port) const;
    // Why the port failed, told with the agent error reported last, if that was error 1 and the
    // agent said why; nothing otherwise.
    const std::optional<TPortText>& LastPortProblem() const { return lastPortProblem_; }
    // Sends a text of hex digits (two per byte, any case) as 4-byte chunks to the agent.
    // Throws EConvertError for an empty text (nothing sent) or at the first chunk that holds
    // a non-hex character (the chunks before it are sent); std::length_error for a text of
    // more than 255 chunks (2040 digits), before anything is sent.
    void SendHexString(std::uint8_t deviceNumber, std::string_view text);

    // --- Modbus CRC --------------------------------------------------------------------
    // CRC-16/MODBUS of Input. InputMode "HEX" (any case): two hex digits per byte, the byte
    // count being length/2 rounded half to even; "SYMB" (any case): one byte per char; any
    // other mode gives 0. Direction 1: the CRC value itself (high byte first when written as
    // "%4.4X"); any other: its bytes swapped, i.e. low byte first as on the Modbus wire.
    // Throws EConvertError for a HEX pair that is not a hexadecimal number.
    static std::uint16_t CalcCRC(std::string_view Input, std::string_view InputMode, std::uint8_t Direction);

    // --- Command cycle -----------------------------------------------------------------
    int AddCommand(const TCycleCommand& command);  // returns the new command's index
    void ClearCommands();
    bool CommandEnable() const;
    void SetCommandEnable(bool enable);
    int CommandInterval() const;
    void SetCommandInterval(int ms);
    int CurentCommand() const { return curentCommand_; }
    const std::vector<TCycleCommand>& Commands() const { return commands_; }
    // True when no request of the cycle is outstanding.
    bool Ready() const { return ready_; }
    // Off (the default): a tick that finds a request outstanding passes, and the next request
    // waits for the tick after the reply. On: such a tick is kept and taken as soon as the
    // reply is in, so a client on a busy shared line asks again while its turn is still
    // coming instead of up to one interval later. Never more than one request a tick.
    bool CatchUp() const { return catchUp_; }
    void SetCatchUp(bool on);

    // --- Properties --------------------------------------------------------------------
    int CRCDirection() const { return crcDirection_; }
    void SetCRCDirection(int direction) { crcDirection_ = direction; }
    bool EnableMBMonitoring() const { return enableMBMonitoring_; }
    void SetEnableMBMonitoring(bool enable) { enableMBMonitoring_ = enable; }
    // Port numbers reported by the agent, as decimal text, in the order received.
    const std::vector<std::string>& Ports() const { return ports_; }
    std::uint8_t Port() const { return port_; }
    std::uint32_t BaudRate() const { return baudRate_; }
    std::uint8_t DeviceNumber() const { return deviceNumber_; }
    platform::WindowHandle AgentHandle() const { return agentHandle_; }
    bool DesignState() const { return designState_; }
    // Hex digits of the reply being assembled.
    const std::string& ReceivedText() const { return receivedText_; }
    // True from the moment a request of the cycle goes out until its reply, a wrong-CRC or
    // exception reply, or an agent error ends it (or the cycle is stopped, cleared or
    // enabled afresh). Reply chunks and agent errors are heard only then.
    bool RequestOutstanding() const { return outstanding_; }

    // --- No silent stall -----------------------------------------------------------------
    // The agent ends every request with a reply or an error: within its response time-out once
    // the request has left, plus the reply's own time on the wire. A request that has heard
    // neither StallTimeout() after it went out is taken as lost (the agent no longer serves
    // this window under its device number, or hangs): the component registers again at once,
    // hears nothing from the agent until it is answered, raises OnStall and, once registered,
    // lets a running cycle go on.
    // The agent's response time-out, ms (vyagent's default; `vyagent --timeout` changes it).
    static constexpr int DefaultAgentTimeout = 1000;
    // Beyond the time-out and the wire time: other clients' exchanges on a shared port ahead
    // of ours (one each), the bus, a loaded machine.
    static constexpr int StallMargin = 5000;
    int AgentTimeout() const { return agentTimeout_; }
    void SetAgentTimeout(int ms) { agentTimeout_ = ms > 0 ? ms : DefaultAgentTimeout; }
    // AgentTimeout + the wire time of a request and the longest reply (1028 bytes, 11 bits
    // each) at the current baud rate (9600 before one is set) + StallMargin.
    int StallTimeout() const;
    // Requests taken as lost since construction.
    std::uint64_t Stalls() const { return stalls_; }

    // Messages the component did not act on, by reason. A log that is evidence must hold
    // only what the meter said, so nothing counted here reaches an event.
    struct IgnoredCounts {
        // A registration answer from another window while the registered agent lives
        // (only where the bus knows the sender).
        std::uint64_t ForeignRegistrations = 0;
        // A registration answer whose lParam is 0 or (where the sender is known) is not the
        // sender's own window.
        std::uint64_t BadRegistrations = 0;
        // Anything else from a window that is not the registered agent (sender known).
        std::uint64_t ForeignMessages = 0;
        // Reply chunks and agent errors (each message) while no request of the cycle is
        // outstanding.
        std::uint64_t Unrequested = 0;
    };
    const IgnoredCounts& Ignored() const { return ignored_; }

    // Identifiers registered for "WM_VYSKINIT", "WM_VYSKSENDSTRING", "WM_VYSKREGISTRATION",
    // "WM_VYSKERROR" (0 in design state).
    platform::MessageId MsgInit() const { return msgInit_; }
    platform::MessageId MsgSendString() const { return msgSendString_; }
    platform::MessageId MsgRegistration() const { return msgRegistration_; }
    platform::MessageId MsgError() const { return msgError_; }

    // A pending reply beyond this many hex digits (64 KiB) is dropped: a misbehaving agent
    // that never sends a last chunk cannot exhaust memory.
    static constexpr std::size_t MaxPendingDigits = 64 * 1024;
    // Longest port list kept; port numbers are one byte, so a real list is never longer.
    static constexpr std::size_t MaxPorts = 256;
    // Chunk count and chunk number are one byte each: 255 chunks of 8 digits at most.
    static constexpr std::size_t MaxChunks = 255;

    // --- Events ------------------------------------------------------------------------
    TSendStringEvent OnSendString;
    TRegistrationEvent OnRegistration;
    TErrorEvent OnError;
    TMBErrorEvent OnMBError;
    TNotifyEvent OnMBWrongCRC;
    TNotifyEvent OnNoActiveCommands;
    TNotifyEvent OnPortSettingsRefreshed;
    // A request got neither a reply nor an error within StallTimeout(); the component is
    // registering again.
    TNotifyEvent OnStall;
    WireEvent OnWire;

protected:
    // Registration: broadcast every second until the agent answers; from the second tick
    // on, each tick first reports error 5.
    virtual void RegistrationTimerTick();
    void BroadcastRegistration();

    void HandleInit(const platform::Message& msg);
    void HandleSendString(const platform::Message& msg);
    void HandleError(const platform::Message& msg);

    // Reply screening.
    bool CheckCRC(std::string_view Reply) const;
    std::uint8_t GetMBErrorCode(std::string_view Reply) const;

    virtual void CommandTimerTick();
    virtual void SendCurrentCommand();

    // Dispatchers: each does nothing, side effects included, when its event is empty —
    // except DoSendString, which makes a running cycle ready whether or not it has a handler.
    virtual void DoSendString(std::string_view Reply);
    virtual void DoRegistration(int deviceNumber, platform::WindowHandle agentHandle);
    virtual void DoError(std::uint8_t errorType);
    virtual void DoMBWrongCRC();
    virtual void DoMBError(std::uint8_t adress, std::uint8_t func, std::uint8_t errorType);
    virtual void DoNoActiveCommands();
    virtual void DoPortSettingsRefreshed();
    virtual void DoWire(WireKind kind, std::string_view hex, std::uint8_t errorType);
    virtual void DoStall();

private:
    void screenReply(const std::string& reply);
    bool acceptRegistration(const platform::Message& msg);
    // The registered agent's window has gone: search again as at construction.
    void agentGone();
    void sendInit(std::uint32_t wParam, std::uint32_t lParam);
    void makeReadyIfRunning();
    void stallTimerTick();

    platform::MessageBus& bus_;
    const bool designState_;

    bool enableMBMonitoring_ = false;
    bool firstRegistrationTick_ = true;
    bool ready_ = false;
    // Set by an accepted registration answer; where the bus can tell who sent a message,
    // from then on only the agent's window is heard, until the bus reports it gone.
    bool registered_ = false;
    bool outstanding_ = false;
    bool catchUp_ = false;
    bool tickMissed_ = false; // a tick found the last request outstanding (catch-up only)
    // Registering again after a stall: the cycle waits for the answer.
    bool reregistering_ = false;
    int agentTimeout_ = DefaultAgentTimeout;
    std::uint64_t stalls_ = 0;
    IgnoredCounts ignored_;
    platform::WindowHandle agentHandle_ = 0;
    int curentCommand_ = 0;
    int crcDirection_ = 0;
    std::uint32_t baudRate_ = 0;
    std::uint32_t maxBaudRate_ = 115200;
    std::uint8_t deviceNumber_ = 0;
    std::uint8_t port_ = 0;
    std::string receivedText_;
    std::vector<TCycleCommand> commands_;
    std::vector<std::string> ports_;
    bool describePorts_ = false;
    std::uint8_t agentDescribes_ = 0;
    std::map<std::uint8_t, TPortText> portDescriptions_;
    PortTextAssembler descriptionText_, problemText_;
    std::uint8_t descriptionPort_ = 0, problemPort_ = 0;
    // The reason that came for the request outstanding, waiting for its error 1.
    std::optional<TPortText> pendingPortProblem_;
    std::optional<TPortText> lastPortProblem_;
    TExtensionSupport extensionSupport_ = TExtensionSupport::Unknown;
    int extensionAnswersDue_ = 0;  // extension messages sent whose answer has not come
    // Settings questions asked and answered; the answer numbered extensionSettingsMark_ follows
    // the last extension message, so by then its answer is in, or never comes.
    std::uint64_t settingsAsked_ = 0, settingsAnswered_ = 0, extensionSettingsMark_ = 0;
    TParity lineParity_ = TParity::None;
    int lineStopBits_ = 1;
    std::uint32_t requestTimeoutMs_ = 0;

    platform::MessageId msgInit_ = 0;
    platform::MessageId msgSendString_ = 0;
    platform::MessageId msgRegistration_ = 0;
    platform::MessageId msgError_ = 0;

    std::unique_ptr<platform::Timer> commandTimer_;
    std::unique_ptr<platform::Timer> catchUpTimer_; // the kept tick, just after the reply
    std::unique_ptr<platform::Timer> registrationTimer_;
    // Restarted by every request of the cycle; when it fires with that request unanswered,
    // the request is lost.
    std::unique_ptr<platform::Timer> stallTimer_;
    // Last, so it goes first: no message reaches a half-destroyed component.
    std::unique_ptr<platform::BusWindow> window_;
};

} // namespace agentlink
