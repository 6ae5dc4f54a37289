#include "app/overview/OverviewScan.h"

#include "record/DecodeParams.h"
#include "record/Identification.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace spectr {

namespace {

// The state of one pass: the column being filled and where it ends, and what a column that no
// record falls into shows, so that the pass itself reads as "read a block, add its records".
class ScanPass {
public:
    ScanPass(OverviewData& data, std::int32_t clockFreq, std::uint64_t total)
        : data_(data), clockFreq_(clockFreq), total_(total), columns_(data.columns()) {}

    // A range that starts on a parameter record shows the spectrum before it (and one that
    // starts on a spectrum, the parameters before it): looked for a short way back.
    void lookBack(LogStream& stream, std::uint64_t first, double maxFreq) {
        constexpr std::uint64_t kLookBack = 64;
        bool haveValues = false;
        for (std::uint64_t i = first; i > 0 && first - i < kLookBack && !(lastSpectrum_ && haveValues); --i) {
            const std::optional<RecordView> v = stream.ReadAt(i - 1);
            if (!v)
                break;
            if (v->Kind() == kKindSpectrum && !lastSpectrum_) {
                lastSpectrum_ = SpectrumPoints(v->ValidData());
            } else if (v->Kind() == kKindParams && !haveValues) {
                const ParamValues p = DecodeParamValues(v->ValidData(), clockOf(*v), maxFreq);
                lastValues_[0] = p.Flow;
                lastValues_[1] = p.Amplitude;
                lastValues_[2] = p.FreqPercent;
                haveValues = true;
            }
        }
    }

    // The last spectrum points into the read buffer, which is about to be refilled: keep a copy.
    void keepLastSpectrum() {
        if (!lastPoints_)
            return;
        lastSpectrum_.emplace();
        for (std::size_t k = 0; k < kSpectrumPoints; ++k)
            (*lastSpectrum_)[k] = static_cast<std::uint16_t>((*lastPoints_)[2 * k] << 8 | (*lastPoints_)[2 * k + 1]);
        lastPoints_.reset();
    }

    // Record `index` of the range into its column (or run of columns).
    void add(std::uint64_t index, const RecordView& v) {
        if (!enterColumnOf(index))
            return;
        const std::size_t column = currentColumn_;
        // With fewer records than columns a record covers a run of columns, all of which show
        // it; otherwise the run is its one column.
        const std::size_t runEnd = index + 1 >= total_        ? columns_
                                   : index + 1 < columnEndsAt_ ? column + 1
                                                               : std::max(column + 1, *columnOfRecord(index + 1, total_, columns_));
        closeColumns(column);
        addTime(v.Time(), column, runEnd);
        if (v.Kind() == kKindSpectrum)
            addSpectrum(v, column, runEnd);
        else if (v.Kind() == kKindParams)
            addParams(v, column, runEnd);
    }

    // A column that no spectrum (or parameter record) falls into shows the last one before it,
    // as the main window keeps showing the last spectrum while the slider is on a parameter
    // record: when zoomed in, spectrum and parameter records each have columns of their own.
    void closeColumns(std::size_t upTo) {
        for (; open_ < upTo; ++open_) {
            if (!data_.spectrogram.filled(open_)) {
                if (lastPoints_)
                    data_.spectrogram.addBigEndian(open_, *lastPoints_);
                else if (lastSpectrum_)
                    data_.spectrogram.add(open_, *lastSpectrum_);
            }
            for (int b = 0; b < 3; ++b)
                if (bands_[b]->at(open_).count == 0)
                    bands_[b]->add(open_, lastValues_[b]);
        }
    }

private:
    std::int32_t clockOf(const RecordView& v) const {
        return RecordClock(v.DeviceIdBytes(), clockFreq_ != 0 ? clockFreq_ : kDefaultClockFreq);
    }

    // Moves to the column of record `index`; false when it has none. The column of this record
    // and of the next are worked out only where they change (a million records share a
    // thousand columns).
    bool enterColumnOf(std::uint64_t index) {
        if (index < columnEndsAt_)
            return true;
        const std::optional<std::size_t> c = columnOfRecord(index, total_, columns_);
        if (!c)
            return false;
        currentColumn_ = *c;
        columnEndsAt_ = *c + 1 < columns_ ? *recordOfColumn(*c + 1, total_, columns_) : total_;
        // Several columns may start at the same record (fewer records than columns): the
        // column ends where the next record's column starts.
        if (columnEndsAt_ <= index)
            columnEndsAt_ = index + 1;
        return true;
    }

    void addTime(double t, std::size_t column, std::size_t runEnd) {
        if (!std::isfinite(t))
            return;
        if (std::isnan(data_.firstTime))
            data_.firstTime = t;
        data_.lastTime = t;
        for (std::size_t c = column; c < runEnd; ++c)
            if (std::isnan(data_.columnTime[c]))
                data_.columnTime[c] = t;
        if (std::isfinite(previous_) && (t - previous_) * 86400.0 > OverviewScan::kGapSeconds)
            data_.gapColumns.push_back(column);
        previous_ = t;
    }

    void addSpectrum(const RecordView& v, std::size_t column, std::size_t runEnd) {
        const std::span<const std::uint8_t> d = v.ValidData();
        if (d.size() < kSpectrumMinDataLen)
            return;
        // Points 1..255 are the registers after the first, from byte 5 of the reply.
        const std::span<const std::uint8_t, 2 * kSpectrumPoints> points(d.data() + 5, 2 * kSpectrumPoints);
        for (std::size_t c = column; c < runEnd; ++c)
            data_.spectrogram.addBigEndian(c, points);
        lastPoints_ = points;
    }

    void addParams(const RecordView& v, std::size_t column, std::size_t runEnd) {
        const ParamValues p = DecodeParamValues(v.ValidData(), clockOf(v), data_.maxFreq);
        data_.maxFreq = p.MaxFreq;
        const double values[] = {p.Flow, static_cast<double>(p.Amplitude), p.FreqPercent};
        for (std::size_t c = column; c < runEnd; ++c)
            for (int b = 0; b < 3; ++b)
                bands_[b]->add(c, values[b]);
        std::copy(std::begin(values), std::end(values), lastValues_);
    }

    OverviewData& data_;
    const std::int32_t clockFreq_;
    const std::uint64_t total_;
    const std::size_t columns_;
    TrendBands* const bands_[3] = {&data_.flow, &data_.amplitude, &data_.freqPercent};
    std::optional<SpectrumValues> lastSpectrum_;                                     // a copy
    std::optional<std::span<const std::uint8_t, 2 * kSpectrumPoints>> lastPoints_; // in the buffer
    double lastValues_[3] = {std::nan(""), std::nan(""), std::nan("")};
    double previous_ = std::nan(""); // the time of the last dated record
    std::size_t open_ = 0;           // the first column that may still get records
    std::size_t currentColumn_ = 0;
    std::uint64_t columnEndsAt_ = 0; // the first record past the current column
};

} // namespace

bool OverviewScan::Run(const std::filesystem::path& path, std::uint64_t first, std::uint64_t count,
                       double maxFreq) {
    return Run(std::vector<std::filesystem::path>{path}, first, count, maxFreq);
}

bool OverviewScan::Run(const std::vector<std::filesystem::path>& members, std::uint64_t first, std::uint64_t count,
                       double maxFreq) {
    struct Finish {
        std::atomic<bool>& f;
        ~Finish() { f = true; }
    } finish{finished_};
    LogStream stream;
    if (!stream.OpenSet(members, false)) {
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
    ScanPass pass(data_, clockFreq_, total);
    pass.lookBack(stream, first, maxFreq);
    constexpr std::size_t kBlock = LogStream::kBufferRecords;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock * kRecordSize);
    std::uint64_t index = 0; // within the range
    while (index < total && !cancelled_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - index));
        pass.keepLastSpectrum();
        const std::size_t got = stream.ReadRecordsAt(first + index, want, buffer.get());
        if (got == 0)
            break; // the file shrank meanwhile, or a read failed
        // The lock is taken once per block, so a window's paint never waits for long.
        std::lock_guard<std::mutex> g(mutex_);
        ++changes_;
        for (std::size_t i = 0; i < got; ++i, ++index)
            pass.add(index, RecordView(std::span<const std::uint8_t, kRecordSize>(buffer.get() + i * kRecordSize,
                                                                                 kRecordSize)));
        if (index == total)
            pass.closeColumns(data_.columns());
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
