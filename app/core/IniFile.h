#pragma once
// The settings store: text, integer and Boolean values by section and key in one INI file.
//
// Every call opens the file, reads or writes the one value and closes it again; nothing is
// cached, so a write is in the file when the call returns. Texts are UTF-8 here and
// Windows-1251 on disk (see Cp1251.h for characters that have no byte there).
//
// Reading: a missing or unreadable file, or a missing key, gives the default. Integers are
// integer text (IntText.h); a value that is not gives the default. A Boolean is an integer
// (default 1 for true, 0 for false) and is true when not 0. A text is the whole value, cut
// to 2047 characters; a key that is present with an empty value reads as the empty text.
//
// Only the part of the file within the bounds of IniText.h is read (its first 1000 lines,
// each up to 4096 bytes, from its first 16 MiB), so a damaged file costs little; what lies
// past them is ignored, and dropped by the next write, which keeps the file within them.
//
// Writing: integers as decimal text, Booleans as "1" or "0". The new file content goes to a
// temporary file beside the old one, which then replaces it, so a write that fails halfway
// leaves the old file whole; the old file's permissions are kept. In a folder that takes no
// new file, an existing file is rewritten in place instead. Lines that the write does
// not touch stay byte for byte. A missing file, and a missing parent directory, are created.
// A failure throws EIniFileException "Unable to write to <path>".

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace spectr {

class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);
    void writeBool(std::string_view section, std::string_view key, bool value);

private:
    std::filesystem::path path_;
};

} // namespace spectr
