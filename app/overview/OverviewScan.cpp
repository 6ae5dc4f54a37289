#include "app/overview/OverviewScan.h"

#include "polling/DecodeParams.h"
#include "polling/Identification.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace spectr {


bool OverviewScan::Run(const std::filesystem::path& path, std::uint64_t first, std::uint64_t count,
                       double maxFreq) {
    struct Finish {
        std::atomic<bool>& f;
        ~Finish() { f = true; }
    } finish{finished_};
    LogStream stream;
    if (!stream.Open(path)) {
        error_ = stream.message();
        return false;
    }
    const std::uint64_t records = stream.RecordsAtOpen();
    first = std::min(first, records);
    const std::uint64_t total = std::min(count, records - first);
    total_ = total;
    {
        std::lock_guard<std::mutex> g(mutex_);
        data_.first = first;
        data_.total = total;
        data_.maxFreq = maxFreq;
        ++changes_;
    }
    const std::size_t columns = data_.columns();
    double previous = std::nan("");
    constexpr std::size_t kBlock = LogStream::kBufferRecords;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock * kRecordSize);
    std::uint64_t index = 0; // within the range
    // A column that no spectrum (or parameter record) falls into shows the last one before it,
    // as the main window keeps showing the last spectrum while the slider is on a parameter
    // record: when zoomed in, spectrum and parameter records each have columns of their own.
    std::optional<SpectrumValues> lastSpectrum;               // one read before the range
    std::optional<std::span<const std::uint8_t, 2 * kSpectrumPoints>> lastPoints; // in the buffer
    double lastValues[3] = {std::nan(""), std::nan(""), std::nan("")};
    TrendBands* bands[] = {&data_.flow, &data_.amplitude, &data_.freqPercent};
    std::size_t open = 0; // the first column that may still get records
    // A range that starts on a parameter record shows the spectrum before it (and one that
    // starts on a spectrum, the parameters before it): looked for a short way back.
    constexpr std::uint64_t kLookBack = 64;
    bool haveValues = false;
    for (std::uint64_t i = first; i > 0 && first - i < kLookBack && !(lastSpectrum && haveValues); --i) {
        const std::optional<RecordView> v = stream.ReadAt(i - 1);
        if (!v)
            break;
        if (v->Kind() == kKindSpectrum && !lastSpectrum) {
            lastSpectrum = SpectrumPoints(v->ValidData());
        } else if (v->Kind() == kKindParams && !haveValues) {
            const std::int32_t clock = RecordClock(v->DeviceIdBytes(), clockFreq_ != 0 ? clockFreq_ : kDefaultClockFreq);
            const ParamValues p = DecodeParamValues(v->ValidData(), clock, maxFreq);
            lastValues[0] = p.Flow;
            lastValues[1] = p.Amplitude;
            lastValues[2] = p.FreqPercent;
            haveValues = true;
        }
    }
    auto closeColumns = [&](std::size_t upTo) {
        for (; open < upTo; ++open) {
            if (!data_.spectrogram.filled(open)) {
                if (lastPoints)
                    data_.spectrogram.addBigEndian(open, *lastPoints);
                else if (lastSpectrum)
                    data_.spectrogram.add(open, *lastSpectrum);
            }
            for (int b = 0; b < 3; ++b)
                if (bands[b]->at(open).count == 0)
                    bands[b]->add(open, lastValues[b]);
        }
    };
    std::size_t currentColumn = 0;
    std::uint64_t columnEndsAt = 0; // the first record past the current column
    while (index < total && !cancelled_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - index));
        if (lastPoints) { // the buffer is about to be refilled: keep a copy
            lastSpectrum.emplace();
            for (std::size_t k = 0; k < kSpectrumPoints; ++k)
                (*lastSpectrum)[k] = static_cast<std::uint16_t>((*lastPoints)[2 * k] << 8 | (*lastPoints)[2 * k + 1]);
            lastPoints.reset();
        }
        const std::size_t got = stream.ReadRecordsAt(first + index, want, buffer.get());
        if (got == 0)
            break; // the file shrank meanwhile, or a read failed
        // The lock is taken once per block, so a window's paint never waits for long.
        std::lock_guard<std::mutex> g(mutex_);
        ++changes_;
        for (std::size_t i = 0; i < got; ++i, ++index) {
            const RecordView v(std::span<const std::uint8_t, kRecordSize>(buffer.get() + i * kRecordSize, kRecordSize));
            // The column of this record and of the next are worked out only where they change
            // (a million records share a thousand columns).
            if (index >= columnEndsAt) {
                const std::optional<std::size_t> c = columnOfRecord(index, total, columns);
                if (!c)
                    continue;
                currentColumn = *c;
                columnEndsAt = *c + 1 < columns ? *recordOfColumn(*c + 1, total, columns) : total;
                // Several columns may start at the same record (fewer records than columns):
                // the column ends where the next record's column starts.
                if (columnEndsAt <= index)
                    columnEndsAt = index + 1;
            }
            const std::optional<std::size_t> column = currentColumn;
            // With fewer records than columns a record covers a run of columns, all of which
            // show it; otherwise the run is its one column.
            const std::size_t runEnd = index + 1 >= total       ? columns
                                       : index + 1 < columnEndsAt ? *column + 1
                                                                  : std::max(*column + 1, *columnOfRecord(index + 1, total, columns));
            closeColumns(*column);
            const double t = v.Time();
            if (std::isfinite(t)) {
                if (std::isnan(data_.firstTime))
                    data_.firstTime = t;
                data_.lastTime = t;
                for (std::size_t c = *column; c < runEnd; ++c)
                    if (std::isnan(data_.columnTime[c]))
                        data_.columnTime[c] = t;
                if (std::isfinite(previous) && (t - previous) * 86400.0 > kGapSeconds)
                    data_.gapColumns.push_back(*column);
                previous = t;
            }
            if (v.Kind() == kKindSpectrum) {
                const std::span<const std::uint8_t> d = v.ValidData();
                if (d.size() >= kSpectrumMinDataLen) {
                    // Points 1..255 are the registers after the first, from byte 5 of the reply.
                    const std::span<const std::uint8_t, 2 * kSpectrumPoints> points(d.data() + 5, 2 * kSpectrumPoints);
                    for (std::size_t c = *column; c < runEnd; ++c)
                        data_.spectrogram.addBigEndian(c, points);
                    lastPoints = points;
                }
            } else if (v.Kind() == kKindParams) {
                const std::int32_t clock = RecordClock(v.DeviceIdBytes(), clockFreq_ != 0 ? clockFreq_ : kDefaultClockFreq);
                const ParamValues p = DecodeParamValues(v.ValidData(), clock, data_.maxFreq);
                data_.maxFreq = p.MaxFreq;
                const double values[] = {p.Flow, static_cast<double>(p.Amplitude), p.FreqPercent};
                for (std::size_t c = *column; c < runEnd; ++c)
                    for (int b = 0; b < 3; ++b)
                        bands[b]->add(c, values[b]);
                std::copy(std::begin(values), std::end(values), lastValues);
            }
        }
        if (index == total)
            closeColumns(columns);
        done_ = index;
        if (got < want)
            break;
    }
    if (stream.error()) {
        error_ = stream.message();
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FirstRecordFrom(LogStream& log, std::uint64_t count, double t, bool after) {
    constexpr double kHalfMs = 0.0005 / 86400.0;
    const double bound = after ? t + kHalfMs : t - kHalfMs;
    std::uint64_t lo = 0, hi = count;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        const std::optional<RecordView> v = log.ReadAt(mid);
        if (!v) {
            if (log.error())
                return std::nullopt;
            hi = mid; // the file shrank: what is gone counts as late
            continue;
        }
        // An undated record (NaN) counts as early, so the search moves past it.
        if (after ? v->Time() > bound : v->Time() >= bound)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace spectr
