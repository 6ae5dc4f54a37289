// The INI reader and updater on arbitrary file bytes and names.
//
// Input: one byte section length, the section, one byte key length, the key, one byte value
// length, the value, then the file content. Checks: nothing crashes; after an update the
// key reads back as the written value; a second identical update changes nothing; text
// survives Windows-1251 -> UTF-8 -> Windows-1251 unchanged; an update within the bounds on
// reading stays within them and reads back.

#include "app/core/Cp1251.h"
#include "app/core/IniText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string_view take(std::string_view& in)
{
    if (in.empty()) return {};
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(in.front()) % 16, in.size() - 1);
    const std::string_view part = in.substr(1, n);
    in.remove_prefix(1 + n);
    return part;
}

std::string expectedValue(std::string_view value)
{
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t b = 0, e = v.size();
    while (b < e && blank(v[b])) ++b;
    while (e > b && blank(v[e - 1])) --e;
    return v.substr(b, std::min(e - b, spectr::ini::kMaxValueLength));
}

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string_view section = take(in);
    const std::string_view key = take(in);
    const std::string_view value = take(in);
    const std::string_view content = in;

    (void)spectr::ini::Lookup(content, section, key);
    check(spectr::Utf8ToCp1251(spectr::Cp1251ToUtf8(content)) == content);
    (void)spectr::Cp1251ToUtf8(spectr::Utf8ToCp1251(content));

    if (!spectr::ini::ValidSectionName(section) || !spectr::ini::ValidKeyName(key)) return 0;
    const std::string updated = spectr::ini::Update(content, section, key, value);
    const auto readBack = spectr::ini::Lookup(updated, section, key);
    check(readBack && *readBack == expectedValue(value));
    check(spectr::ini::Update(updated, section, key, value) == updated);

    // As the settings file does it: the content within the bounds, and an update that keeps it
    // within them and still reads back.
    const std::string bounded = spectr::ini::Bounded(content);
    const std::string kept = spectr::ini::UpdateBounded(bounded, section, key, value);
    check(spectr::ini::Bounded(kept) == kept);
    const auto keptBack = spectr::ini::Lookup(kept, section, key);
    check(keptBack && *keptBack == expectedValue(value));
    return 0;
}
