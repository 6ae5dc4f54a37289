#pragma once
// The INI layout of spectr.ini, on the file's bytes (Windows-1251), without any file access.
//
// A line whose first non-blank character is '[' and which holds a ']' opens the section named
// by the text in between. In a section, a line holding '=' is a key line: the key is the text
// before the first '=', the value the text after it, both without surrounding blanks (spaces,
// tabs). Lines starting with ';' are comments. Section and key names match without regard to
// letter case (Latin and Cyrillic letters of Windows-1251). The first matching section and,
// in it, the first matching key count; everything else is kept byte for byte on an update.
// A line ends at LF; a CR before the LF belongs to the line ending, which is kept.

#include <cstddef>
#include <utility>
#include <optional>
#include <string>
#include <string_view>

namespace spectr::ini {

// A value is read up to this many characters (one byte each in Windows-1251).
inline constexpr std::size_t kMaxValueLength = 2047;

// Bounds on what is read of a file, so that a damaged or hostile file costs little memory and
// time: a line counts with its first kMaxLineLength bytes (the rest of a longer line is
// ignored), and reading stops after kMaxLines lines or kMaxScanBytes bytes of the file,
// whichever comes first. What lies past the bounds is ignored.
inline constexpr std::size_t kMaxLineLength = 4096;
inline constexpr std::size_t kMaxLines = 1000;
inline constexpr std::size_t kMaxScanBytes = std::size_t{16} << 20;

// Gathers a file's content within the bounds, piece by piece as it is read: at most
// kMaxLines lines of at most kMaxLineLength bytes each, line endings kept, from the first
// kMaxScanBytes bytes.
class BoundedContent {
public:
    // Takes the next piece of the file; false once nothing more is wanted.
    bool Feed(std::string_view piece);
    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    std::size_t lineLength_ = 0; // bytes of the current line so far, kept or not
    std::size_t lines_ = 0;      // complete lines
    std::size_t scanned_ = 0;    // bytes taken
    bool lastWasCr_ = false;
};

// The content within the bounds (what BoundedContent makes of it).
std::string Bounded(std::string_view content);

// Equal names without regard to letter case, both in Windows-1251.
bool NamesEqual(std::string_view a, std::string_view b);

// Whether a name can be written so that it reads back as the same key or section: not empty,
// no blank at either end, no CR, LF or NUL; a section name holds no ']'; a key holds no '='
// and starts with neither '[' nor ';'.
bool ValidSectionName(std::string_view section);
bool ValidKeyName(std::string_view key);

// The value of section/key, cut to kMaxValueLength bytes; nothing when the key is absent.
std::optional<std::string> Lookup(std::string_view content, std::string_view section,
                                  std::string_view key);

// The content with section/key set to value. An existing key line is rewritten in place
// (keeping its key's spelling and its line ending); a new key goes after the last non-blank
// line of the section; a new section is appended at the end. New lines take the line ending
// of the file's first line (CR LF for an empty file). CR, LF and NUL in the value are written
// as spaces, since a value is one line. Throws std::invalid_argument for an invalid name.
std::string Update(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value);

// Update of content that lies within the bounds, keeping the result within them, so that
// the value written reads back: when a new line would fall past kMaxLines, other lines give
// way, the last first: lines that hold neither a key nor a section header, then headers of
// sections without keys, then any.
std::string UpdateBounded(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value);

} // namespace spectr::ini
