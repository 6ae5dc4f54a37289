/*
 * Runs a single poll thread that serves registered tasks. Other threads hand it work through
 * queues under mutex_ (added_, woken_, calls_) and through an eventfd that breaks the poll, while
 * entries_ belongs to the loop thread alone. Each round polls every task's socket plus the
 * eventfd, waiting at most until the earliest due time. It then drains the queued calls one by
 * one, merges the added and woken tasks, and runs each task that has socket events, was woken or
 * is due.
 */
#include "publish/NetworkLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace spectr::publish {

// The weak pointer keeps no loop alive, so once the last holder drops it the next call makes a new
// one. The mutex makes concurrent first calls share one loop.
std::shared_ptr<NetworkLoop> NetworkLoop::Shared() {
    static std::mutex mutex;
    static std::weak_ptr<NetworkLoop> shared;
    std::lock_guard lock(mutex);
    auto loop = shared.lock();
    if (!loop) {
        loop = std::make_shared<NetworkLoop>();
        shared = loop;
    }
    return loop;
}

NetworkLoop::NetworkLoop() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        // Without it nothing could be woken; no process gets this far without descriptors.
        std::fprintf(stderr, "cannot create an eventfd: %s\n", std::strerror(errno));
        std::abort();
    }
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // Waits for run() to publish its thread id, so OnLoopThread() answers correctly as soon as the
    // constructor returns.
    done_.wait(lock, [&] { return threadId_ != std::thread::id(); });
}

NetworkLoop::~NetworkLoop() {
    {
        std::unique_lock lock(mutex_);
        // run() returns only once no calls are queued and no tasks are left or pending.
        stop_ = true;
        signal(lock);
    }
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
}

// With the lock held.
void NetworkLoop::signal(std::unique_lock<std::mutex>&) {
    // Makes at most one eventfd write per round: the flag stays set until run() reads the counter,
    // so many Add, Wake and Call calls in between cost one write.
    if (signalled_) return;
    signalled_ = true;
    const std::uint64_t one = 1;
    // A full counter (never, in practice) wakes the poll all the same.
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

void NetworkLoop::Add(Task* task) {
    std::unique_lock lock(mutex_);
    added_.push_back(task);
    signal(lock);
}

void NetworkLoop::Remove(Task* task) {
    // Runs on the loop's thread so it cannot overlap the task's Run. It also drops a pending add
    // or wake, which would otherwise bring the task back.
    Call([&] {
        std::erase_if(entries_, [&](const Entry& e) { return e.task == task; });
        std::lock_guard lock(mutex_);
        std::erase(added_, task);
        std::erase(woken_, task);
    });
}

void NetworkLoop::Wake(Task* task) {
    std::unique_lock lock(mutex_);
    if (std::find(woken_.begin(), woken_.end(), task) == woken_.end()) woken_.push_back(task);
    signal(lock);
}

void NetworkLoop::Call(const std::function<void()>& fn) {
    if (OnLoopThread()) {
        fn();
        return;
    }
    std::unique_lock lock(mutex_);
    // The caller blocks until its call is done, so a pointer to its fn is enough. Calls run in
    // queue order, so once callsDone_ reaches this call's number, the call has run.
    calls_.push_back(&fn);
    const std::uint64_t mine = ++callsQueued_;
    signal(lock);
    done_.wait(lock, [&] { return callsDone_ >= mine; });
}

void NetworkLoop::run() {
    {
        std::lock_guard lock(mutex_);
        threadId_ = std::this_thread::get_id();
    }
    done_.notify_all();

    std::vector<pollfd> fds;
    std::vector<std::size_t> owner; // fds[i + 1] belongs to entries_[owner[i]]
    std::vector<short> revents;
    std::vector<Task*> woken, added;
    for (;;) {
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        owner.clear();
        Clock::time_point due = kNever;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            short events = 0;
            const int fd = entries_[i].task->Socket(events);
            if (fd >= 0 && events != 0) {
                fds.push_back(pollfd{fd, events, 0});
                owner.push_back(i);
            }
            due = std::min(due, entries_[i].due);
        }
        int timeout = -1;
        if (due != kNever) {
            // Rounded up so the poll does not wake just before the due time and spin. Past due
            // times give 0, and the wait is capped at one minute.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "poll: %s\n", std::strerror(errno));
            std::abort();
        }

        // Calls first (tasks come and go there), then what was added and woken meanwhile.
        for (;;) {
            const std::function<void()>* call = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (fds[0].revents != 0) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto r = ::read(wakeFd_, &count, sizeof count);
                    fds[0].revents = 0;
                    signalled_ = false;
                }
                if (calls_.empty()) {
                    woken.swap(woken_);
                    added.swap(added_);
                    if (stop_ && entries_.empty() && added.empty()) return;
                    break;
                }
                call = calls_.front();
                calls_.pop_front();
            }
            (*call)();
            {
                std::lock_guard lock(mutex_);
                ++callsDone_;
            }
            done_.notify_all();
            // A call may have removed entries: their descriptors are not looked at.
            std::fill(owner.begin(), owner.end(), SIZE_MAX);
        }

        revents.assign(entries_.size(), 0);
        for (std::size_t i = 0; i < owner.size(); ++i)
            if (owner[i] < entries_.size()) revents[owner[i]] = fds[i + 1].revents;
        for (Task* t : woken)
            for (Entry& e : entries_)
                if (e.task == t) e.woken = true;
        // A due time of min makes a new task run in this same round.
        for (Task* t : added) entries_.push_back(Entry{t, Clock::time_point::min(), false});
        woken.clear();
        added.clear();
        // Makes room for the new entries, which have no socket events yet.
        revents.resize(entries_.size(), 0);

        const auto now = Clock::now();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& e = entries_[i];
            if (revents[i] == 0 && !e.woken && e.due > now) continue;
            e.woken = false;
            // A task added from a Run lands in added_ and joins at the next round.
            e.due = e.task->Run(revents[i]);
        }
    }
}

} // namespace spectr::publish
