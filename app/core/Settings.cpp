#include "app/core/Settings.h"

#include "app/core/Cp1251.h"
#include "app/core/IniFile.h"

namespace spectr {

std::string ShortText(std::string_view utf8)
{
    return Utf8Left(utf8, settings::kShortTextLength);
}

std::string ReadModeName(const IniFile& ini)
{
    return ShortText(ini.readString(settings::kMain, settings::kMode, settings::kModeMonitoring));
}

} // namespace spectr
