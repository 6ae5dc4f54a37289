/*
 * Builds the log files' error and notice texts in Russian or in English, picking per call from one
 * process-wide language setting. The setting is a function-local static atomic that starts as
 * Russian until SetLogTextLanguage stores another value. Relaxed loads and stores are enough,
 * since the setting is read on its own and orders no other data. Each text checks the setting when
 * it is built, so a string made earlier keeps its language.
 */
#include "logfiles/LogText.h"

#include "logfiles/PathText.h"

#include <atomic>

namespace spectr {
namespace {

// A function-local static is constructed on first use, so the setting is ready even when it is
// reached from other static initialisation.
std::atomic<Language>& language() {
    static std::atomic<Language> l{Language::Russian};
    return l;
}

bool english() { return language().load(std::memory_order_relaxed) == Language::English; }

std::string pick(const char* ru, const char* en) { return english() ? en : ru; }

} // namespace

void SetLogTextLanguage(Language l) { language().store(l, std::memory_order_relaxed); }
Language LogTextLanguage() { return language().load(std::memory_order_relaxed); }

namespace logtext {

std::string Quoted(const std::filesystem::path& path) {
    // English paths get straight double quotes and Russian ones guillemets; PathText makes the
    // path displayable first.
    return english() ? "\"" + PathText(path) + "\"" : "«" + PathText(path) + "»";
}

std::string CannotOpen() { return pick("Невозможно открыть файл", "Cannot open the file"); }

std::string ReadErrorPrefix(const std::filesystem::path& path) {
    return pick("Ошибка чтения файла ", "Cannot read the file ") + Quoted(path) + ": ";
}

std::string EmptyFile() {
    return pick("файл пуст, в нём нет ни одной записи", "the file is empty: it holds no records");
}

std::string PartialRecord(std::uint64_t ignoredBytes, std::uint64_t records) {
    // For example, 300 bytes skipped after 12 records gives "...bytes skipped at the end: 300
    // (records loaded: 12)".
    if (english())
        return "the last record is partial; bytes skipped at the end: " + std::to_string(ignoredBytes) +
               " (records loaded: " + std::to_string(records) + ")";
    return "последняя запись неполная, пропущено байт в конце: " + std::to_string(ignoredBytes) +
           " (загружено записей: " + std::to_string(records) + ")";
}

std::string Shrunk(const std::filesystem::path& path, std::uint64_t before, std::uint64_t now) {
    if (english())
        return "The file " + Quoted(path) + " became shorter while it was open: it had " + std::to_string(before) +
               " records, " + std::to_string(now) + " are left.";
    return "Файл " + Quoted(path) + " стал короче, пока был открыт: записей было " + std::to_string(before) +
           ", осталось " + std::to_string(now) + ".";
}

std::string CreateOp() { return pick("Невозможно создать файл", "Cannot create the file"); }
std::string WriteOp() { return pick("Ошибка записи в файл", "Cannot write to the file"); }
std::string SyncOp() { return pick("Ошибка сброса на диск файла", "Cannot flush to disk the file"); }
std::string CloseOp() { return pick("Ошибка закрытия файла", "Cannot close the file"); }

std::string FileRemoved() {
    return pick("файл удалён с диска (или удалена его папка); записанное в него потеряно",
                "the file was deleted from the disk (or its folder was); what was written to it is lost");
}

std::string MemberLeftOut(const std::filesystem::path& path, const std::string& reason) {
    // The prefix and the joining phrase are picked separately, and reason is appended unchanged,
    // in whatever language the caller built it.
    return pick("Файл ", "The file ") + Quoted(path) + pick(" не вошёл в журнал: ", " was left out of the log: ") + reason;
}

std::string MemberMissing(const std::filesystem::path& path) {
    return pick("Файла ", "The file ") + Quoted(path) +
           pick(" нет: в журнале пропуск на его месте", " is missing: the log has a gap in its place");
}

} // namespace logtext
} // namespace spectr
