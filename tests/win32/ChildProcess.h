#pragma once
// A helper program started by a test: it announces readiness with one line on stdout and is
// stopped through its own process handle.

#include <string>
#include <vector>

namespace wintest {

// Full path of a program that lies next to the running test executable.
std::string siblingPath(const std::string& exeName);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `exe` with `args` and waits for its first line on stdout, which it returns
    // (without the line end). Throws when the program cannot start or ends before the line.
    std::string start(const std::string& exe, const std::vector<std::string>& args);

    // Terminates the child (if still running) and waits for it to be gone; its windows go
    // with it. Idempotent.
    void stop();

    unsigned long pid() const { return pid_; }

private:
    void* process_ = nullptr;
    void* stdoutRead_ = nullptr;
    unsigned long pid_ = 0;
};

} // namespace wintest
