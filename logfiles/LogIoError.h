#pragma once
// File I/O failures of log files: the operation, the path and the OS reason in one message.

#include <filesystem>
#include <string>
#include <system_error>

namespace spectr {

class LogIoError : public std::system_error {
public:
    // what() reads e.g. "Ошибка записи в файл «/tmp/run1.vy2»: No space left on device".
    LogIoError(std::error_code reason, const std::string& operation,
               const std::filesystem::path& path);
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// The reason given when the file being written has been removed from its folder (or its
// folder removed): the data still goes to the open file, which nobody can reach any more.
std::error_code FileRemovedError();

} // namespace spectr
