/*
 * Reads and writes the keys of Settings.h through IniFile, one file access per value, and integer
 * reads pass through the setting's bounds.
 */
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
    return ShortText(Read(ini, settings::kMode));
}

std::int32_t Read(const IniFile& ini, const IntSetting& s)
{
    return Read(ini, s, s.fallback);
}

std::int32_t Read(const IniFile& ini, const IntSetting& s, std::int32_t fallback)
{
    // The fallback is bounded as well. Example: PeakCount stored as 9 reads as 5, and a missing
    // PeakCount gives 3. Writes are not bounded.
    return s.bounded(ini.readInteger(s.section, s.key, fallback));
}

bool Read(const IniFile& ini, const BoolSetting& s)
{
    return ini.readBool(s.section, s.key, s.fallback);
}

std::string Read(const IniFile& ini, const TextSetting& s)
{
    return ini.readString(s.section, s.key, s.fallback);
}

void Write(IniFile& ini, const IntSetting& s, std::int32_t value)
{
    ini.writeInteger(s.section, s.key, value);
}

void Write(IniFile& ini, const BoolSetting& s, bool value)
{
    ini.writeBool(s.section, s.key, value);
}

void Write(IniFile& ini, const TextSetting& s, std::string_view value)
{
    ini.writeString(s.section, s.key, value);
}

} // namespace spectr
