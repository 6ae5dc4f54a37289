#pragma once
// The analysis choices of the plot, kept in their own section of spectr.ini. Toolkit-free.

#include "app/core/IniFile.h"

#include <cstdint>

namespace spectr {

inline constexpr const char* kAnalysisSection = "Analysis";

struct AnalysisSettings {
    bool view = false;          // the analysis view (axes, grid) instead of the plain plot
    bool peaks = true;          // peak marks in the analysis view
    std::int32_t peakCount = 3; // 1..5
    std::int32_t scale = 0;     // ScaleMode: 0 per record, 1 held, 2 typed
    std::int32_t scaleTop = 1000; // the typed top, >= 1
    bool maxHold = false;
    bool minHold = false;
    bool average = false;
    std::int32_t averageCount = 10; // 2..100
    bool reference = true;      // a reference, when there is one, is drawn

    friend bool operator==(const AnalysisSettings&, const AnalysisSettings&) = default;

    // Values out of range come back to the nearest allowed one.
    void clamp();
    // Missing keys give the defaults above.
    static AnalysisSettings Read(const IniFile& ini);
    void Write(IniFile& ini) const;
};

} // namespace spectr
