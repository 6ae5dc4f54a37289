// Memory of the traffic ring as polling fills it: the heap the ring holds after n exchanges of a
// spectrum poll (requests of 8 bytes; replies of 519 and 183 bytes, alternating, as the window
// polls spectrum and parameters), beside the yardstick of the frames' own bytes. The ring keeps
// the last TrafficLog::DefaultCapacity exchanges, so the curve must rise to that many and then
// stay flat. Also the time to take in one exchange (request and reply, as hex text).

#include "wire/HexText.h"
#include "wire/Crc.h"
#include "agentlink/Traffic.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A good Read Input Registers frame of n bytes as the link hands it over: upper-case hex.
std::string frameHex(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(n - 2);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] = 0x24;
    b[1] = 0x04;
    wire::appendCrc(b, false);
    return wire::BytesToHex(b, "");
}

struct Poll {
    std::string spectrumRequest = frameHex(8, 1), spectrumReply = frameHex(519, 2);
    std::string paramsRequest = frameHex(8, 3), paramsReply = frameHex(183, 4);
    void exchange(agentlink::TrafficLog& log, std::int64_t i) const {
        const bool spectrum = i % 2 == 0;
        log.request(i * 1000, spectrum ? spectrumRequest : paramsRequest);
        log.reply(i * 1000 + 600, spectrum ? spectrumReply : paramsReply);
    }
    // The frames' bytes of the last `kept` of n exchanges.
    static double wireBytes(std::int64_t n, std::int64_t kept) {
        double sum = 0;
        for (std::int64_t i = n - kept; i < n; ++i) sum += 8 + (i % 2 == 0 ? 519 : 183);
        return sum;
    }
};

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_TrafficRingMemory(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const Poll poll;
    double heap = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        auto log = std::make_unique<agentlink::TrafficLog>();
        for (std::int64_t i = 0; i < n; ++i) poll.exchange(*log, i);
        heap = static_cast<double>(HeapInUse() - before);
        kept = log->exchanges().size();
    }
    state.counters["exchanges_kept"] = static_cast<double>(kept);
    state.counters["heap_MiB"] = heap / (1 << 20);
    state.counters["bytes_per_exchange"] = kept ? heap / static_cast<double>(kept) : 0;
    state.counters["wire_bytes_per_exchange"] = kept ? Poll::wireBytes(n, static_cast<std::int64_t>(kept)) / static_cast<double>(kept) : 0;
    state.counters["ratio_to_wire"] = kept ? heap / Poll::wireBytes(n, static_cast<std::int64_t>(kept)) : 0;
}
BENCHMARK(BM_TrafficRingMemory)
    ->Arg(1000)->Arg(2500)->Arg(5000)->Arg(7500)->Arg(10000)->Arg(15000)->Arg(20000)->Arg(40000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// One exchange into a full ring (the oldest leaves): the steady state while polling.
void BM_TrafficExchangeIntoFullRing(benchmark::State& state) {
    const Poll poll;
    agentlink::TrafficLog log;
    std::int64_t i = 0;
    for (; i < static_cast<std::int64_t>(agentlink::TrafficLog::DefaultCapacity); ++i) poll.exchange(log, i);
    for (auto _ : state) poll.exchange(log, i++);
    benchmark::DoNotOptimize(log.exchanges().back().number);
}
BENCHMARK(BM_TrafficExchangeIntoFullRing)->Unit(benchmark::kMicrosecond);

} // namespace
