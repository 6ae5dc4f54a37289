/*
 * Gives each test a directory under a random name, reached through path() or operator/.
 */
#pragma once
// A fresh directory under the system's temporary directory, removed with its contents.

#include <filesystem>
#include <random>
#include <string>

namespace spectr::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // create_directory returns false when the name already exists, so the loop draws new
        // random names until it makes a fresh directory.
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("spectr-test-" + std::to_string(rd()) + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace spectr::testing
