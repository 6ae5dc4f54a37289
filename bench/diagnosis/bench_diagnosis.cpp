// Cost of the health indicators: one spectrum record (goal under 50 us), a five-minute window,
// and a verification pass over a simulated 24-hour log against a plain read of the same file.
// Yardsticks run beside them: the simulated meter building the same spectrum, and the read.

#include "diagnosis/Verify.h"
#include "logfiles/LogStream.h"
#include "record/MeasureRecord.h"
#include "simulator/FlowMeter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

std::vector<std::uint8_t> frameOf(const std::vector<std::uint16_t>& regs)
{
    std::vector<std::uint8_t> f{36, 4, static_cast<std::uint8_t>((2 * regs.size()) & 0xFF)};
    for (std::uint16_t r : regs) {
        f.push_back(static_cast<std::uint8_t>(r >> 8));
        f.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    f.insert(f.end(), {0, 0});
    return f;
}

std::vector<diag::Spectrum> someSpectra()
{
    sim::FlowMeter meter({});
    std::vector<diag::Spectrum> out;
    for (int i = 0; i < 64; ++i)
        out.push_back(*diag::spectrumPoints(
            frameOf(*meter.inputRegisters(sim::FlowMeter::kSpectrumStart, sim::FlowMeter::kSpectrumCount, i * 7.0))));
    return out;
}

void BM_SpectrumIndicators(benchmark::State& state)
{
    const auto spectra = someSpectra();
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = diag::analyseSpectrum(spectra[i++ % spectra.size()], 1800.0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SpectrumIndicators);

// Yardstick: the simulated meter making one spectrum (255 Lorentzians and the noise).
void BM_Yardstick_SimulatedSpectrum(benchmark::State& state)
{
    sim::FlowMeter meter({});
    double t = 0;
    for (auto _ : state) {
        auto regs = meter.inputRegisters(sim::FlowMeter::kSpectrumStart, sim::FlowMeter::kSpectrumCount, t += 1.0);
        benchmark::DoNotOptimize(regs);
    }
}
BENCHMARK(BM_Yardstick_SimulatedSpectrum);

// Five minutes of records (150 spectra, 150 parameter blocks), summarised and verified.
void BM_FiveMinuteWindow(benchmark::State& state)
{
    sim::FlowMeter meter({});
    std::vector<std::pair<bool, std::vector<std::uint8_t>>> frames;
    for (int t = 0; t < 300; ++t) {
        const bool spectrum = t % 2 == 0;
        frames.emplace_back(spectrum, frameOf(*meter.inputRegisters(spectrum ? sim::FlowMeter::kSpectrumStart : 0,
                                                                    spectrum ? sim::FlowMeter::kSpectrumCount : 89, t)));
    }
    diag::WindowAnalysis base;
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].first ? base.addSpectrumFrame(46000 + i / 86400.0, frames[i].second, "V03")
                        : base.addParamFrame(46000 + i / 86400.0, frames[i].second, "V03");
    const diag::Baseline baseline = diag::baselineFrom(base.finish());
    for (auto _ : state) {
        diag::WindowAnalysis w;
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i].first ? w.addSpectrumFrame(46000 + i / 86400.0, frames[i].second, "V03")
                            : w.addParamFrame(46000 + i / 86400.0, frames[i].second, "V03");
        auto v = diag::verify(w.finish(), &baseline);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_FiveMinuteWindow)->Unit(benchmark::kMillisecond);

// A 24-hour log of the simulated meter, one record a second (86 400 records, 76 MB), made once.
const std::string& dayLog()
{
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "spectr-bench-day.vy2").string();
        std::error_code ec;
        if (std::filesystem::file_size(p, ec) == 86400ull * spectr::kRecordSize)
            return p;
        sim::FlowMeter meter({});
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        spectr::TMeasureRecord rec;
        rec.SetDeviceId("V03");
        std::array<std::uint8_t, spectr::kRecordSize> bytes{};
        for (int t = 0; t < 86400; ++t) {
            const bool spectrum = t % 2 == 0;
            rec.Kind = spectrum ? spectr::kKindSpectrum : spectr::kKindParams;
            rec.Time = 46000 + t / 86400.0;
            rec.SetData(frameOf(*meter.inputRegisters(spectrum ? sim::FlowMeter::kSpectrumStart : 0,
                                                      spectrum ? sim::FlowMeter::kSpectrumCount : 89, t)));
            spectr::EncodeRecord(rec, bytes);
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        return p;
    }();
    return path;
}

// Yardstick: the log read record by record, nothing done with the records.
void BM_Day_PlainRead(benchmark::State& state)
{
    const std::string& path = dayLog();
    for (auto _ : state) {
        spectr::LogStream log;
        log.Open(path);
        std::uint64_t kinds = 0;
        while (auto v = log.Next())
            kinds += v->Kind();
        benchmark::DoNotOptimize(kinds);
    }
}
BENCHMARK(BM_Day_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Yardstick: every byte of the file read (read(2) in 1 MiB pieces) and summed as 64-bit words; what the plain
// read above does not do, as it touches one field of each record.
void BM_Day_ReadEveryByte(benchmark::State& state)
{
    const std::string& path = dayLog();
    std::vector<unsigned char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the day log");
            break;
        }
        std::uint64_t sum = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buf.data(), buf.size());
            if (got <= 0)
                break;
            // By words: the file is a whole number of records, and the sum only has to see them.
            for (std::size_t i = 0; i + 8 <= static_cast<std::size_t>(got); i += 8) {
                std::uint64_t word;
                std::memcpy(&word, buf.data() + i, sizeof word);
                sum += word;
            }
        }
        ::close(fd);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Day_ReadEveryByte)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Yardstick: the log read record by record with every spectrum's 255 points decoded, the least
// any judgement of the spectra has to do.
void BM_Day_DecodePoints(benchmark::State& state)
{
    const std::string& path = dayLog();
    for (auto _ : state) {
        spectr::LogStream log;
        log.Open(path);
        std::uint64_t sum = 0;
        while (auto v = log.Next())
            if (v->Kind() == spectr::kKindSpectrum)
                if (const auto points = diag::spectrumPoints(v->ValidData()))
                    for (std::uint16_t p : *points)
                        sum += p;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Day_DecodePoints)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What vy2 verify does with the records: every indicator of every record, the spectra summed for
// the report's mean (and checked against a baseline's envelope as they come, when there is one),
// the verdict (not the SHA-256 of the file, which only --json and baselines take).
void BM_Day_Verify(benchmark::State& state)
{
    const std::string& path = dayLog();
    for (auto _ : state) {
        spectr::LogStream log;
        log.Open(path);
        diag::WindowAnalysis w;
        w.reserve(static_cast<std::size_t>(log.RecordsAtOpen()));
        while (auto v = log.Next())
            w.addRecord(*v);
        auto verdict = diag::verify(w.finish(), nullptr);
        benchmark::DoNotOptimize(verdict);
    }
}
// Wall time (the spectra are analysed on two threads) and the CPU time of the whole process.
BENCHMARK(BM_Day_Verify)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace
