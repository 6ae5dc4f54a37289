#pragma once
// Scripted serial devices on the virtual clock, for the agent's exchange engine.

#include "agent/core/SerialLink.h"
#include "platform/Timer.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace agenttest {

using Bytes = std::vector<std::uint8_t>;

struct FakeDevice {
    // Pieces of the answer to one request: (ms after the write, bytes); empty: silence.
    std::function<std::vector<std::pair<int, Bytes>>(const Bytes& request)> respond;
    std::string openError;  // non-empty: the port cannot be opened
    agentlink::PortFields why;  // and what the factory says of it to a client
    int failAfterMs = 0;    // non-zero: the port fails this long after the next write
    bool network = false;   // a gateway: failures are connection failures
    bool connecting = false;  // a gateway whose connection never comes up
    int opens = 0;
    int openLinks = 0;             // links opened and not yet closed
    bool openedWhileOpen = false;  // a real device would have refused: its lock was held
    std::vector<Bytes> requests;
    std::vector<agent::LineSettings> lines;
};

class FakeLink final : public agent::SerialLink {
public:
    FakeLink(FakeDevice& dev, platform::TimerService& timers) : dev_(dev), timers_(timers) {
        if (dev_.openLinks > 0) dev_.openedWhileOpen = true;
        ++dev_.openLinks;
    }
    ~FakeLink() override { close(); }
    void close() override {
        if (closed_) return;
        closed_ = true;
        --dev_.openLinks;
    }
    void discardInput() override {}
    bool isNetwork() const override { return dev_.network; }
    bool connecting() const override { return dev_.connecting; }
    void write(std::span<const std::uint8_t> bytes) override {
        Bytes req(bytes.begin(), bytes.end());
        dev_.requests.push_back(req);
        if (dev_.failAfterMs) {
            const int at = dev_.failAfterMs;
            dev_.failAfterMs = 0;
            at_(at, [this] {
                if (onFailure) onFailure("device went away");
            });
        }
        if (!dev_.respond) return;
        for (auto& answer : dev_.respond(req)) {
            Bytes piece = answer.second;
            at_(answer.first, [this, piece] {
                if (onData) onData(piece);
            });
        }
    }

private:
    void at_(int ms, std::function<void()> f) {
        auto t = timers_.createTimer();
        platform::Timer* raw = t.get();
        t->setInterval(ms);
        t->setOnTimer([raw, f] {
            raw->setEnabled(false);
            f();
        });
        t->setEnabled(true);
        pending_.push_back(std::move(t));
    }
    FakeDevice& dev_;
    platform::TimerService& timers_;
    std::vector<std::unique_ptr<platform::Timer>> pending_;
    bool closed_ = false;
};

class FakeLinks final : public agent::LinkFactory {
public:
    explicit FakeLinks(platform::TimerService& timers) : timers_(timers) {}
    FakeDevice& device(const std::string& path) { return devices_[path]; }
    agent::OpenResult open(const agent::PortBinding& port, const agent::LineSettings& line) override {
        FakeDevice& d = devices_[port.path];
        ++d.opens;
        d.lines.push_back(line);
        if (!d.openError.empty()) return {nullptr, d.openError, d.why};
        return {std::make_unique<FakeLink>(d, timers_), {}};
    }

private:
    platform::TimerService& timers_;
    std::map<std::string, FakeDevice> devices_;
};

} // namespace agenttest
