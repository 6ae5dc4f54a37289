// Cost of the simulated meter inside the agent's sim: ports: building a reply must stay far
// below its wire time (519 bytes at 115200 baud: 45 ms).

#include "simulator/FlowMeter.h"
#include "wire/Crc.h"
#include "simulator/RtuFramer.h"

#include <benchmark/benchmark.h>

namespace {

std::vector<std::uint8_t> request(std::uint16_t start, std::uint16_t count)
{
    // Address 36, function 0x04 (read input registers), then start and count high byte first; the
    // CRC goes on the end.
    std::vector<std::uint8_t> r{36, 0x04, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                                static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    wire::appendCrc(r, false);
    return r;
}

void BM_SpectrumReply(benchmark::State& state)
{
    // A meter with default settings.
    sim::FlowMeter meter({});
    const auto req = request(0x00FF, 257);
    double t = 0;
    // Time advances one second per call, so each reply is built for a new moment.
    for (auto _ : state) {
        auto reply = meter.respond(req, t += 1.0);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SpectrumReply);

void BM_ParameterReply(benchmark::State& state)
{
    sim::FlowMeter meter({});
    // The parameter block: 89 registers from 0.
    const auto req = request(0x0000, 89);
    double t = 0;
    for (auto _ : state) {
        auto reply = meter.respond(req, t += 1.0);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ParameterReply);

void BM_FramerByteByByte(benchmark::State& state)
{
    const auto req = request(0x00FF, 257);
    sim::RtuFramer framer;
    for (auto _ : state) {
        // One byte per call, as bytes would come from a serial line, so the framer's per-call cost
        // is measured.
        for (std::uint8_t b : req) {
            auto frames = framer.feed(std::span<const std::uint8_t>(&b, 1));
            benchmark::DoNotOptimize(frames);
        }
    }
    // Bytes processed are the request length times the iterations, so the rate reads as framed
    // bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * req.size()));
}
BENCHMARK(BM_FramerByteByByte);

} // namespace
