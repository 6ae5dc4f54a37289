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

} // namespace spectr
