#pragma once
// The overview window's choices, kept in their own section of spectr.ini. Toolkit-free.

#include "app/core/IniFile.h"
#include "app/core/Settings.h"

namespace spectr {

struct OverviewSettings {
    bool logScale = settings::kOverviewLogScale.fallback; // the spectrogram's colours follow log(1 + amplitude); false: linear

    friend bool operator==(const OverviewSettings&, const OverviewSettings&) = default;

    // Missing keys, and values that are not numbers, give the defaults above.
    static OverviewSettings Read(const IniFile& ini);
    void Write(IniFile& ini) const;
};

} // namespace spectr
