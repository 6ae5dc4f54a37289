// Arbitrary traffic and timer ticks against a TFormAgent with a running command cycle.
// The component must never crash, read out of bounds or hold unbounded state, whatever the
// agent (or any other window) sends and whatever the host does in between.

#include "agentlink/FormAgent.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr std::size_t MaxCommands = 16;

volatile std::size_t sink;  // keeps the handlers' reads from being optimised away

const char* const Texts[] = {
    "01110FC0",           // a short request
    "0104000000010000",   // two chunks
    "01G3",               // not hex: the tick fails with a conversion error
    "",                   // empty: the same
    "ABC",                // odd length
};

void check(const agentlink::TFormAgent& fa) {
    if (fa.ReceivedText().size() > agentlink::TFormAgent::MaxPendingDigits + 8) std::abort();
    if (fa.Ports().size() > agentlink::TFormAgent::MaxPorts) std::abort();
    if (fa.Commands().size() > MaxCommands) std::abort();
    if (fa.CurentCommand() < -1 || fa.CurentCommand() > static_cast<int>(fa.Commands().size())) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    platform::InProcBus bus;
    platform::VirtualClock clock;
    std::size_t agentGot = 0;
    auto agent = bus.createWindow([&](const platform::Message&) { ++agentGot; });
    auto stranger = bus.createWindow([](const platform::Message&) {});
    agentlink::TFormAgent fa(bus, clock);

    // Handlers read everything they are given and sometimes act on the component, as hosts do.
    std::size_t sum = 0;
    fa.OnSendString = [&](agentlink::TFormAgent* s, std::span<const std::uint8_t> r, int cmd, int, int) {
        for (auto b : r) sum += b;
        if (cmd == 1 && !r.empty() && r[0] == 0x42) s->ClearCommands();
    };
    fa.OnRegistration = [&](agentlink::TFormAgent* s, int, platform::WindowHandle) { s->SetBaudRate(9600); };
    fa.OnError = [&](agentlink::TFormAgent*, std::uint8_t e) { sum += e; };
    fa.OnMBError = [&](agentlink::TFormAgent*, std::uint8_t a, std::uint8_t f, std::uint8_t e) { sum += a + f + e; };
    fa.OnPortSettingsRefreshed = [&](agentlink::TFormAgent* s) { sum += s->Ports().size(); };

    fa.AddCommand({Texts[0], 0, 1, 0});
    fa.AddCommand({Texts[1], 1, 3, 0});
    fa.SetCommandInterval(100);
    fa.SetCommandEnable(true);

    const platform::MessageId ids[] = {fa.MsgInit(), fa.MsgSendString(), fa.MsgError(), fa.MsgRegistration()};
    while (in.remaining_bytes() > 0) {
        try {
            switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: case 1: case 2: case 3: case 4: {  // a message to the component
                const int which = in.ConsumeIntegralInRange<int>(0, 4);
                const platform::MessageId id = which < 4 ? ids[which] : in.ConsumeIntegral<std::uint32_t>();
                const auto w = in.ConsumeIntegral<std::uint32_t>();
                const auto l = in.ConsumeIntegral<std::uint32_t>();
                platform::WindowHandle from = 0;
                switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                case 0: from = agent->handle(); break;
                case 1: from = stranger->handle(); break;
                case 2: from = 0; break;
                default: from = in.ConsumeIntegral<std::uint32_t>(); break;
                }
                // A registration answer names the agent's window or any other value.
                const std::uint32_t lp = (which == 0 && ((w >> 16) & 0xFF) == 0 && (l & 1)) ? agent->handle() : l;
                bus.setSenderKnown(from != 0);
                bus.send(from, fa.handle(), id, w, lp);
                bus.setSenderKnown(true);
                break;
            }
            case 5:
                clock.advance(in.ConsumeIntegralInRange<int>(0, 5000));
                break;
            case 6:
                fa.SetCommandEnable(in.ConsumeBool());
                break;
            case 7:
                if (fa.Commands().size() < MaxCommands)
                    fa.AddCommand({Texts[in.ConsumeIntegralInRange<int>(0, 4)], in.ConsumeIntegral<std::uint8_t>(),
                                   in.ConsumeIntegralInRange<int>(-2, 5), in.ConsumeIntegralInRange<int>(-2, 5)});
                else
                    fa.ClearCommands();
                break;
            case 8:
                // 10 ms at least: a 5 s advance then costs at most 500 ticks.
                fa.SetCommandInterval(in.ConsumeIntegralInRange<int>(10, 2000));
                break;
            default:
                switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                case 0: fa.SetCRCDirection(in.ConsumeIntegral<int>()); break;
                case 1: fa.SetEnableMBMonitoring(in.ConsumeBool()); break;
                case 2: fa.SetPort(in.ConsumeIntegral<std::uint8_t>()); break;
                default: fa.SetBaudRate(in.ConsumeIntegral<std::uint32_t>()); break;
                }
                break;
            }
        } catch (const spectr::EConvertError&) {
            // A bad command text fails its tick; the application shows it and goes on.
        } catch (const std::length_error&) {
        }
        check(fa);
    }
    sink = sum + agentGot;
    return 0;
}
