/*
 * Builds the error reported for log file I/O: a category whose only code, 1, reads as the
 * file-removed text, and a system_error that puts the operation and the quoted path before the
 * reason.
 */
#include "logfiles/LogIoError.h"

#include "logfiles/LogText.h"

namespace spectr {

namespace {
class LogErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "spectr.log"; }
    std::string message(int) const override {
        return logtext::FileRemoved();
    }
};
} // namespace

std::error_code FileRemovedError() {
    static const LogErrorCategory category;
    return {1, category};
}

LogIoError::LogIoError(std::error_code reason, const std::string& operation,
                       const std::filesystem::path& path)
    : std::system_error(reason, operation + " " + logtext::Quoted(path)), path_(path) {}

} // namespace spectr
