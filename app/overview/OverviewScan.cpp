#include "app/overview/OverviewScan.h"

#include "logfiles/LogStream.h"
#include "polling/DecodeParams.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace spectr {

namespace {

double Number(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end && end != text.c_str() ? v : std::nan("");
}

} // namespace

bool OverviewScan::Run(const std::filesystem::path& path) {
    struct Finish {
        std::atomic<bool>& f;
        ~Finish() { f = true; }
    } finish{finished_};
    LogStream stream;
    if (!stream.Open(path)) {
        error_ = stream.message();
        return false;
    }
    const std::uint64_t total = stream.RecordsAtOpen();
    total_ = total;
    {
        std::lock_guard<std::mutex> g(mutex_);
        data_.total = total;
    }
    const std::size_t columns = data_.spectrogram.columns();
    double maxFreq = 0;
    double previous = std::nan("");
    // The lock is taken once per batch, so the window's paint never waits for long.
    constexpr std::size_t kBatch = 256;
    std::size_t inBatch = 0;
    std::unique_lock<std::mutex> g(mutex_);
    while (stream.NextIndex() < total && !cancelled_) {
        const std::uint64_t index = stream.NextIndex();
        const std::optional<RecordView> v = stream.Next();
        if (!v)
            break; // the file shrank meanwhile, or a read failed
        const std::optional<std::size_t> column = columnOfRecord(index, total, columns);
        if (!column)
            continue;
        const double t = v->Time();
        if (std::isfinite(t)) {
            if (index == 0)
                data_.firstTime = t;
            data_.lastTime = t;
            if (std::isfinite(previous) && (t - previous) * 86400.0 > kGapSeconds)
                data_.gapColumns.push_back(*column);
            previous = t;
        }
        if (v->Kind() == kKindSpectrum) {
            if (const std::optional<SpectrumValues> points = SpectrumPoints(v->ValidData()))
                data_.spectrogram.add(*column, *points);
        } else if (v->Kind() == kKindParams) {
            const DecodedParams p = DecodeParams(v->ValidData(), clockFreq_, maxFreq, ".");
            maxFreq = p.MaxFreq;
            data_.flow.add(*column, Number(p.FlowText));
            data_.amplitude.add(*column, Number(p.AmplitudeText));
            data_.freqPercent.add(*column, Number(p.FreqPercentText));
        }
        done_ = index + 1;
        if (++inBatch == kBatch) {
            inBatch = 0;
            g.unlock();
            g.lock();
        }
    }
    if (stream.error()) {
        error_ = stream.message();
        return false;
    }
    return true;
}

} // namespace spectr
