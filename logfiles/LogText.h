#pragma once
// The texts of the log files' errors in the program's language: Russian, the designed texts,
// unless English is chosen. The language is the process's one, set once at the start by the
// window (its --lang and settings) or by vy2 (--lang), before any log is opened.

#include "app/core/Language.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace spectr {

void SetLogTextLanguage(Language language);
Language LogTextLanguage();

namespace logtext {

std::string CannotOpen();                                       // "Невозможно открыть файл"
std::string ReadErrorPrefix(const std::filesystem::path& path); // "Ошибка чтения файла «P»: "
std::string EmptyFile();                                        // "файл пуст, ..."
std::string PartialRecord(std::uint64_t ignoredBytes, std::uint64_t records);
std::string Shrunk(const std::filesystem::path& path, std::uint64_t before, std::uint64_t now);
std::string CreateOp();
std::string WriteOp();
std::string SyncOp();
std::string CloseOp();
std::string FileRemoved();
std::string Quoted(const std::filesystem::path& path);          // «P» or "P"
// A file of a set of logs left out: "Файл «P» не вошёл в журнал: REASON".
std::string MemberLeftOut(const std::filesystem::path& path, const std::string& reason);
// A number missing from a rotation set: "Файла «P» нет: в журнале пропуск на его месте".
std::string MemberMissing(const std::filesystem::path& path);

} // namespace logtext
} // namespace spectr
