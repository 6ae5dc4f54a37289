#pragma once
// Log files for benchmarks: generated once per size into a private temporary directory, which
// is removed when the benchmark program ends.

#include "logfiles/LogWriter.h"
#include "record/MeasureRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace spectr::bench {

// A recording as the program makes it: spectrum and parameter records alternating.
inline std::vector<std::uint8_t> RecordingBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count * kRecordSize);
    std::mt19937 gen(1);
    TMeasureRecord r;
    r.SetDeviceId("V03");
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> reply(i % 2 == 0 ? 519 : 183);
        reply[0] = 36;
        reply[1] = 4;
        for (std::size_t b = 3; b < reply.size(); ++b) reply[b] = static_cast<std::uint8_t>(gen());
        r.Kind = i % 2 == 0 ? kKindSpectrum : kKindParams;
        r.Time = 46000.0 + static_cast<double>(i) / 86400.0;
        r.SetData(reply);
        EncodeRecord(r, std::span<std::uint8_t, kRecordSize>(out.data() + i * kRecordSize,
                                                             kRecordSize));
    }
    return out;
}

class BenchFiles {
public:
    static BenchFiles& Instance() {
        static BenchFiles files;
        return files;
    }
    // The path of a log file of `count` records; written in pieces, so that making a large
    // file does not itself hold it in memory.
    const std::filesystem::path& Log(std::size_t count) {
        auto it = logs_.find(count);
        if (it != logs_.end()) return it->second;
        const auto path = Dir() / ("log-" + std::to_string(count) + ".vy2");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        constexpr std::size_t kPiece = 10000;
        const auto piece = RecordingBytes(kPiece);
        for (std::size_t done = 0; done < count; done += kPiece) {
            const std::size_t n = std::min(kPiece, count - done);
            out.write(reinterpret_cast<const char*>(piece.data()),
                      static_cast<std::streamsize>(n * kRecordSize));
        }
        return logs_.emplace(count, path).first->second;
    }
    std::filesystem::path Scratch(const std::string& name) { return Dir() / name; }
    ~BenchFiles() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

private:
    const std::filesystem::path& Dir() {
        if (dir_.empty()) {
            std::random_device rd;
            dir_ = std::filesystem::temp_directory_path() /
                   ("spectr-bench-" + std::to_string(rd()) + std::to_string(rd()));
            std::filesystem::create_directories(dir_);
        }
        return dir_;
    }
    std::filesystem::path dir_;
    std::map<std::size_t, std::filesystem::path> logs_;
};

// The yardsticks a loader is measured against. Both return the number of bytes read.
// read() of the whole file, `piece` bytes at a time, into one fresh buffer of the file's
// size: memory touched for the first time, as any loader that keeps the file must.
inline std::size_t ReadIntoFreshBuffer(const std::filesystem::path& path, std::size_t size, std::size_t piece) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto* buf = static_cast<char*>(std::malloc(size));
    std::size_t total = 0;
    for (ssize_t n; fd >= 0 && total < size && (n = ::read(fd, buf + total, std::min(size - total, piece))) > 0;)
        total += static_cast<std::size_t>(n);
    if (fd >= 0) ::close(fd);
    volatile char last = total ? buf[total - 1] : 0; // the bytes are really there
    (void)last;
    std::free(buf);
    return total;
}

// read() of the whole file into one reused buffer: nothing kept, no memory touched for the
// first time (what `cat file > /dev/null` costs).
inline std::size_t ReadThrough(const std::filesystem::path& path, std::vector<char>& buf) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t total = 0;
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
    if (fd >= 0) ::close(fd);
    return total;
}

// The 10^6-record cases (880 MB) run only when SPECTR_BENCH_LARGE=1.
inline bool LargeCasesWanted() {
    const char* v = std::getenv("SPECTR_BENCH_LARGE");
    return v && std::string(v) == "1";
}

} // namespace spectr::bench
