// CRC and transport costs of the agent link.
//
// A spectrum reply is 519 bytes (address, function, 2 × 257 register bytes, CRC): 1038 hex
// digits, 130 chunks of 4 bytes. These measure what one such reply costs us, apart from the bus.

#include "agentlink/FormAgent.h"
#include "wire/HexText.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ReplyBytes = 519;

// CRC-16/MODBUS bit by bit: the reference the tables replace.
std::uint16_t bitwiseCrc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::vector<std::uint8_t> frame(std::size_t n) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> b(n - 2);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] = 0x01;  // device 1, Read Input Registers: not an exception reply
    b[1] = 0x04;
    const std::uint16_t crc = bitwiseCrc(b.data(), b.size());
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first on the wire
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}

std::string hex(const std::vector<std::uint8_t>& b) { return wire::BytesToHex(b); }

void BM_CalcCRC_Hex(benchmark::State& state) {
    const std::string text = hex(frame(ReplyBytes));
    for (auto _ : state) benchmark::DoNotOptimize(agentlink::TFormAgent::CalcCRC(text, "HEX", 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ReplyBytes));
}
BENCHMARK(BM_CalcCRC_Hex);

void BM_CalcCRC_Symb(benchmark::State& state) {
    const auto b = frame(ReplyBytes);
    const std::string text(b.begin(), b.end());
    for (auto _ : state) benchmark::DoNotOptimize(agentlink::TFormAgent::CalcCRC(text, "SYMB", 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ReplyBytes));
}
BENCHMARK(BM_CalcCRC_Symb);

void BM_BitwiseCrcReference(benchmark::State& state) {
    const auto b = frame(ReplyBytes);
    for (auto _ : state) benchmark::DoNotOptimize(bitwiseCrc(b.data(), b.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ReplyBytes));
}
BENCHMARK(BM_BitwiseCrcReference);

// A 519-byte request cut into 130 chunks and sent to a window that only counts them.
void BM_SendHexString519(benchmark::State& state) {
    platform::InProcBus bus;
    platform::VirtualClock clock;
    agentlink::TFormAgent fa(bus, clock);
    std::size_t chunks = 0;
    auto agent = bus.createWindow([&](const platform::Message&) { ++chunks; });
    bus.send(agent->handle(), fa.handle(), fa.MsgInit(), 0x01000000, agent->handle());
    const std::string text = hex(frame(ReplyBytes));
    for (auto _ : state) fa.SendHexString(1, text);
    if (chunks != 130 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("wrong number of chunks");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SendHexString519);

// A 519-byte reply arriving as 130 chunks: reassembly, CRC check, bytes to OnSendString.
void BM_ReceiveReply519(benchmark::State& state) {
    platform::InProcBus bus;
    platform::VirtualClock clock;
    agentlink::TFormAgent fa(bus, clock);
    auto agent = bus.createWindow([](const platform::Message&) {});
    const auto id = fa.MsgSendString();
    bus.send(agent->handle(), fa.handle(), fa.MsgInit(), 0x01000000, agent->handle());
    std::size_t good = 0;
    fa.OnSendString = [&](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
        good += r.size() == ReplyBytes;
    };
    // Chunk k of 130 carries k in bits 24–31 and 130 in bits 16–23; the last holds 3 bytes.
    const auto b = frame(ReplyBytes);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    for (std::size_t k = 0; k * 4 < b.size(); ++k) {
        std::uint32_t l = 0;
        for (std::size_t i = 0; i < 4; ++i) l = l << 8 | (4 * k + i < b.size() ? b[4 * k + i] : 0);
        const std::uint32_t count = 130, last = k + 1 == count ? 3 : 0;
        chunks.emplace_back(static_cast<std::uint32_t>(k + 1) << 24 | count << 16 | last, l);
    }
    for (auto _ : state)
        for (auto [w, l] : chunks) bus.send(agent->handle(), fa.handle(), id, w, l);
    if (good != static_cast<std::size_t>(state.iterations())) state.SkipWithError("reply not delivered");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ReceiveReply519);

} // namespace
