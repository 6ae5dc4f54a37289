// vyagent's exchange engine on a real serial port (a pseudo-terminal) behind a relay that
// delivers bytes the way common USB serial adapters do: in bursts every 16 ms of at most 62
// bytes, with late leftovers of earlier traffic. On the other side either a scripted slave
// that answers every standard Modbus function, or a libmodbus slave on a second
// pseudo-terminal. Also: the device vanishing in the middle of an exchange.

#include "agent/QtSerialLink.h"
#include "agent/core/AgentCore.h"
#include "platform/inproc/InProcBus.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "tests/support/ModbusReference.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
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

// The master side of a new pseudo-terminal, raw and non-blocking; -1 when there is none.
int openRawPty(std::string& path) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    // Raw from the start: a line discipline would echo and translate what arrives before the
    // other side has opened it.
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    path = ::ptsname(fd);
    return fd;
}

// The master side of a pty behind a bursty adapter: a standard slave (address 0x11), or,
// once attachPeer() is called, whatever slave serves the second pty it returns.
class BurstySlave {
public:
    BurstySlave() {
        fd_ = openRawPty(path_);
        if (fd_ < 0) return;
        reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
        QObject::connect(&tick_, &QTimer::timeout, [this] { flushBurst(); });
        tick_.start(16);  // the adapter's latency timer
        clock_.start();
    }
    ~BurstySlave() {
        closeNow();
        peerReader_.reset();
        if (peerFd_ >= 0) ::close(peerFd_);
    }
    const std::string& path() const { return path_; }
    // Closes the master: the device is gone for whoever holds the other side.
    void closeNow() {
        reader_.reset();
        tick_.stop();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // A second pty for a slave of its own: requests go to it as they come, its replies come
    // back through the adapter. Returns the path for the slave to open ("" on failure).
    std::string attachPeer() {
        std::string path;
        peerFd_ = openRawPty(path);
        if (peerFd_ < 0) return {};
        peerReader_ = std::make_unique<QSocketNotifier>(peerFd_, QSocketNotifier::Read);
        QObject::connect(peerReader_.get(), &QSocketNotifier::activated, [this] { onPeerReadable(); });
        return path;
    }
    // Bytes of the previous reply that the adapter hands over late, after the next request.
    Bytes staleTail;
    bool silent = false;
    std::vector<Bytes> requests;
    // A slave that pauses this long after the first byte of each reply.
    int firstBytePauseMs = 0;
    // With a peer: the next replies begin this long after their request (a slow slave).
    std::deque<int> replyDelaysMs;

private:
    void onReadable() {
        std::uint8_t buf[512];
        ssize_t n;
        if (peerFd_ >= 0) {
            while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
                [[maybe_unused]] ssize_t w = ::write(peerFd_, buf, std::size_t(n));
                replyStarting_ = true;
                if (!replyDelaysMs.empty()) {
                    notBefore_ = clock_.elapsed() + replyDelaysMs.front();
                    replyDelaysMs.pop_front();
                }
            }
            return;
        }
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
        replyStarting_ = true;
        queueReply(replyTo(req));
    }
    void onPeerReadable() {
        std::uint8_t buf[512];
        ssize_t n;
        while ((n = ::read(peerFd_, buf, sizeof buf)) > 0) queueReply(Bytes(buf, buf + n));
    }
    void queueReply(const Bytes& bytes) {
        if (replyStarting_ && !bytes.empty()) {
            replyStarting_ = false;
            firstByteAlone_ = firstBytePauseMs > 0;
            firstByteAt_ = out_.size();
        }
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void flushBurst() {
        // One burst per tick: 62 bytes at most, as a full-speed USB packet carries.
        if (out_.empty() || fd_ < 0 || clock_.elapsed() < notBefore_) return;
        std::size_t n = std::min<std::size_t>(out_.size(), 62);
        // A pausing slave: the burst ends with the reply's first byte; the rest comes after
        // the pause.
        if (firstByteAlone_) n = std::min(n, firstByteAt_ + 1);
        const Bytes burst(out_.begin(), out_.begin() + long(n));
        [[maybe_unused]] ssize_t w = ::write(fd_, burst.data(), burst.size());
        out_.erase(out_.begin(), out_.begin() + long(n));
        if (firstByteAlone_ && n == firstByteAt_ + 1) {
            firstByteAlone_ = false;
            notBefore_ = clock_.elapsed() + firstBytePauseMs;
        } else if (firstByteAlone_) {
            firstByteAt_ -= n;
        }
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
    int fd_ = -1, peerFd_ = -1;
    std::string path_;
    std::unique_ptr<QSocketNotifier> reader_, peerReader_;
    QTimer tick_;
    QElapsedTimer clock_;
    Bytes pending_, out_;
    bool replyStarting_ = false, firstByteAlone_ = false;
    std::size_t firstByteAt_ = 0;  // where in out_ the reply that pauses begins
    qint64 notBefore_ = 0;         // ms on clock_ before which the adapter delivers nothing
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
        startAgent(1000, 115200);
    }
    void startAgent(int timeoutMs, std::uint32_t baud) {
        core.reset();
        PortBinding p;
        p.number = 1;
        p.path = slave.path();
        p.timeoutMs = timeoutMs;
        AgentCore::Options o;
        o.log = [this](const std::string& s) { log.push_back(s); };
        o.defaultBaud = baud;
        core = std::make_unique<AgentCore>(bus, timers, links, std::vector<PortBinding>{p}, o);
        client.registerNow();
        ASSERT_EQ(client.device, 1);
        client.setPort(1, baud);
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

// A libmodbus slave (address 0x11) behind the adapter, at 9600 baud: 3.5 characters of
// silence are 4 ms there, far less than the adapter's 16 ms between bursts.
class LibmodbusSlave : public BurstyAdapter {
protected:
    void SetUp() override {
#ifndef LIBMODBUS_SLAVE_PATH
        GTEST_SKIP() << "built without libmodbus (libmodbus-dev)";
#else
        const std::string peer = slave.attachPeer();
        ASSERT_FALSE(peer.empty());
        modbusSlave.setProgram(QStringLiteral(LIBMODBUS_SLAVE_PATH));
        modbusSlave.setArguments({QString::fromStdString(peer), QStringLiteral("17")});
        modbusSlave.start();
        ASSERT_TRUE(modbusSlave.waitForStarted(5000));
        ASSERT_TRUE(testbus::waitUntil([&] { return modbusSlave.canReadLine() || modbusSlave.state() != QProcess::Running; }));
        ASSERT_EQ(modbusSlave.readLine().trimmed(), "ready") << modbusSlave.readAllStandardError().toStdString();
        ASSERT_FALSE(slave.path().empty());
        startAgent(1000, 9600);
#endif
    }
    void TearDown() override {
        core.reset();
        if (modbusSlave.state() != QProcess::NotRunning) {
            modbusSlave.kill();  // our child, by its PID
            modbusSlave.waitForFinished(5000);
        }
    }
    // A reply that answers `req`: its address and function, `length` bytes, a good CRC.
    static void expectWhole(const Bytes& reply, const Bytes& req, std::size_t length, const std::string& what) {
        ASSERT_EQ(reply.size(), length) << what;
        EXPECT_EQ(reply[0], req[0]) << what;
        EXPECT_EQ(reply[1], req[1]) << what;
        const std::uint16_t crc = testsupport::Crc16Modbus(std::span(reply).first(length - 2));
        EXPECT_EQ(reply[length - 2] | reply[length - 1] << 8, crc) << what;
    }
    // Register values from reply byte 3 on.
    static std::vector<int> registers(const Bytes& reply) {
        std::vector<int> out;
        for (std::size_t i = 3; i + 3 < reply.size(); i += 2) out.push_back(reply[i] << 8 | reply[i + 1]);
        return out;
    }
    static std::vector<int> counting(int from, int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) out.push_back(from + i);
        return out;
    }
    QProcess modbusSlave;
};

TEST_F(LibmodbusSlave, RepliesComeWholeThroughBurstsAndASlavePausingAfterItsFirstByte) {
    // The spectrum read (0x04 from 0x00FF) is 257 registers on the meter; libmodbus serves
    // at most 125 in one read.
    const Bytes spectrum = withCrc({0x11, 0x04, 0x00, 0xFF, 0x00, 0x7D});
    const Bytes exceptionStatus = withCrc({0x11, 0x07});
    // Read 60 registers from 0x20, write two at 0x180.
    const Bytes readWrite = withCrc({0x11, 0x17, 0x00, 0x20, 0x00, 0x3C, 0x01, 0x80, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78});
    const Bytes holding = withCrc({0x11, 0x03, 0x00, 0x00, 0x00, 0x7D});
    const Bytes slaveId = withCrc({0x11, 0x11});
    for (const int pauseMs : {0, 20}) {
        slave.firstBytePauseMs = pauseMs;
        const std::string mode = pauseMs ? "slave pausing after the first byte" : "bursts only";
        for (int round = 0; round < 3; ++round) {
            Bytes r = exchange(spectrum);
            expectWhole(r, spectrum, 255, mode + ", 0x04");
            EXPECT_EQ(registers(r), counting(0x4000 + 0xFF, 125)) << mode;
            r = exchange(exceptionStatus);
            expectWhole(r, exceptionStatus, 5, mode + ", 0x07");
            EXPECT_EQ(r[2], 0x5A) << mode;
            r = exchange(readWrite);
            expectWhole(r, readWrite, 125, mode + ", 0x17");
            EXPECT_EQ(registers(r), counting(0x8020, 60)) << mode;
            r = exchange(holding);
            expectWhole(r, holding, 255, mode + ", 0x03");
            r = exchange(slaveId);
            ASSERT_GE(r.size(), 5u) << mode;
            expectWhole(r, slaveId, 5 + std::size_t(r[2]), mode + ", 0x11");
        }
    }
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(LibmodbusSlave, ALateReplyAfterATimeOutDoesNotAnswerTheNextRequest) {
    startAgent(200, 9600);
    // The first answer leaves the adapter some 60 ms after the agent's time-out; the second
    // request, the same length, waits behind it.
    slave.replyDelaysMs = {270};
    const Bytes first = withCrc({0x11, 0x04, 0x00, 0x00, 0x00, 0x04});
    const Bytes second = withCrc({0x11, 0x04, 0x01, 0x00, 0x00, 0x04});
    client.request(first);
    client.request(second);
    ASSERT_TRUE(testbus::waitUntil([&] { return client.outcomes() >= 2; }, 10000));
    EXPECT_EQ(client.errors, std::vector<int>{2});
    ASSERT_EQ(client.replies.size(), 1u);
    expectWhole(client.replies[0], second, 13, "second read");
    EXPECT_EQ(registers(client.replies[0]), counting(0x4100, 4)) << "not the first read's registers";
    // And the port goes on answering.
    const Bytes probe = withCrc({0x11, 0x07});
    client.request(probe);
    ASSERT_TRUE(testbus::waitUntil([&] { return client.outcomes() >= 3; }, 10000));
    ASSERT_EQ(client.replies.size(), 2u);
    expectWhole(client.replies[1], probe, 5, "afterwards");
}

} // namespace
