#include "app/overview/OverviewSettings.h"

namespace spectr {

OverviewSettings OverviewSettings::Read(const IniFile& ini) {
    const OverviewSettings d;
    OverviewSettings s;
    s.logScale = ini.readBool(kOverviewSection, "LogScale", d.logScale);
    return s;
}

void OverviewSettings::Write(IniFile& ini) const { ini.writeBool(kOverviewSection, "LogScale", logScale); }

} // namespace spectr
