#pragma once
// Test helpers for the agent link: a fake agent window on the in-process bus and a log of the
// component's events; the independent CRC reference is the tests' shared one.

#include "agentlink/FormAgent.h"
#include "wire/HexText.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/support/ModbusReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace agentlink_test {

using testsupport::Crc16Modbus;

using wire::BytesToHex;

// A frame in hex with its CRC appended low byte first, as on the Modbus wire.
inline std::string WithCrc(const std::string& hex) {
    std::vector<std::uint8_t> bytes = wire::HexToBytes(hex);
    const std::uint16_t crc = Crc16Modbus(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return BytesToHex(bytes);
}

struct Received {
    std::string name;  // registered name of the message
    std::uint32_t wParam;
    std::uint32_t lParam;
    platform::WindowHandle sender;
    std::int64_t at;   // virtual time of arrival, ms
};

// A window on the bus that records everything it receives and, when `answer` is set,
// reassembles requests and answers them in chunks the way the agent does: chunk k of
// count carries k in bits 24–31 and count in bits 16–23 (equal only on the last), the
// valid bytes of the last chunk in bits 0–7.
class FakeAgent {
public:
    FakeAgent(platform::InProcBus& bus, platform::VirtualClock& clock) : bus_(bus), clock_(clock) {
        window_ = bus_.createWindow([this](const platform::Message& m) { onMessage(m); });
    }

    platform::WindowHandle handle() const { return window_->handle(); }

    // Request text (upper case, CRC included) → reply text to send back, or nothing.
    std::function<std::optional<std::string>(const std::string&)> answer;
    std::vector<Received> received;
    std::vector<std::string> requests;  // every completed request, in order
    // When set, every registration broadcast is answered at once, from inside the broadcast,
    // with this device number.
    std::optional<std::uint8_t> registrationAnswer;
    // Where replies go when the bus does not tell who sent the request (Win32).
    platform::WindowHandle client = 0;

    std::vector<Received> named(const std::string& name) const {
        std::vector<Received> out;
        for (const auto& r : received)
            if (r.name == name) out.push_back(r);
        return out;
    }

    // Sends a hex text to `to` as reply chunks.
    void sendReply(platform::WindowHandle to, const std::string& hex) {
        const std::size_t bytes = hex.size() / 2;
        const std::size_t count = (bytes + 3) / 4;
        const std::uint32_t id = bus_.registerMessage("WM_VYSKSENDSTRING");
        for (std::size_t k = 1; k <= count; ++k) {
            std::string chunk = hex.substr(8 * (k - 1), 8);
            chunk.append(8 - chunk.size(), '0');
            const std::uint32_t valid = k == count ? static_cast<std::uint32_t>(bytes - 4 * (count - 1)) % 4 : 0;
            const std::uint32_t w = static_cast<std::uint32_t>(k) << 24 | static_cast<std::uint32_t>(count) << 16 | valid;
            bus_.send(handle(), to, id, w, static_cast<std::uint32_t>(std::stoul(chunk, nullptr, 16)));
        }
    }

private:
    void onMessage(const platform::Message& m) {
        const std::string name = bus_.messageName(m.id);
        received.push_back({name, m.wParam, m.lParam, m.sender, clock_.now()});
        if (name == "WM_VYSKREGISTRATION" && registrationAnswer)
            bus_.send(handle(), m.wParam, bus_.registerMessage("WM_VYSKINIT"),
                      std::uint32_t{*registrationAnswer} << 24, handle());
        if (name != "WM_VYSKSENDSTRING") return;
        const std::uint32_t count = (m.wParam >> 16) & 0xFF, k = (m.wParam >> 8) & 0xFF;
        if (k == 1) pending_.clear();  // a new request: whatever was left of another is dropped
        wire::AppendHex(pending_, m.lParam, 8);
        if (k != count) return;
        const std::uint32_t last = m.wParam & 0xFF;
        if (last != 0) pending_.resize(pending_.size() - (4 - last) * 2);
        std::string request;
        request.swap(pending_);
        requests.push_back(request);
        if (answer)
            if (auto reply = answer(request)) sendReply(m.sender != 0 ? m.sender : client, *reply);
    }

    platform::InProcBus& bus_;
    platform::VirtualClock& clock_;
    std::unique_ptr<platform::BusWindow> window_;
    std::string pending_;
};

// Everything the component reports, as short texts in order.
struct EventLog {
    std::vector<std::string> lines;
    std::vector<std::vector<std::uint8_t>> requests;  // the bytes of every OnSendString

    void attach(agentlink::TFormAgent& fa) {
        fa.OnSendString = [this](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int cmd, int ex, int cnt) {
            requests.emplace_back(r.begin(), r.end());
            lines.push_back("send " + BytesToHex(requests.back()) + " cmd=" + std::to_string(cmd) + " ex=" +
                            std::to_string(ex) + " cnt=" + std::to_string(cnt));
        };
        fa.OnMBWrongCRC = [this](agentlink::TFormAgent*) { lines.push_back("wrongcrc"); };
        fa.OnMBError = [this](agentlink::TFormAgent*, std::uint8_t a, std::uint8_t f, std::uint8_t e) {
            lines.push_back("mberror " + std::to_string(a) + " " + std::to_string(f) + " " + std::to_string(e));
        };
        fa.OnError = [this](agentlink::TFormAgent*, std::uint8_t e) { lines.push_back("error " + std::to_string(e)); };
    }
};

// The component, a fake agent and an event log on one in-process bus and virtual clock.
class AgentLinkTest : public ::testing::Test {
protected:
    platform::InProcBus bus;
    platform::VirtualClock clock;
    FakeAgent agent{bus, clock};
    std::unique_ptr<agentlink::TFormAgent> fa = std::make_unique<agentlink::TFormAgent>(bus, clock);
    EventLog log;

    void SetUp() override { log.attach(*fa); }

    // The agent answers the registration: device number in bits 24–31, its window in lParam.
    void registerAgent(std::uint8_t deviceNumber = 1) {
        fromAgent("WM_VYSKINIT", std::uint32_t{deviceNumber} << 24, agent.handle());
    }
    void fromAgent(const std::string& name, std::uint32_t w, std::uint32_t l) {
        bus.send(agent.handle(), fa->handle(), bus.registerMessage(name), w, l);
        bus.deliverQueued();
    }
    // Puts one request of the cycle on its way, so that the agent's next reply or error
    // answers something: the component hears replies and errors only then.
    void awaitReply() {
        if (fa->Commands().empty()) fa->AddCommand({"2411", 0, 1, 0});
        fa->SetCommandEnable(true);
        run(fa->CommandInterval());
        ASSERT_TRUE(fa->RequestOutstanding());
    }
    // Moves virtual time on in steps, letting queued messages through after each step.
    void run(std::int64_t ms, std::int64_t step = 50) {
        for (std::int64_t t = 0; t < ms; t += step) {
            clock.advance(step);
            bus.deliverQueued();
        }
    }
};

} // namespace agentlink_test
