#pragma once
// Whether some code opens a FIFO for reading. Such an open waits until a writer comes, so a
// reader that opens it blindly hangs for good. The probe plays the writer whenever a reader is
// waiting (a non-blocking open for writing succeeds only then): the code under test always
// finishes, and the probe tells whether it had to be freed.

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace spectr::testing {

inline bool MakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

inline bool OpensFifoForReading(const std::filesystem::path& fifo, const std::function<void()>& body) {
    std::atomic<bool> done{false};
    bool opened = false;
    std::thread t([&] {
        body();
        done = true;
    });
    while (!done) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            opened = true;
            ::close(fd); // end of file for the reader: it goes on
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no reader yet
        }
    }
    t.join();
    return opened;
}

} // namespace spectr::testing
