/*
 * Moves the plot's analysis choices between the settings struct and the ini file, key by key
 * through the shared settings table, and pulls numeric values back into their bounds. Read and
 * Write cover the same eleven fields in the same order. clamp touches only the four integer
 * fields, because the booleans have no range to keep.
 */
#include "app/analysis/AnalysisSettings.h"

namespace spectr {

// Only the integer fields are bounded, each by its own table entry. Read does not call this, so a
// caller that wants bounded values after reading calls clamp itself; apply in PlotAnalysis does
// this before every use.
void AnalysisSettings::clamp() {
    using namespace settings;
    peakCount = kAnalysisPeakCount.bounded(peakCount);
    scale = kAnalysisScale.bounded(scale);
    scaleTop = kAnalysisScaleTop.bounded(scaleTop);
    averageCount = kAnalysisAverageCount.bounded(averageCount);
}

// Starts from the member defaults and reads each key on its own, so one missing key leaves only
// that field at its default. Out-of-range values come back unchanged.
AnalysisSettings AnalysisSettings::Read(const IniFile& ini) {
    using namespace settings;
    AnalysisSettings s;
    s.view = spectr::Read(ini, kAnalysisView);
    s.peaks = spectr::Read(ini, kAnalysisPeaks);
    s.peakCount = spectr::Read(ini, kAnalysisPeakCount);
    s.scale = spectr::Read(ini, kAnalysisScale);
    s.scaleTop = spectr::Read(ini, kAnalysisScaleTop);
    s.maxHold = spectr::Read(ini, kAnalysisMaxHold);
    s.minHold = spectr::Read(ini, kAnalysisMinHold);
    s.average = spectr::Read(ini, kAnalysisAverage);
    s.averageCount = spectr::Read(ini, kAnalysisAverageCount);
    s.reference = spectr::Read(ini, kAnalysisReference);
    s.legend = spectr::Read(ini, kAnalysisLegend);
    return s;
}

// Every field is written, including those still at their defaults. Values are stored as they
// stand, so call clamp first to store bounded ones.
void AnalysisSettings::Write(IniFile& ini) const {
    using namespace settings;
    spectr::Write(ini, kAnalysisView, view);
    spectr::Write(ini, kAnalysisPeaks, peaks);
    spectr::Write(ini, kAnalysisPeakCount, peakCount);
    spectr::Write(ini, kAnalysisScale, scale);
    spectr::Write(ini, kAnalysisScaleTop, scaleTop);
    spectr::Write(ini, kAnalysisMaxHold, maxHold);
    spectr::Write(ini, kAnalysisMinHold, minHold);
    spectr::Write(ini, kAnalysisAverage, average);
    spectr::Write(ini, kAnalysisAverageCount, averageCount);
    spectr::Write(ini, kAnalysisReference, reference);
    spectr::Write(ini, kAnalysisLegend, legend);
}

} // namespace spectr
