#include "logfiles/LogIoError.h"

#include "logfiles/PathText.h"

namespace spectr {

LogIoError::LogIoError(std::error_code reason, const std::string& operation,
                       const std::filesystem::path& path)
    : std::system_error(reason, operation + " «" + PathText(path) + "»"), path_(path) {}

} // namespace spectr
