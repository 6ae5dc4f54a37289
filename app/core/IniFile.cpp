#include "app/core/IniFile.h"

#include "app/core/Cp1251.h"
#include "app/core/IniText.h"
#include "app/core/IntText.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>
#define SPECTR_POSIX 1
#else
#include <io.h> // _chsize_s
#endif

namespace spectr {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::FILE* openFile(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wmode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

enum class ReadState { Ok, Missing, Failed };

// The file within the bounds of IniText.h. Missing: no such file; Failed: it exists but
// cannot be read.
ReadState readAll(const fs::path& path, std::string& content)
{
    content.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return ReadState::Missing;
    // Only a regular file: a FIFO would block the open until someone writes to it.
    if (ec || st.type() != fs::file_type::regular) return ReadState::Failed;
    FilePtr f(openFile(path, "rb"));
    if (!f) return errno == ENOENT ? ReadState::Missing : ReadState::Failed;
    ini::BoundedContent bounded;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        if (!bounded.Feed(std::string_view(buffer, n))) break;
    content = bounded.take();
    return std::ferror(f.get()) ? ReadState::Failed : ReadState::Ok;
}

std::optional<std::string> lookup(const fs::path& path, std::string_view section, std::string_view key)
{
    std::string content;
    if (readAll(path, content) != ReadState::Ok) return std::nullopt;
    return ini::Lookup(content, Utf8ToCp1251(section), Utf8ToCp1251(key));
}

// Creates a fresh file beside target for the new content; nothing when that is impossible.
FilePtr createTemporary(const fs::path& target, fs::path& tempPath)
{
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
        tempPath = target.parent_path() / ("." + target.filename().string() + suffix);
        // "x": fail rather than reuse a file that someone else has put there.
        if (FilePtr f{openFile(tempPath, "wbx")}) return f;
        if (errno != EEXIST) break;
    }
    return nullptr;
}

bool writeAndSync(std::FILE* f, const std::string& content)
{
    if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) return false;
    if (std::fflush(f) != 0) return false;
#ifdef SPECTR_POSIX
    // The rename below must not overtake the data on its way to the disk.
    if (::fsync(::fileno(f)) != 0) return false;
#endif
    return true;
}

// The whole content written over the file itself, which is then cut to its length. Only for
// a file whose folder takes no new file: a write that fails halfway leaves it damaged.
void rewriteInPlace(const fs::path& target, const std::string& content)
{
    FilePtr f(openFile(target, "r+b"));
    if (!f) throw std::runtime_error("in place");
    bool ok = std::fwrite(content.data(), 1, content.size(), f.get()) == content.size() &&
              std::fflush(f.get()) == 0;
#ifdef SPECTR_POSIX
    ok = ok && ::ftruncate(::fileno(f.get()), static_cast<off_t>(content.size())) == 0 &&
         ::fsync(::fileno(f.get())) == 0;
#else
    ok = ok && ::_chsize_s(::_fileno(f.get()), static_cast<long long>(content.size())) == 0;
#endif
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) throw std::runtime_error("in place");
}

void replaceFile(const fs::path& target, const std::string& content, bool existed)
{
    fs::path temp;
    FilePtr f = createTemporary(target, temp);
    if (!f) {
        // A folder the user may not write (the file itself writable, as an administrator may
        // set it up): the file is rewritten where it is.
        if (existed) return rewriteInPlace(target, content);
        throw std::runtime_error("temporary file");
    }
    bool ok = writeAndSync(f.get(), content);
    ok = std::fclose(f.release()) == 0 && ok;
    std::error_code ec;
    if (ok && existed) {
#ifdef SPECTR_POSIX
        struct stat st;
        if (::stat(target.c_str(), &st) == 0) {
            // Keep owner and group where allowed (only root may give a file away); the mode
            // is set after, since a change of owner may clear set-id bits.
            if (::chown(temp.c_str(), st.st_uid, st.st_gid) != 0) { /* stays ours */ }
            ok = ::chmod(temp.c_str(), st.st_mode & 07777) == 0;
        }
#else
        fs::permissions(temp, fs::status(target).permissions(), ec);
        ok = !ec;
#endif
    }
    if (ok) {
        fs::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
        throw std::runtime_error("replace");
    }
}

} // namespace

IniFile::IniFile(fs::path path) : path_(std::move(path)) {}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    if (auto value = lookup(path_, section, key)) return Cp1251ToUtf8(*value);
    return std::string(defaultValue);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const
{
    if (auto value = lookup(path_, section, key))
        if (auto number = TryStrToInt(*value)) return *number;
    return defaultValue;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

namespace {
// Why `target` is no file the settings can be written to; empty when it is one or is missing.
// A FIFO would hold the program until something reads it; a device takes the data elsewhere.
std::string notAFile(const fs::path& target)
{
    std::error_code ec;
    switch (fs::status(target, ec).type()) {
    case fs::file_type::directory: return "it is a directory";
    case fs::file_type::fifo: return "not a regular file (a FIFO)";
    case fs::file_type::character:
    case fs::file_type::block: return "not a regular file (a device)";
    case fs::file_type::socket: return "not a regular file (a socket)";
    default: return {};
    }
}
} // namespace

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string sectionBytes = Utf8ToCp1251(section);
    const std::string keyBytes = Utf8ToCp1251(key);
    if (!ini::ValidSectionName(sectionBytes) || !ini::ValidKeyName(keyBytes))
        throw std::invalid_argument("bad ini section or key name");
    try {
        // A link is followed, so the file it points at is updated and the link stays.
        std::error_code ec;
        fs::path target = path_;
        if (fs::is_symlink(path_, ec)) {
            target = fs::canonical(path_, ec);
            if (ec) throw std::runtime_error("link");
        }
        if (const std::string reason = notAFile(target); !reason.empty())
            throw EIniFileException("Unable to write to " + path_.string() + ": " + reason);
        std::string content;
        const ReadState state = readAll(target, content);
        // Rewriting a file we could not read would throw its other values away.
        if (state == ReadState::Failed) throw std::runtime_error("read");
        const fs::path dir = target.parent_path();
        if (!dir.empty() && !fs::exists(dir, ec)) fs::create_directories(dir);
        replaceFile(target,
                    ini::UpdateBounded(content, sectionBytes, keyBytes, Utf8ToCp1251(value)),
                    state == ReadState::Ok);
    } catch (const EIniFileException&) {
        throw;
    } catch (const std::exception&) {
        throw EIniFileException("Unable to write to " + path_.string());
    }
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

} // namespace spectr
