/*
 * Runs a private mosquitto broker as a child process and a libmosquitto subscriber that records
 * what arrives. Broker picks a loopback port and writes its config file when constructed. Start
 * forks and execs the broker, then polls until the port accepts connections; Stop sends SIGTERM
 * and reaps the child, and the destructor calls Stop. Subscriber connects in the background and
 * subscribes again after every connect. Its network-thread callbacks update state under one mutex
 * and notify a condition variable, which the Wait methods block on. IndexOf reads a record index
 * out of a JSON or line-protocol payload.
 */
#pragma once
// A Debian mosquitto broker of the test's own on a free loopback port, and a subscriber that
// collects what arrives. The broker keeps sessions across a restart (persistence), so that a
// subscriber that was away gets what was published meanwhile.

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace spectr::publish::test {

inline const char* kMosquitto = "/usr/sbin/mosquitto";

// Binds to port 0 so the kernel picks a free port, reads the chosen number back with getsockname,
// then closes the socket before returning.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// One TCP connect attempt; returns true once something listens on the port.
inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Broker {
public:
    // The port and directory are fixed here and reused by every Start, so a restarted broker comes
    // back on the same port and finds its saved sessions. Config lines that tests append later end
    // up after these.
    explicit Broker(std::filesystem::path dir) : dir_(std::move(dir)), port_(FreeLoopbackPort()) {
        std::filesystem::create_directories(dir_);
        const passwd* pw = ::getpwuid(::getuid());
        std::ofstream conf(dir_ / "mosquitto.conf");
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "persistence true\n"
             << "persistence_location " << dir_.string() << "/\n"
             << "autosave_interval 3600\n"
             << "max_queued_messages 100000\n"
             << "log_dest none\n";
        // Started as root, mosquitto would drop to its own user and lose the directory.
        if (pw) conf << "user " << pw->pw_name << "\n";
    }
    ~Broker() { Stop(); }

    static bool Available() { return ::access(kMosquitto, X_OK) == 0; }
    int port() const { return port_; }
    std::string Url(const std::string& prefix) const {
        return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
    }

    // Starts the broker and waits until it accepts connections.
    bool Start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string conf = (dir_ / "mosquitto.conf").string();
            const std::string log = (dir_ / "mosquitto.log").string();
            // In the child, stderr is appended to the log file. Exit code 126 means the redirect
            // failed and 127 means exec failed.
            if (!::freopen(log.c_str(), "a", stderr)) ::_exit(126);
            ::execl(kMosquitto, kMosquitto, "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls up to 500 times, 10 ms apart, which is about 5 s. If the child has already exited,
        // it is reaped here and pid_ is cleared, so a later Stop does nothing. On timeout pid_ is
        // kept, so the destructor still kills the child.
        for (int i = 0; i < 500; ++i) {
            if (Accepts(port_)) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // SIGTERM: the broker saves its sessions and ends.
    void Stop() {
        // Returns at once if the broker was never started or was already reaped, so a second Stop
        // does nothing.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path dir_;
    int port_;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A QoS 1 subscriber with a persistent session, reconnecting by itself.
class Subscriber {
public:
    Subscriber(int port, std::string filter, std::string id = "test-subscriber") : filter_(std::move(filter)) {
        mosquitto_lib_init();
        // With clean_session false, the broker keeps this id's subscription and its queued QoS 1
        // messages while the client is away. Two subscribers that run at the same time therefore
        // need different ids.
        mosq_ = mosquitto_new(id.c_str(), false, this);
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            // Runs on every successful connect, including reconnects, so the subscription is
            // renewed each time.
            if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
            s->cv_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            // The payload is copied using its explicit length, so zero bytes inside it are kept.
            Received r{m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                       m->retain};
            std::lock_guard lock(s->mutex_);
            // Runs while mutex_ is held, so onMessage must not call Messages or the Wait methods;
            // the std::mutex is not recursive.
            if (s->onMessage) s->onMessage(r);
            s->messages_.push_back(std::move(r));
            s->cv_.notify_all();
        });
        // The keepalive is 30 s. The connect itself is completed by the loop thread started on the
        // next line.
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~Subscriber() {
        // Disconnect first, then let the loop thread end unforced, and only after that free the
        // client.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool WaitSubscribed(std::chrono::milliseconds t = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, t, [&] { return subscribed_; });
    }
    // Waits until `done` holds for what has arrived.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done, std::chrono::milliseconds t) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, t, [&] { return done(messages_); });
    }
    std::vector<Received> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Called on the network thread for each message, before it is stored.
    std::function<void(const Received&)> onMessage;

private:
    std::string filter_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

// The record index a message carries ("index":N or index=Ni), -1 for none.
inline long long IndexOf(const std::string& payload) {
    // For example, in {"index":17,…} the 8 skipped characters are "index": with its quotes, and
    // atoll reads 17. For ",index=17i" the skip is 7, and atoll stops at the i.
    auto at = payload.find("\"index\":");
    std::size_t skip = 8;
    if (at == std::string::npos) {
        at = payload.find(",index=");
        skip = 7;
    }
    if (at == std::string::npos) return -1;
    return std::atoll(payload.c_str() + at + skip);
}

} // namespace spectr::publish::test
