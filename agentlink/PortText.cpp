/*
 * Packs a field map into "key=value" lines carried four bytes per 32-bit piece, parses such text
 * back into fields, and reassembles pieces that arrive one message at a time. The assembler keeps
 * the number of the piece it expects next: piece 0 restarts it, a zero byte completes the text,
 * and anything out of turn or too long drops it until the next piece 0.
 */
#include "agentlink/PortText.h"

namespace agentlink {

namespace {

constexpr std::size_t kMaxValue = 200;

std::string clean(std::string_view s, bool key) {
    std::string out;
    for (char c : s) {
        // Zero bytes and line breaks would end the text or start a new line early; a key also
        // loses '=' so the first '=' of a line always separates key from value.
        if (c == '\0' || c == '\n' || c == '\r' || (key && c == '=')) continue;
        out += c;
    }
    return out;
}

// Cut to at most n bytes, never inside a UTF-8 sequence.
std::string cut(std::string s, std::size_t n) {
    if (s.size() <= n) return s;
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

} // namespace

std::vector<std::uint32_t> EncodePortText(const PortFields& fields) {
    std::string text;
    for (const auto& [k, v] : fields) {
        const std::string key = clean(k, true);
        if (key.empty()) continue;
        const std::string line = key + "=" + cut(clean(v, false), kMaxValue);
        const std::size_t need = (text.empty() ? 0 : 1) + line.size();
        // A field that would overflow is skipped, but a shorter field after it may still fit.
        if (text.size() + need > MaxPortTextBytes) continue;
        if (!text.empty()) text += '\n';
        text += line;
    }
    // The terminator means a text of 4n bytes gets one more piece of zeros, as the reader needs a
    // zero byte to finish.
    text += '\0';  // the end; padding to the piece's end is zeros too
    std::vector<std::uint32_t> pieces;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::uint32_t l = 0;
        for (std::size_t i = 0; i < 4; ++i)
            l = l << 8 | (at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u);
        pieces.push_back(l);
    }
    return pieces;
}

PortFields ParsePortText(std::string_view text) {
    PortFields out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::size_t eq = line.find('=');
        // A line with an empty key is skipped; emplace keeps an existing key, so a repeated key
        // keeps its first value.
        if (eq == std::string_view::npos || eq == 0) continue;
        out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

bool PortTextAssembler::add(std::uint8_t piece, std::uint32_t lParam) {
    if (piece == 0) {
        text_.clear();
        next_ = 0;
        done_ = false;
    }
    // After reset or a finished text next_ is -1, so every piece but 0 is refused until a new text
    // starts.
    if (next_ < 0 || piece != next_) {
        reset();
        return false;
    }
    for (int s = 24; s >= 0; s -= 8) {
        const char c = static_cast<char>((lParam >> s) & 0xFF);
        // The first zero byte ends the text; later bytes of the same piece are ignored.
        if (c == '\0') {
            done_ = true;
            next_ = -1;
            return true;
        }
        text_ += c;
    }
    ++next_;
    if (text_.size() > MaxPortTextBytes || next_ >= static_cast<int>(MaxPortTextPieces)) {
        reset();
        return false;
    }
    return false;
}

std::string PortTextAssembler::take() {
    // An unfinished text gives an empty string; either way the assembler resets and waits for a
    // piece 0.
    std::string t = done_ ? std::move(text_) : std::string();
    reset();
    return t;
}

void PortTextAssembler::reset() {
    text_.clear();
    next_ = -1;
    done_ = false;
}

} // namespace agentlink
