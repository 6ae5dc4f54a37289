#pragma once
// A full disk without a full disk: while one of these lives, this process may not make a
// regular file longer than `bytes`. A write that would cross the limit takes what fits and the
// next one fails with EFBIG ("File too large"), as a disk that fills up takes part of a write
// and then fails with ENOSPC. SIGXFSZ, which would end the process, is ignored meanwhile.

#include <csignal>

#include <sys/resource.h>

namespace spectr::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace spectr::testing
