// Arbitrary log records through the indicators and the verification: a record is 880 bytes of
// the input (kinds, lengths, times and frames as they come), the window and its verdict must
// come out whatever they hold.

#include "diagnosis/Verify.h"
#include "record/MeasureRecord.h"

#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    diag::WindowAnalysis w;
    w.keepSpectra(true);
    std::array<std::uint8_t, spectr::kRecordSize> record{};
    for (std::size_t at = 0; at < size; at += spectr::kRecordSize) {
        const std::size_t n = std::min(spectr::kRecordSize, size - at);
        record.fill(0);
        std::memcpy(record.data(), data + at, n);
        // Short inputs still reach both kinds of record: the first byte picks the kind.
        if (n < spectr::kRecordSize)
            record[spectr::kOffKind] = (record[0] & 1) ? spectr::kKindSpectrum : spectr::kKindParams;
        w.addRecord(spectr::RecordView(record));
    }
    if (size >= 2 * 255) {
        diag::Spectrum s;
        for (std::size_t k = 0; k < s.size(); ++k)
            s[k] = static_cast<std::uint16_t>(data[2 * k] << 8 | data[2 * k + 1]);
        (void)diag::analyseSpectrum(s, size % 3 == 0 ? 0.0 : 1800.0);
    }
    const diag::WindowResult r = w.finish();
    const diag::Baseline b = diag::baselineFrom(r);
    (void)diag::verify(r, &b);
    (void)diag::verify(r, nullptr);
    return 0;
}
