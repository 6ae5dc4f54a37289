#include "polling/PollController.h"

#include "polling/PollRequests.h"

#include "agentlink/LineSetting.h"

#include <algorithm>
#include <utility>

namespace spectr {

namespace {

// Every request is sent whenever its turn comes, one execution per turn.
agentlink::TCycleCommand Command(std::string text) {
    agentlink::TCycleCommand c;
    c.Text = std::move(text);
    c.SendMode = 0;
    c.Executions = 1;
    return c;
}

// The agent link's CRC value of raw bytes in the given order (high byte first when written).
std::uint16_t CrcOfBytes(std::span<const std::uint8_t> bytes, std::uint8_t direction) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return agentlink::TFormAgent::CalcCRC(text, "SYMB", direction);
}

} // namespace

PollController::PollController(agentlink::TFormAgent& link, PollState& state, std::function<double()> now,
                               std::function<std::string()> decimalSeparator)
    : link_(link), state_(state), now_(std::move(now)), decimalSeparator_(std::move(decimalSeparator)) {}

void PollController::AddListener(PollListener& listener) { listeners_.push_back(&listener); }

void PollController::RemoveListener(PollListener& listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

std::string PollController::BuildRequest(std::string_view fixedPart, std::uint8_t direction) const {
    return spectr::BuildRequest(state_.NetAddr, fixedPart, [direction](std::string_view text) {
        return agentlink::TFormAgent::CalcCRC(text, "HEX", direction);
    });
}

void PollController::addCommand(std::string text) { link_.AddCommand(Command(std::move(text))); }

// ---- Registration and the two link buttons --------------------------------------------------

void PollController::Registration(platform::WindowHandle agentHandle, const StoredLink& stored, bool viewing) {
    state_.AgentWindow = agentHandle;
    tell([&](PollListener& l) { l.AgentRegistered(agentHandle); });
    link_.SetBaudRate(static_cast<std::uint32_t>(stored.BaudRate));
    // An embedded start took port and address from its command line.
    if (!state_.Embedded) {
        state_.NetAddr = static_cast<std::uint8_t>(stored.NetAddr);
        link_.SetPort(static_cast<std::uint8_t>(stored.Port));
    }
    // The stored parity and stop bits, or the port's own: either way the agent's answer tells
    // whether it has the line settings extension (the maker's agent ignores the message).
    SetLine(stored.Line);
    if (viewing)
        return;
    // Both may apply: the second start rebuilds the same probes.
    if (stored.Enabled)
        LinkStart();
    if (state_.Embedded)
        LinkStart();
}

void PollController::LinkStart() {
    link_.ClearCommands();
    // Until identification every complete reply comes through unscreened: the meter's CRC
    // order is not known yet.
    link_.SetEnableMBMonitoring(false);
    state_.Identified = false;
    state_.ProbeCRCDirection = 1;
    std::string probe = BuildRequest(ProbeFunction, state_.ProbeCRCDirection);
    link_.SetCommandInterval(500);
    addCommand(std::move(probe));
    state_.ProbeCRCDirection = 0;
    addCommand(BuildRequest(ProbeFunction, state_.ProbeCRCDirection));
    link_.SetCommandEnable(true);
    linkPort_ = link_.Port();
    linkAddr_ = state_.NetAddr;
    tell([](PollListener& l) { l.LinkStarted(); });
}

void PollController::LinkStop() {
    link_.SetCommandEnable(false);
    tell([](PollListener& l) { l.LinkStopping(); });
    state_.ErrorCount = 0;
    state_.ReplyCount = 0;
}

void PollController::Error(std::uint8_t errorType) {
    if (errorType != 2)
        return;
    ++state_.ErrorCount;
    tell([](PollListener& l) { l.NoAnswerCounted(); });
}

void PollController::LinkSettingsApplied() {
    if (link_.CommandEnable() && (link_.Port() != linkPort_ || state_.NetAddr != linkAddr_))
        LinkStart();
}

void PollController::SetLine(const std::string& name) {
    const std::optional<agentlink::TLineSetting> line = agentlink::LineSettingFrom(name);
    state_.Line = line ? line->Name : std::string();
    if (line)
        link_.SetLineSettings(line->Parity, line->StopBits);
    else
        link_.SetLineSettings(agentlink::TFormAgent::TParity::PortDefault, 0);
}

bool PollController::LineRefused() const {
    return !state_.Line.empty() && state_.Line != "8N1" &&
           link_.ExtensionSupport() == agentlink::TFormAgent::TExtensionSupport::Unsupported;
}

// ---- Replies ----------------------------------------------------------------------------------

void PollController::identify(std::span<const std::uint8_t> reply) {
    // A meter that refuses to name itself is told about; the probes go on at their own pace.
    if (const std::optional<std::uint8_t> code = SlaveIdException(reply, CrcOfBytes)) {
        tell([&](PollListener& l) { l.IdentificationRefused(*code); });
        return;
    }
    // Until identification every reply arrives unscreened: a late reply to the request before
    // the link start, or a damaged one, must not be taken for the meter's identification.
    if (!IsSlaveIdReply(reply, CrcOfBytes))
        return;
    const std::string id = IdentificationText(reply);
    if (const auto device = LookupDevice(id)) {
        state_.ClockFreq = device->ClockFreq;
        link_.SetCRCDirection(device->CRCDirection);
    }
    state_.Snapshot.SetDeviceId(id);
    link_.ClearCommands();
    state_.Identified = true;
    // From here on the agent link drops replies with a wrong CRC or an exception flag.
    link_.SetEnableMBMonitoring(true);
    const auto direction = static_cast<std::uint8_t>(link_.CRCDirection());
    std::string spectrum = BuildRequest(SpectrumRead, direction);
    link_.SetCommandInterval(1000);
    addCommand(std::move(spectrum));
    addCommand(BuildRequest(ParamRead, direction));
    link_.SetCommandEnable(true);
    tell([&](PollListener& l) { l.DeviceIdentified(state_.Snapshot.DeviceIdBytes()); });
}

void PollController::Reply(std::span<const std::uint8_t> reply, int command) {
    if (!state_.Identified) {
        identify(reply); // neither counted, stored, logged nor shown
        return;
    }
    ++state_.ReplyCount;
    TMeasureRecord& s = state_.Snapshot;
    if (command == 0)
        s.Kind = kKindSpectrum;
    else if (command == 1)
        s.Kind = kKindParams;
    state_.LastAddress = reply.empty() ? 0 : reply[0];
    s.Time = now_();
    // A reply longer than Data (606 bytes) is stored cut to 606.
    s.SetData(reply);
    if (command == 0)
        tell([&](PollListener& l) { l.SpectrumShown(s); });
    if (command == 1)
        DecodeParams(reply);
    tell([&](PollListener& l) { l.ReplyStored(s); });
    tell([](PollListener& l) { l.SnapshotChanged(); });
}

void PollController::ShowRecord(const TMeasureRecord& record,
                                const std::function<std::optional<TMeasureRecord>()>& paramsBefore) {
    TMeasureRecord& s = state_.Snapshot;
    s = record;
    if (s.Kind == kKindSpectrum) {
        if (paramsBefore) {
            // Before the curve: the analysis view draws its axis in the frequencies decoded here.
            if (const std::optional<TMeasureRecord> p = paramsBefore()) {
                decodeRecord(*p);
            } else {
                // Nothing known at this point of the file: no values rather than another point's.
                const double maxFreq = state_.Params.MaxFreq;
                state_.Params = DecodedParams{};
                state_.Params.MaxFreq = maxFreq;
            }
        }
        tell([&](PollListener& l) { l.SpectrumShown(s); });
    }
    if (s.Kind == kKindParams)
        decodeRecord(s);
    tell([](PollListener& l) { l.SnapshotChanged(); });
}

void PollController::decodeRecord(const TMeasureRecord& record) {
    // A DataLen above 606 (a foreign file) is read as 606: never past the record's end.
    decode(record.ValidData(), RecordClock(record.DeviceIdBytes(), state_.ClockFreq));
}

void PollController::DecodeParams(std::span<const std::uint8_t> reply) { decode(reply, state_.ClockFreq); }

void PollController::decode(std::span<const std::uint8_t> reply, std::int32_t clockFreq) {
    state_.Params = spectr::DecodeParams(reply, clockFreq, state_.Params.MaxFreq, decimalSeparator_());
    tell([&](PollListener& l) { l.ParametersDecoded(state_.Params); });
}

} // namespace spectr
