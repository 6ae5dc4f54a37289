#pragma once
// Logs of numbered records for the readers' tests: record i carries i in its time, so that
// order and identity can be checked, and kinds alternate (spectrum, parameters, ...).

#include "record/MeasureRecord.h"
#include "tests/record/RecordFixtures.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace spectr::testing {

inline TMeasureRecord Numbered(std::size_t i) {
    return fixtures::MakeRecord(i % 2 ? kKindParams : kKindSpectrum, fixtures::ParamReply({}), static_cast<double>(i));
}

// Appends records from..to-1 to `path`, then `tail` (a torn record, say).
inline void Append(const std::filesystem::path& path, std::size_t from, std::size_t to, const std::string& tail = {}) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (std::size_t i = from; i < to; ++i) {
        std::array<std::uint8_t, kRecordSize> bytes{};
        EncodeRecord(Numbered(i), bytes);
        out.write(reinterpret_cast<const char*>(bytes.data()), kRecordSize);
    }
    out << tail;
}

} // namespace spectr::testing
