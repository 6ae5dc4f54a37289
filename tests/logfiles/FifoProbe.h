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
#include <cstddef>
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

// How many bytes some code writes into a FIFO. A writer that opens it blindly waits until a
// reader comes, and one that writes more than the pipe holds waits for it to be read: the probe
// is that reader from the start, on a thread of its own, and drains whatever arrives, so the
// code under test, run on the calling thread (a window's), always finishes.
inline std::size_t BytesWrittenToFifo(const std::filesystem::path& fifo, const std::function<void()>& body) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::atomic<bool> done{false};
    std::size_t total = 0;
    std::thread drain([&] {
        char buffer[65536];
        for (;;) {
            const bool finished = done;
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                total += static_cast<std::size_t>(n);
            if (finished) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    body();
    done = true;
    drain.join();
    if (fd >= 0) ::close(fd);
    return total;
}

} // namespace spectr::testing
