#pragma once
// Texts about a port that vyagent sends a client that asks for them (docs/agent.md, WM_VYSKINIT
// sub-codes 7, 8 and 9): what each port of the list is, and why a port could not be opened
// before the error 1 that says so. The maker's agent knows none of them; a client that gets
// none shows bare port numbers and error 1 without a reason, as it always did.
//
// A text is "key=value" lines joined by '\n', carried four bytes a message in lParam (the first
// byte in bits 24–31), the pieces numbered from 0 in wParam bits 0–7; it ends at the first zero
// byte, so a text of 4n bytes is followed by a piece of zeros. 255 pieces carry 1019 bytes.

#include "wire/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace agentlink {

// WM_VYSKINIT sub-codes of the extension (wire/Protocol.h), as the numbers the messages carry.
inline constexpr std::uint32_t InitDescribe = static_cast<std::uint32_t>(wire::InitCode::Describe);
inline constexpr std::uint32_t InitPortDescription = static_cast<std::uint32_t>(wire::InitCode::PortDescription);
inline constexpr std::uint32_t InitPortProblem = static_cast<std::uint32_t>(wire::InitCode::PortProblem);
// Flags of sub-code 7.
inline constexpr std::uint8_t DescribeProblems = 1;  // the reason before every error 1
inline constexpr std::uint8_t DescribePorts = 2;     // a description after every port of the list

inline constexpr std::size_t MaxPortTextPieces = 255;
inline constexpr std::size_t MaxPortTextBytes = MaxPortTextPieces * 4 - 1;

using PortFields = std::map<std::string, std::string>;

// One text with the port it is about.
struct TPortText {
    std::uint8_t port = 0;
    PortFields fields;
    // The value of `key`, empty when the text has none.
    std::string get(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
};

// The lParams of a text's pieces. Keys and values lose '=' (keys), line breaks and zero bytes;
// a value is cut to 200 bytes (never inside a UTF-8 character) and fields that do not fit in
// MaxPortTextBytes are left out.
std::vector<std::uint32_t> EncodePortText(const PortFields& fields);
// "key=value" lines; lines without '=' are skipped, a repeated key keeps its first value.
PortFields ParsePortText(std::string_view text);

// Collects the pieces of one text. A piece 0 starts a new text; a piece out of turn, or a text
// longer than MaxPortTextBytes, is dropped with whatever was collected.
class PortTextAssembler {
public:
    // True when this piece completed the text (take() then gives it).
    bool add(std::uint8_t piece, std::uint32_t lParam);
    std::string take();
    void reset();

private:
    std::string text_;
    int next_ = -1;  // the piece expected next; -1: none (waiting for a piece 0)
    bool done_ = false;
};

} // namespace agentlink
