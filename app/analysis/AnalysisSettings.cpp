#include "app/analysis/AnalysisSettings.h"

#include <algorithm>

namespace spectr {

void AnalysisSettings::clamp() {
    peakCount = std::clamp(peakCount, 1, 5);
    scale = std::clamp(scale, 0, 2);
    scaleTop = std::max(scaleTop, 1);
    averageCount = std::clamp(averageCount, 2, 100);
}

AnalysisSettings AnalysisSettings::Read(const IniFile& ini) {
    const AnalysisSettings d;
    AnalysisSettings s;
    const char* sec = kAnalysisSection;
    s.view = ini.readBool(sec, "View", d.view);
    s.peaks = ini.readBool(sec, "Peaks", d.peaks);
    s.peakCount = ini.readInteger(sec, "PeakCount", d.peakCount);
    s.scale = ini.readInteger(sec, "Scale", d.scale);
    s.scaleTop = ini.readInteger(sec, "ScaleTop", d.scaleTop);
    s.maxHold = ini.readBool(sec, "MaxHold", d.maxHold);
    s.minHold = ini.readBool(sec, "MinHold", d.minHold);
    s.average = ini.readBool(sec, "Average", d.average);
    s.averageCount = ini.readInteger(sec, "AverageCount", d.averageCount);
    s.reference = ini.readBool(sec, "Reference", d.reference);
    s.clamp();
    return s;
}

void AnalysisSettings::Write(IniFile& ini) const {
    const char* sec = kAnalysisSection;
    ini.writeBool(sec, "View", view);
    ini.writeBool(sec, "Peaks", peaks);
    ini.writeInteger(sec, "PeakCount", peakCount);
    ini.writeInteger(sec, "Scale", scale);
    ini.writeInteger(sec, "ScaleTop", scaleTop);
    ini.writeBool(sec, "MaxHold", maxHold);
    ini.writeBool(sec, "MinHold", minHold);
    ini.writeBool(sec, "Average", average);
    ini.writeInteger(sec, "AverageCount", averageCount);
    ini.writeBool(sec, "Reference", reference);
}

} // namespace spectr
