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

StoredLink ReadStoredLink(const IniFile& ini)
{
    const StoredLink d;
    return StoredLink{ini.readInteger("COM", "COM", d.Port), ini.readInteger("COM", "BaudRate", d.BaudRate),
                      ini.readInteger("COM", "NetAddr", d.NetAddr), ini.readBool("COM", "Enabled", d.Enabled)};
}

} // namespace spectr
