#pragma once
// The poll controller: the program's side of the conversation with the meter.
//
// It starts the link once an agent has registered, identifies the meter with a Report Slave
// ID probe sent in both CRC byte orders, takes the meter's clock and CRC order from its
// identification text, and then lets the agent link's command cycle alternate the spectrum
// read and the parameter read. Every reply becomes the current record (Snapshot); listeners
// draw it, append it to the log file and refill the memo, in the order they were added.
//
// Toolkit-free: the window binds the agent link's events to it and listens; tests drive it
// with the in-process bus and the virtual clock alone.

#include "agentlink/FormAgent.h"
#include "platform/MessageBus.h"
#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "record/MeasureRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spectr {

// The poll controller's state. The program keeps one (the main window's module state); the
// controller given it is its one writer.
struct PollState {
    std::uint8_t NetAddr = 36;                 // Modbus address of the meter
    bool Identified = false;                   // the identification reply of this link start came
    std::uint8_t ProbeCRCDirection = 0;        // CRC order of the probe being built
    std::int32_t ClockFreq = kDefaultClockFreq; // Hz, chosen by identification
    platform::WindowHandle AgentWindow = 0;    // 0 until an agent registers
    std::int32_t ReplyCount = 0;               // replies handled since the last link stop
    std::int32_t ErrorCount = 0;               // agent errors of type 2 since the last link stop
    std::uint8_t LastAddress = 0;              // address byte of the last handled reply
    bool Embedded = false;                     // started by another program with a command line
    // Parity and stop bits chosen for the link ("8E1"); empty: none chosen, the port's own.
    std::string Line;
    TMeasureRecord Snapshot;                   // the current record
    DecodedParams Params;                      // texts of the last parameter block, MaxFreq
};

// What a registration takes from the settings (section COM), with the defaults for missing keys.
struct StoredLink {
    static constexpr std::int32_t kDefaultPort = 1;
    static constexpr std::int32_t kDefaultBaudRate = 9600;
    static constexpr std::int32_t kDefaultNetAddr = 36;
    static constexpr bool kDefaultEnabled = false;
    std::int32_t Port = kDefaultPort;
    std::int32_t BaudRate = kDefaultBaudRate;
    std::int32_t NetAddr = kDefaultNetAddr;
    bool Enabled = kDefaultEnabled;
    std::string Line;  // parity and stop bits ("8E1"); empty or unknown: the port's own
};

// What happened, for those who show or keep it. Every call runs on the caller's thread, from
// inside the controller's handler; an exception thrown here ends that handler (a failed log
// write leaves the memo of that reply unrefreshed) and reaches the one who called it.
class PollListener {
public:
    virtual ~PollListener() = default;
    // An agent registered; the link buttons may be used.
    virtual void AgentRegistered(platform::WindowHandle /*agent*/) {}
    // The probes of a link start are in the cycle.
    virtual void LinkStarted() {}
    // The meter named itself; the polling requests are in the cycle.
    virtual void DeviceIdentified(std::string_view /*windows1251Id*/) {}
    // The meter answered an identification probe with a Modbus exception; the probes go on.
    virtual void IdentificationRefused(std::uint8_t /*exceptionCode*/) {}
    // Snapshot holds a spectrum to show (a live reply or a record of a loaded file).
    virtual void SpectrumShown(const TMeasureRecord& /*snapshot*/) {}
    // A parameter block was decoded into the state's Params.
    virtual void ParametersDecoded(const DecodedParams& /*params*/) {}
    // A live reply was stored in Snapshot (the log writer appends it while recording).
    virtual void ReplyStored(const TMeasureRecord& /*snapshot*/) {}
    // Snapshot or Params changed: the texts shown from them are due.
    virtual void SnapshotChanged() {}
    // An agent error of type 2 was counted.
    virtual void NoAnswerCounted() {}
    // The link stops; the counters still hold the run that ends.
    virtual void LinkStopping() {}
};

class PollController {
public:
    // `now` gives the local date and time as an OLE Automation date; `decimalSeparator` the
    // user's decimal separator for the decoded texts.
    PollController(agentlink::TFormAgent& link, PollState& state, std::function<double()> now,
                   std::function<std::string()> decimalSeparator);

    PollController(const PollController&) = delete;
    PollController& operator=(const PollController&) = delete;

    // Listeners are told in the order they were added; none is owned.
    void AddListener(PollListener& listener);
    void RemoveListener(PollListener& listener);

    PollState& State() { return state_; }
    const PollState& State() const { return state_; }

    // ---- The agent link's events and the two link buttons ----
    // `viewing`: the window shows a log file, which live replies must not overwrite, so the
    // link is not started.
    void Registration(platform::WindowHandle agentHandle, const StoredLink& stored, bool viewing);
    void LinkStart();
    void Reply(std::span<const std::uint8_t> reply, int command);
    void LinkStop();
    void Error(std::uint8_t errorType);

    // After the link settings were applied: a running link that was started at another port
    // or address may now reach another meter, so it identifies again.
    void LinkSettingsApplied();

    // Parity and stop bits for the link (8N1, 8E1, 8O1, 8N2; anything else: the port's own),
    // sent through the agent's line settings extension. An agent without it keeps 8N1: the
    // link's ExtensionSupport() says so once the agent has answered, and LineRefused() is true.
    void SetLine(const std::string& name);
    // A line other than 8N1 was chosen and the agent does not have the extension.
    bool LineRefused() const;

    // A record of a loaded file becomes Snapshot and is shown the way a live reply is, but is
    // neither counted nor logged. A parameter record is decoded with the clock of the meter
    // named in it (the current clock for a meter outside the table), the live clock staying as
    // it is. With `paramsBefore`, a spectrum record is shown with the values of the parameter
    // record it returns (the one nearest before it in the file), or with none when it returns
    // nothing, as stepping through the file would show it.
    void ShowRecord(const TMeasureRecord& record,
                    const std::function<std::optional<TMeasureRecord>()>& paramsBefore = {});

    // Decodes a parameter block into Params with the current clock.
    void DecodeParams(std::span<const std::uint8_t> reply);

    // The request text for `fixedPart` at NetAddr with the CRC in `direction` order.
    std::string BuildRequest(std::string_view fixedPart, std::uint8_t direction) const;

private:
    void identify(std::span<const std::uint8_t> reply);
    void decodeRecord(const TMeasureRecord& record);
    void decode(std::span<const std::uint8_t> reply, std::int32_t clockFreq);
    void addCommand(std::string text);
    template <class F>
    void tell(F&& f) {
        // A copy: a listener may add or remove listeners while being told.
        const std::vector<PollListener*> listeners = listeners_;
        for (PollListener* l : listeners)
            f(*l);
    }

    agentlink::TFormAgent& link_;
    PollState& state_;
    std::function<double()> now_;
    std::function<std::string()> decimalSeparator_;
    std::vector<PollListener*> listeners_;
    // Port and address the running link was started, and so identified, with.
    std::uint8_t linkPort_ = 0;
    std::uint8_t linkAddr_ = 0;
};

} // namespace spectr
