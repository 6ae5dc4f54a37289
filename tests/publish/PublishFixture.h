#pragma once
// Records as a recorder writes them, for the publishing tests and benchmarks: a "V03" meter
// (14.7456 MHz clock) with a chosen serial number; spectrum and parameter records alternate.

#include "logfiles/LogWriter.h"
#include "record/MeasureRecord.h"
#include "record/OleDate.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace spectr::publish::test {

inline TMeasureRecord SpectrumRecord(double time, std::uint16_t scale = 1) {
    TMeasureRecord r;
    r.SetDeviceId("V03");
    r.Kind = kKindSpectrum;
    r.Time = time;
    std::vector<std::uint8_t> frame(519, 0);
    frame[0] = 36;
    frame[1] = 4;
    frame[2] = 2; // 514 wraps
    for (int k = 0; k <= 256; ++k) {
        const std::uint16_t v = static_cast<std::uint16_t>(k * scale);
        frame[3 + 2 * k] = static_cast<std::uint8_t>(v >> 8);
        frame[4 + 2 * k] = static_cast<std::uint8_t>(v & 0xFF);
    }
    r.SetData(frame);
    return r;
}

// R2 serial, R3 0 (F1), R56 0, R57 100, R84/R85 flow 12.5, R87 50 %, R88 amplitude.
inline TMeasureRecord ParamsRecord(double time, std::uint16_t serial, std::uint16_t amplitude = 345) {
    TMeasureRecord r;
    r.SetDeviceId("V03");
    r.Kind = kKindParams;
    r.Time = time;
    std::vector<std::uint8_t> frame(183, 0);
    frame[0] = 36;
    frame[1] = 4;
    frame[2] = 178;
    auto reg = [&](int n, std::uint16_t v) {
        frame[3 + 2 * n] = static_cast<std::uint8_t>(v >> 8);
        frame[4 + 2 * n] = static_cast<std::uint8_t>(v & 0xFF);
    };
    reg(2, serial);
    reg(57, 100);
    reg(84, 32768);
    reg(85, 12);
    reg(87, 16384);
    reg(88, amplitude);
    r.SetData(frame);
    return r;
}

inline double TestTime(int second) {
    return CivilToOleDate(CivilTime{2026, 12, 14, 12, 0, 0, 0}) + second / 86400.0;
}

// Record i of a recording: spectrum first, then parameters, in turn, a second apart.
inline TMeasureRecord RecordAt(std::uint64_t i, std::uint16_t serial) {
    const double t = TestTime(static_cast<int>(i));
    return i % 2 == 0 ? SpectrumRecord(t) : ParamsRecord(t, serial, static_cast<std::uint16_t>(i));
}

inline void WriteLog(const std::filesystem::path& path, std::uint64_t count, std::uint16_t serial) {
    LogWriter w;
    w.Create(path);
    for (std::uint64_t i = 0; i < count; ++i) w.Append(RecordAt(i, serial));
    w.Close();
}

} // namespace spectr::publish::test
