#pragma once
// One thread that serves every publisher of a process: it polls the sockets of all their MQTT
// connections at once and does the publishers' work (reading records back, formatting, the
// cursor) when a record is noted, an acknowledgement arrives or a time they asked for comes.
//
// A thread or two per meter would wake for every record of every meter; one thread for all
// wakes once for whatever is ready, and a record costs a wake-up of it and nothing else.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace spectr::publish {

class NetworkLoop {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::time_point kNever = Clock::time_point::max();

    // Something the loop serves. Its calls come on the loop's thread only.
    class Task {
    public:
        virtual ~Task() = default;
        // The socket to watch and the events (POLLIN, POLLOUT) it waits for; -1: none now.
        virtual int Socket(short& events) = 0;
        // Runs the task: after Wake(), when its socket is ready (`revents`, else 0) or when the
        // time it asked for last has come. Returns the next such time (kNever: none).
        virtual Clock::time_point Run(short revents) = 0;
    };

    // The loop of this process, started when first asked for and ended when the last holder
    // lets it go.
    static std::shared_ptr<NetworkLoop> Shared();

    NetworkLoop();
    ~NetworkLoop(); // ends the thread; every task must have been removed
    NetworkLoop(const NetworkLoop&) = delete;
    NetworkLoop& operator=(const NetworkLoop&) = delete;

    // Serves `task` from now on; it runs at once. Any thread, the loop's own included.
    void Add(Task* task);
    // Serves it no more: when this returns, its Run is not running and will not run again.
    // Not from a task's Run.
    void Remove(Task* task);
    // Runs `task` soon (at most once for several wake-ups). Any thread; cheap.
    void Wake(Task* task);
    // Runs `fn` on the loop's thread between tasks and returns when it is done; from the loop's
    // thread it runs at once.
    void Call(const std::function<void()>& fn);
    bool OnLoopThread() const { return std::this_thread::get_id() == threadId_; }

private:
    struct Entry {
        Task* task;
        Clock::time_point due;
        bool woken;
    };
    void run();
    void signal(std::unique_lock<std::mutex>& lock);

    int wakeFd_ = -1; // an eventfd: written to break the poll
    std::thread thread_;
    std::thread::id threadId_;

    std::mutex mutex_;
    std::condition_variable done_;
    bool signalled_ = false;
    bool stop_ = false;
    std::deque<const std::function<void()>*> calls_;
    std::uint64_t callsDone_ = 0, callsQueued_ = 0;
    std::vector<Task*> woken_;
    std::vector<Task*> added_;

    std::vector<Entry> entries_; // the loop's thread only
};

} // namespace spectr::publish
