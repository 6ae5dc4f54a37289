#pragma once
// A program started with fork and exec, its standard output and error appended to one file;
// stopped by its PID with the signal the caller chooses (SIGKILL if it is still running when
// the object goes). For tests and benchmarks that kill a program in the middle of its work.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ForkedChild {
    pid_t pid = -1;

    ForkedChild() = default;
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    ~ForkedChild() { stop(SIGKILL); }

    // args[0] is the program's path.
    void start(const std::vector<std::string>& args, const std::filesystem::path& output) {
        std::fflush(stdout); // or the child writes out what this process has buffered
        pid = ::fork();
        if (pid == 0) {
            if (!::freopen(output.c_str(), "a", stdout) || !::freopen(output.c_str(), "a", stderr)) ::_exit(126);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // The wait status, or -1 when nothing runs.
    int stop(int signal) {
        if (pid <= 0) return -1;
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

} // namespace testsupport
