// vyagent's exchange engine on a real serial port (a pseudo-terminal) behind a relay that
// delivers bytes the way common USB serial adapters do: in bursts every 16 ms, with late
// leftovers of earlier traffic. The slave on the other side answers every standard Modbus
// function. Also: the device vanishing in the middle of an exchange.

#include "agent/QtSerialLink.h"
#include "agent/core/AgentCore.h"
#include "platform/inproc/InProcBus.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "tests/support/ModbusReference.h"

#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace agent;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes withCrc(Bytes b) {
    const std::uint16_t crc = testsupport::Crc16Modbus(b);
    b.push_back(std::uint8_t(crc & 0xFF));  // low byte first on the wire
    b.push_back(std::uint8_t(crc >> 8));
    return b;
}

// The master side of a pty: a standard slave (address 0x11) behind a bursty adapter.
class BurstySlave {
public:
    BurstySlave() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) return;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        path_ = ::ptsname(fd_);
        reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
        QObject::connect(&tick_, &QTimer::timeout, [this] { flushBurst(); });
        tick_.start(16);  // the adapter's latency timer
    }
    ~BurstySlave() { closeNow(); }
    const std::string& path() const { return path_; }
    // Closes the master: the device is gone for whoever holds the other side.
    void closeNow() {
        reader_.reset();
        tick_.stop();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Bytes of the previous reply that the adapter hands over late, after the next request.
    Bytes staleTail;
    bool silent = false;
    std::vector<Bytes> requests;

private:
    void onReadable() {
        std::uint8_t buf[512];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) pending_.insert(pending_.end(), buf, buf + n);
        // Requests here are complete frames whose length follows from their function.
        while (pending_.size() >= 8) {
            const std::uint8_t f = pending_[1];
            std::size_t len = 8;
            if ((f == 0x0F || f == 0x10) && pending_.size() >= 7) len = 9 + pending_[6];
            if (f == 0x11) len = 4;
            if (pending_.size() < len) break;
            Bytes req(pending_.begin(), pending_.begin() + long(len));
            pending_.erase(pending_.begin(), pending_.begin() + long(len));
            answer(req);
        }
        if (pending_.size() >= 4 && pending_[1] == 0x11) {
            Bytes req(pending_.begin(), pending_.begin() + 4);
            pending_.erase(pending_.begin(), pending_.begin() + 4);
            answer(req);
        }
    }
    void answer(const Bytes& req) {
        requests.push_back(req);
        if (silent) return;
        out_.insert(out_.end(), staleTail.begin(), staleTail.end());
        const Bytes reply = replyTo(req);
        out_.insert(out_.end(), reply.begin(), reply.end());
    }
    void flushBurst() {
        // One burst per tick: 62 bytes at most, as a full-speed USB packet carries.
        if (out_.empty() || fd_ < 0) return;
        const std::size_t n = std::min<std::size_t>(out_.size(), 62);
        const Bytes burst(out_.begin(), out_.begin() + long(n));
        [[maybe_unused]] ssize_t w = ::write(fd_, burst.data(), burst.size());
        out_.erase(out_.begin(), out_.begin() + long(n));
    }

public:
    // What a standard slave answers.
    static Bytes replyTo(const Bytes& req) {
        const std::uint8_t a = req[0], f = req[1];
        const std::uint16_t qty = std::uint16_t(req.size() >= 6 ? req[4] << 8 | req[5] : 0);
        Bytes r{a, f};
        switch (f) {
        case 0x01: case 0x02: {
            const std::uint8_t n = std::uint8_t((qty + 7) / 8);
            r.push_back(n);
            for (std::uint8_t i = 0; i < n; ++i) r.push_back(std::uint8_t(0xA5 ^ i));
            break;
        }
        case 0x03: case 0x04:
            r.push_back(std::uint8_t(2 * qty));
            for (std::uint16_t i = 0; i < qty; ++i) r.push_back(std::uint8_t(i >> 8)), r.push_back(std::uint8_t(i));
            break;
        case 0x05: case 0x06: case 0x0F: case 0x10:
            r.insert(r.end(), req.begin() + 2, req.begin() + 6);
            break;
        case 0x11:
            r.insert(r.end(), {0x04, 'V', '0', '3', 0xFF});
            break;
        default:
            r = {a, std::uint8_t(f | 0x80), 0x01};
        }
        return withCrc(r);
    }

private:
    int fd_ = -1;
    std::string path_;
    std::unique_ptr<QSocketNotifier> reader_;
    QTimer tick_;
    Bytes pending_, out_;
};

// One client of the agent on the in-process bus.
struct Client {
    explicit Client(platform::InProcBus& b) : bus(b) {
        init = bus.registerMessage(kMsgInit);
        str = bus.registerMessage(kMsgSendString);
        err = bus.registerMessage(kMsgError);
        window = bus.createWindow([this](const platform::Message& m) {
            if (m.id == init && byte2(m.wParam) == 0) device = byte3(m.wParam), agent = m.lParam;
            if (m.id == err) errors.push_back(byte0(m.wParam));
            if (m.id != str) return;
            for (int s = 24; s >= 0; s -= 8) pending.push_back(std::uint8_t(m.lParam >> s));
            if (byte2(m.wParam) != byte3(m.wParam)) return;
            if (byte0(m.wParam)) pending.resize(pending.size() - (4 - byte0(m.wParam)));
            replies.push_back(std::exchange(pending, {}));
        });
    }
    void registerNow() { bus.broadcast(window->handle(), bus.registerMessage(kMsgRegistration), window->handle(), 0); }
    void setPort(std::uint8_t port, std::uint32_t baud) { bus.send(window->handle(), agent, init, pack(device, 1, port, 0), baud); }
    void request(const Bytes& r) {
        const std::size_t count = (r.size() + 3) / 4;
        for (std::size_t k = 1; k <= count; ++k) {
            std::uint32_t l = 0;
            for (std::size_t i = 0; i < 4; ++i) l = l << 8 | ((k - 1) * 4 + i < r.size() ? r[(k - 1) * 4 + i] : 0);
            bus.send(window->handle(), agent, str, pack(device, std::uint8_t(count), std::uint8_t(k), std::uint8_t(r.size() % 4)), l);
        }
    }
    std::size_t outcomes() const { return replies.size() + errors.size(); }

    platform::InProcBus& bus;
    platform::MessageId init, str, err;
    std::unique_ptr<platform::BusWindow> window;
    std::uint8_t device = 0;
    platform::WindowHandle agent = 0;
    Bytes pending;
    std::vector<Bytes> replies;
    std::vector<int> errors;
};

class BurstyAdapter : public ::testing::Test {
protected:
    // The event loop must exist before the relay's notifier and timer are made.
    static void SetUpTestSuite() { testbus::app(); }
    void SetUp() override {
        ASSERT_FALSE(slave.path().empty());
        PortBinding p;
        p.number = 1;
        p.path = slave.path();
        p.timeoutMs = 1000;
        AgentCore::Options o;
        o.log = [this](const std::string& s) { log.push_back(s); };
        o.defaultBaud = 115200;
        core = std::make_unique<AgentCore>(bus, timers, links, std::vector<PortBinding>{p}, o);
        client.registerNow();
        ASSERT_EQ(client.device, 1);
        client.setPort(1, 115200);
    }
    Bytes exchange(const Bytes& req) {
        const std::size_t before = client.outcomes();
        client.request(req);
        EXPECT_TRUE(testbus::waitUntil([&] { return client.outcomes() > before; }, 10000));
        if (!client.errors.empty()) return {};
        return client.replies.empty() ? Bytes{} : client.replies.back();
    }
    bool logHas(const std::string& part) const {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    BurstySlave slave;
    platform::InProcBus bus;
    platform::QtTimerService timers;
    QtSerialLinkFactory links;
    std::vector<std::string> log;
    Client client{bus};
    std::unique_ptr<AgentCore> core;
};

TEST_F(BurstyAdapter, EveryStandardFunctionComesBackWholeDespiteBurstsAndLateLeftovers) {
    const Bytes requests[] = {
        withCrc({0x11, 0x01, 0x00, 0x00, 0x00, 0x25}),                    // 37 coils
        withCrc({0x11, 0x02, 0x00, 0x00, 0x00, 0x16}),                    // 22 inputs
        withCrc({0x11, 0x03, 0x00, 0x00, 0x00, 0x7D}),                    // 125 registers: 255 bytes
        withCrc({0x11, 0x04, 0x00, 0x00, 0x00, 0x40}),                    // 64 registers
        withCrc({0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00}),
        withCrc({0x11, 0x06, 0x00, 0x01, 0x00, 0x03}),
        withCrc({0x11, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}),
        withCrc({0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}),
        withCrc({0x11, 0x11}),
        withCrc({0x11, 0x2B, 0x0E, 0x01, 0x00, 0x00}),                    // not supported: exception
    };
    for (const Bytes& req : requests) {
        const Bytes expected = BurstySlave::replyTo(req);
        // Each reply arrives after the tail of the previous one, which the adapter held back.
        EXPECT_EQ(exchange(req), expected) << "function " << int(req[1]);
        EXPECT_TRUE(client.errors.empty()) << "function " << int(req[1]);
        slave.staleTail = Bytes(expected.end() - 3, expected.end());
    }
    EXPECT_EQ(slave.requests.size(), std::size(requests));
}

TEST_F(BurstyAdapter, ChangingTheBaudRateOfAnOpenPortReopensIt) {
    const Bytes probe = withCrc({0x11, 0x11});
    EXPECT_EQ(exchange(probe), BurstySlave::replyTo(probe));
    client.setPort(1, 9600);
    EXPECT_EQ(exchange(probe), BurstySlave::replyTo(probe)) << "no false 'permission denied'";
    EXPECT_TRUE(client.errors.empty());
    EXPECT_FALSE(logHas("cannot open"));
}

TEST_F(BurstyAdapter, AVanishedDeviceIsLoggedAsDisconnected) {
    const Bytes probe = withCrc({0x11, 0x11});
    EXPECT_EQ(exchange(probe), BurstySlave::replyTo(probe));
    slave.silent = true;
    client.request(probe);
    ASSERT_TRUE(testbus::waitUntil([&] { return slave.requests.size() == 2; }));
    slave.closeNow();
    ASSERT_TRUE(testbus::waitUntil([&] { return client.outcomes() == 2; }, 10000));
    EXPECT_EQ(client.errors, std::vector<int>{3});
    EXPECT_TRUE(logHas("device disconnected")) << (log.empty() ? "" : log.back());
    EXPECT_FALSE(logHas("Inappropriate ioctl"));
}

} // namespace
