/*
 * Starts a helper program with its stdout redirected into a pipe whose write end only the child
 * inherits, and reads the child's first line one byte at a time as its readiness announcement. The
 * command line is built with `quote`. `start` keeps the process handle, the pipe's read end and
 * the pid until `stop` terminates the child, waits for it and closes both handles. `start` calls
 * `stop` first, so a second start replaces the earlier child, and the destructor stops it too.
 */
#include "ChildProcess.h"

#include <windows.h>

#include <stdexcept>

namespace wintest {

std::string siblingPath(const std::string& exeName) {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    // GetModuleFileNameA returns MAX_PATH when the path was cut short, so a full buffer counts as
    // a failure.
    if (n == 0 || n >= MAX_PATH) throw std::runtime_error("GetModuleFileName failed");
    std::string path(buf, n);
    auto slash = path.find_last_of("\\/");
    // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the bare exeName
    // comes back.
    return path.substr(0, slash + 1) + exeName;
}

namespace {

// Quoting for CreateProcess's command line (the rules of CommandLineToArgvW).
std::string quote(const std::string& arg) {
    // An empty argument still gets quotes, so it stays an argument.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // Backslashes before a quote are doubled plus one to escape it: a\"b becomes a\\\"b.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
            backslashes = 0;
        } else {
            out.append(backslashes, '\\');
            out += c;
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::start(const std::string& exe, const std::vector<std::string>& args) {
    stop();
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::string cmd = quote(exe);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi);
    CloseHandle(writeEnd);  // only the child holds it now: its exit ends our reads
    if (!ok) {
        CloseHandle(readEnd);
        throw std::runtime_error("cannot start " + exe);
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    stdoutRead_ = readEnd;
    pid_ = pi.dwProcessId;

    std::string line;
    for (;;) {
        char c;
        DWORD got = 0;
        if (!ReadFile(readEnd, &c, 1, &got, nullptr) || got == 0) {
            stop();
            throw std::runtime_error(exe + " ended before announcing readiness");
        }
        if (c == '\n') break;
        // Dropping '\r' lets a CRLF line come back without its line end.
        if (c != '\r') line += c;
    }
    return line;
}

void ChildProcess::stop() {
    if (process_ != nullptr) {
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
        process_ = nullptr;
    }
    if (stdoutRead_ != nullptr) {
        CloseHandle(stdoutRead_);
        stdoutRead_ = nullptr;
    }
    pid_ = 0;
}

} // namespace wintest
