#pragma once
// The analysis choices of the plot, kept in their own section of spectr.ini. Toolkit-free.

#include "app/core/IniFile.h"
#include "app/core/Settings.h"

#include <cstdint>

namespace spectr {

// Its keys, defaults and bounds are in the settings table (app/core/Settings.h).
struct AnalysisSettings {
    bool view = settings::kAnalysisView.fallback;          // the analysis view (axes, grid) instead of the plain plot
    bool peaks = settings::kAnalysisPeaks.fallback; // peak marks in the analysis view
    std::int32_t peakCount = settings::kAnalysisPeakCount.fallback; // 1..5
    std::int32_t scale = settings::kAnalysisScale.fallback; // ScaleMode: 0 per record, 1 held, 2 typed
    std::int32_t scaleTop = settings::kAnalysisScaleTop.fallback; // the typed top, >= 1
    bool maxHold = settings::kAnalysisMaxHold.fallback;
    bool minHold = settings::kAnalysisMinHold.fallback;
    bool average = settings::kAnalysisAverage.fallback;
    std::int32_t averageCount = settings::kAnalysisAverageCount.fallback; // 2..100
    bool reference = settings::kAnalysisReference.fallback; // a reference, when there is one, is drawn
    bool legend = settings::kAnalysisLegend.fallback;       // the traces named on the plot

    friend bool operator==(const AnalysisSettings&, const AnalysisSettings&) = default;

    // Values out of range come back to the nearest allowed one.
    void clamp();
    // Missing keys give the defaults above.
    static AnalysisSettings Read(const IniFile& ini);
    void Write(IniFile& ini) const;
};

} // namespace spectr
