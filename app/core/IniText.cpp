/*
 * Parses and edits INI text held in memory. splitLines cuts the content into views with their
 * endings, and locate finds the first matching section and key in one pass; Lookup and Update are
 * built on that pair. Update rebuilds the content by copying the untouched byte ranges around the
 * one changed or inserted line, so every Line view must point into the content it was split from.
 * BoundedContent trims file bytes to the read bounds. UpdateBounded reruns Update on its own copy,
 * dropping lines, until the result fits kMaxLines. Names are matched through NamesEqual, which
 * folds case byte by byte with a table built once.
 */
#include "app/core/IniText.h"

#include "app/core/Cp1251.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace spectr::ini {

namespace {

// Lowers only the Latin and Cyrillic capitals listed below; every other code point comes back
// unchanged, so digits and punctuation compare exactly.
char32_t lowerCase(char32_t cp)
{
    if (cp >= U'A' && cp <= U'Z') return cp + 0x20;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;  // А..Я -> а..я
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;  // Ѐ..Џ -> ѐ..џ (Ё, Ђ, Є, Ї, ...)
    if (cp == 0x0490) return 0x0491;                      // Ґ -> ґ
    return cp;
}

// Case folding of each Windows-1251 byte, through its code point and back.
const std::array<unsigned char, 256>& foldTable()
{
    // Built once, on first use. A byte whose lowered code point has no Windows-1251 byte
    // (UnicodeToCp1251 below 0) folds to itself, so every entry stays a byte and folding keeps the
    // length that NamesEqual compares first.
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const int lower = UnicodeToCp1251(lowerCase(Cp1251ToUnicode(static_cast<unsigned char>(b))));
            t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(lower < 0 ? b : lower);
        }
        return t;
    }();
    return table;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs; a CR that is not part of the line ending stays in the text.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

struct Line {
    std::size_t begin = 0;   // offset of the line's text in the content
    std::string_view text;   // without the ending
    std::string_view ending; // "\r\n", "\n" or "" (last line without one)
};

// Example: "a\r\nb\n\nc" gives texts "a", "b", "", "c" with endings "\r\n", "\n", "\n", "". An
// empty content gives no lines, and a final LF adds no empty last line. The views point into
// content, which must outlive them.
std::vector<Line> splitLines(std::string_view content)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t lf = content.find('\n', pos);
        Line line;
        line.begin = pos;
        if (lf == std::string_view::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            std::size_t textEnd = lf;
            // Only a CR directly before the LF joins the ending; textEnd > pos keeps the test
            // inside this line, so "\r\n" alone is an empty text with a CR LF ending.
            if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
            line.text = content.substr(pos, textEnd - pos);
            line.ending = content.substr(textEnd, lf + 1 - textEnd);
            pos = lf + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

// Only the first ']' counts and text after it is ignored, so "[Main] ; note" names Main; "[]"
// gives an empty name, which matches no valid section.
std::optional<std::string_view> sectionName(std::string_view text)
{
    const std::string_view t = trim(text);
    if (t.empty() || t.front() != '[') return std::nullopt;
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(t.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// Only the first '=' splits, so "a=b=c" has the value "b=c"; "=x" has an empty key and is skipped.
// Headers are not excluded here, so callers test sectionName first.
std::optional<KeyLine> keyLine(std::string_view text)
{
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == ';') return std::nullopt;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    KeyLine kl{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
    if (kl.key.empty()) return std::nullopt;
    return kl;
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Position {
    std::size_t section = npos; // index of the section's header line
    std::size_t sectionEnd = 0; // index after the section's last line
    std::size_t key = npos;     // index of the key line
};

// Before the section is found only headers are tested. Once it is found, the next header of any
// name ends the search, so a later section of the same name is never searched. sectionEnd grows
// with each line of the section, and only the first matching key is kept. Key lines above the
// first header belong to no section and are never found.
Position locate(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Position p;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i].text);
        if (p.section != npos) {
            if (name) break;
            p.sectionEnd = i + 1;
            if (p.key == npos) {
                const auto kl = keyLine(lines[i].text);
                if (kl && NamesEqual(kl->key, key)) p.key = i;
            }
        } else if (name && NamesEqual(*name, section)) {
            p.section = i;
            p.sectionEnd = i + 1;
        }
    }
    return p;
}

// The three-byte view is needed because the literal alone would end at its NUL.
bool hasBadChar(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool validName(std::string_view s)
{
    return !s.empty() && !isBlank(s.front()) && !isBlank(s.back()) && !hasBadChar(s);
}

} // namespace

// Names of different byte lengths never match; otherwise each byte pair compares after folding, so
// "MAIN" equals "main".
bool NamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    const auto& fold = foldTable();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])]) return false;
    return true;
}

bool ValidSectionName(std::string_view section)
{
    return validName(section) && section.find(']') == std::string_view::npos;
}

bool ValidKeyName(std::string_view key)
{
    return validName(key) && key.find('=') == std::string_view::npos && key.front() != '['
        && key.front() != ';';
}

std::optional<std::string> Lookup(std::string_view content, std::string_view section,
                                  std::string_view key)
{
    const auto lines = splitLines(content);
    const Position p = locate(lines, section, key);
    if (p.key == npos) return std::nullopt;
    // keyLine cannot fail here, since locate chose this line by it.
    const std::string_view value = keyLine(lines[p.key].text)->value;
    return std::string(value.substr(0, kMaxValueLength));
}

std::string Update(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value)
{
    // Checked before anything is built, so a name that would read back as another key throws
    // instead of being written.
    if (!ValidSectionName(section)) throw std::invalid_argument("bad ini section name");
    if (!ValidKeyName(key)) throw std::invalid_argument("bad ini key name");

    // Replaced rather than removed, so the value keeps its length.
    std::string oneLine(value);
    for (char& c : oneLine)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';

    const auto lines = splitLines(content);
    // Example: "[Main]\nA=1" gives "\n"; an empty file, or one line without an ending, gives CR
    // LF.
    std::string_view eol = "\r\n";
    if (!lines.empty() && !lines.front().ending.empty()) eol = lines.front().ending;

    const Position p = locate(lines, section, key);
    std::string out;
    out.reserve(content.size() + section.size() + key.size() + oneLine.size() + 8);

    // Only the key line is rebuilt, from the file's own key spelling, '=' and the new value, so
    // blanks around the old '=' are not kept; the copies before and after keep every other byte.
    if (p.key != npos) {
        const Line& line = lines[p.key];
        out.append(content.substr(0, line.begin));
        out.append(keyLine(line.text)->key).append("=").append(oneLine).append(line.ending);
        out.append(content.substr(line.begin + line.text.size() + line.ending.size()));
        return out;
    }

    const std::string newLine = std::string(key) + "=" + oneLine;
    if (p.section != npos) {
        // After the section's last non-blank line, so blank separator lines stay below it.
        std::size_t after = p.section;
        for (std::size_t i = p.section + 1; i < p.sectionEnd; ++i)
            if (!trim(lines[i].text).empty()) after = i;
        // A section holding only its header keeps after on the header, so the key goes right below
        // it. Example: "[Main]\r\nA=1\r\n\r\n[COM]" gets "B=2\r\n" after "A=1\r\n", above the
        // blank line.
        const Line& line = lines[after];
        const std::size_t insertAt = line.begin + line.text.size() + line.ending.size();
        out.append(content.substr(0, insertAt));
        // A last line without an ending first gets one, so the new key does not join it.
        if (line.ending.empty()) out.append(eol);
        out.append(newLine).append(eol);
        out.append(content.substr(insertAt));
        return out;
    }

    // Neither section nor key exists: both are appended, after an ending when the content lacks a
    // final LF.
    out.append(content);
    if (!content.empty() && content.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(newLine).append(eol);
    return out;
}

} // namespace spectr::ini

namespace spectr::ini {

// Pieces may split a line anywhere; lineLength_ and lastWasCr_ carry the current line across
// calls. Example: a 5000-byte line ending in CR LF keeps its first 4096 bytes, then "\r\n".
bool BoundedContent::Feed(std::string_view piece)
{
    if (scanned_ >= kMaxScanBytes) return false;
    // Cuts the piece to what is left of the scan budget.
    piece = piece.substr(0, kMaxScanBytes - scanned_);
    scanned_ += piece.size();
    for (std::size_t pos = 0; pos < piece.size();) {
        // Checked before each part, so nothing after the kMaxLines-th LF is kept, not even a
        // partial line.
        if (lines_ >= kMaxLines) return false;
        const std::size_t lf = piece.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? piece.size() : lf;
        const std::string_view part = piece.substr(pos, end - pos);
        // Bytes past kMaxLineLength still count in lineLength_ but are not appended.
        if (lineLength_ < kMaxLineLength)
            text_.append(part.substr(0, kMaxLineLength - lineLength_));
        const bool cut = lineLength_ + part.size() > kMaxLineLength;
        // An empty part (a piece that starts with LF) keeps lastWasCr_ from the previous piece, so
        // a CR and LF split across two pieces still count as one ending.
        if (!part.empty()) lastWasCr_ = part.back() == '\r';
        lineLength_ += part.size();
        // Without an LF the line stays open; its kept bytes remain in text_ for the next piece or
        // for take.
        if (lf == std::string_view::npos) break;
        // A cut line keeps its CR LF ending, so that the line endings stay recognised.
        if (cut && lastWasCr_) text_.push_back('\r');
        text_.push_back('\n');
        ++lines_;
        lineLength_ = 0;
        lastWasCr_ = false;
        pos = lf + 1;
    }
    // False once either bound is reached, so the caller can stop reading.
    return lines_ < kMaxLines && scanned_ < kMaxScanBytes;
}

std::string Bounded(std::string_view content)
{
    BoundedContent b;
    b.Feed(content);
    return b.take();
}

namespace {

// A final line without an LF counts too: "a\nb" and "a\nb\n" both give 2.
std::size_t countLines(std::string_view text)
{
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The line that gives way when a write needs room: the last line that holds neither a key
// nor a section header (a comment, a blank, anything else); failing that, the header of the
// last section without keys; failing that, the last line.
std::size_t lineToDrop(const std::vector<Line>& lines)
{
    for (std::size_t i = lines.size(); i-- > 0;)
        if (!sectionName(lines[i].text) && !keyLine(lines[i].text)) return i;
    // Reached only when every line is a key line or a header. Walking up, keysBelow tells whether
    // any line lies between this header and the next one.
    bool keysBelow = false;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (sectionName(lines[i].text)) {
            if (!keysBelow) return i;
            keysBelow = false;
        } else {
            keysBelow = true;
        }
    }
    // Every header has a key line below it, so the last line gives way.
    return lines.size() - 1;
}

} // namespace

std::string UpdateBounded(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value)
{
    std::string kept(content);
    for (;;) {
        // Each round drops one line from kept, so the loop ends at the latest when kept is empty;
        // Update's result is then returned whatever its length. Example: a file of exactly 1000
        // lines gets a new key in an existing section, giving 1001 lines; one line is dropped and
        // the second round gives 1000.
        std::string out = Update(kept, section, key, value);
        if (countLines(out) <= kMaxLines || kept.empty()) return out;
        // The file held kMaxLines lines already: one of them gives way, so that the value
        // written still lies within what a read takes.
        const auto lines = splitLines(kept);
        const Line& drop = lines[lineToDrop(lines)];
        // The offsets come from lines split from kept itself, and they are used before kept
        // changes.
        kept.erase(drop.begin, drop.text.size() + drop.ending.size());
    }
}

} // namespace spectr::ini
