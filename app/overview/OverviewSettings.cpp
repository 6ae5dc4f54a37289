/*
 * Reads and writes the overview's single colour-scale choice through the shared settings keys.
 */
#include "app/overview/OverviewSettings.h"

namespace spectr {

OverviewSettings OverviewSettings::Read(const IniFile& ini) {
    OverviewSettings s;
    s.logScale = spectr::Read(ini, settings::kOverviewLogScale);
    return s;
}

void OverviewSettings::Write(IniFile& ini) const { spectr::Write(ini, settings::kOverviewLogScale, logScale); }

} // namespace spectr
