#include "agent/NetLink.h"

#include "agent/core/ModbusTcp.h"

#include <QAbstractSocket>
#include <QTcpSocket>

#include <cmath>
#include <cstdio>
#include <optional>

namespace agent {
namespace {

std::string hostPort(const NetAddress& a) {
    return (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

class NetLink final : public SerialLink {
public:
    NetLink(const NetAddress& address, std::shared_ptr<NetLinkFactory::Peer> peer, std::function<double()> now)
        : address_(address), peer_(std::move(peer)), now_(std::move(now)) {
        socket_ = new QTcpSocket;
        QObject::connect(socket_, &QTcpSocket::connected, socket_, [this] { onConnected(); });
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] { onReadable(); });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_,
                         [this](QAbstractSocket::SocketError) { fail(socket_->errorString().toStdString()); });
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_,
                         [this] { fail("the gateway closed the connection"); });
        socket_->connectToHost(QString::fromStdString(address_.host), address_.port);
    }
    ~NetLink() override {
        close();
        socket_->deleteLater();  // may be inside one of its own signals
    }

    bool isNetwork() const override { return true; }
    bool connecting() const override { return !connected_ && !closed_; }

    void discardInput() override {
        // RTU over TCP: stale bytes of an earlier reply must not start this one. Modbus TCP
        // frames carry their transaction: stale ones are recognised and dropped as they come,
        // and the stream must keep its frame boundaries.
        if (address_.kind == NetAddress::Kind::RtuTcp && connected_) socket_->readAll();
    }

    void write(std::span<const std::uint8_t> bytes) override {
        if (closed_) return;
        std::vector<std::uint8_t> out;
        if (address_.kind == NetAddress::Kind::ModbusTcp) {
            std::string why;
            const std::uint16_t transaction = ++peer_->transaction;
            auto request = mbap::fromRtu(bytes, transaction, address_.unit, &why);
            if (!request) {
                // A serial slave stays silent to such a frame: so does the gateway here.
                expecting_.reset();
                return;
            }
            expecting_ = Expecting{transaction, request->rtuAddress, request->crcHighByteFirst};
            out = std::move(request->frame);
        } else {
            out.assign(bytes.begin(), bytes.end());
        }
        if (!connected_) {
            pending_ = std::move(out);  // one exchange at a time: only the latest request waits
            return;
        }
        send(out);
    }

    void close() override {
        if (closed_) return;
        if (!connected_ && !failed_)
            noteAttemptFailed("cannot connect to " + hostPort(address_) + ": no connection within the time-out");
        closed_ = true;
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
    }

private:
    struct Expecting {
        std::uint16_t transaction;
        std::uint8_t address;
        bool crcHighByteFirst;
    };

    void send(const std::vector<std::uint8_t>& out) {
        socket_->write(reinterpret_cast<const char*>(out.data()), qint64(out.size()));
        socket_->flush();
    }

    void onConnected() {
        connected_ = true;
        peer_->failedAttempts = 0;
        peer_->retryAt = 0;
        // An exchange is a few small frames back and forth: Nagle's delay would hold them.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!pending_.empty()) {
            send(pending_);
            pending_.clear();
        }
    }

    void onReadable() {
        const QByteArray data = socket_->readAll();
        if (data.isEmpty() || closed_) return;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                  std::size_t(data.size()));
        if (address_.kind == NetAddress::Kind::RtuTcp) {
            if (onData) onData(bytes);
            return;
        }
        reader_.feed(bytes);
        while (auto frame = reader_.next()) {
            // Only the answer to the request under way counts: a late answer to one that
            // timed out carries an older transaction and is dropped here.
            if (!expecting_ || frame->transaction != expecting_->transaction || frame->pdu.empty()) continue;
            const auto rtu = mbap::toRtu(expecting_->address, frame->pdu, expecting_->crcHighByteFirst);
            expecting_.reset();
            if (onData) onData(rtu);
            if (closed_) return;
        }
        if (!reader_.broken().empty()) fail("the gateway's stream cannot be read: " + reader_.broken());
    }

    void noteAttemptFailed(const std::string& why) {
        peer_->lastError = why;
        const double backoff = std::min(NetLinkFactory::kMaxBackoffSeconds,
                                        NetLinkFactory::kFirstBackoffSeconds * std::pow(2.0, peer_->failedAttempts));
        ++peer_->failedAttempts;
        peer_->retryAt = now_() + backoff;
    }

    void fail(const std::string& error) {
        if (failed_ || closed_) return;
        failed_ = true;
        std::string why;
        if (connected_) {
            why = "connection to " + hostPort(address_) + " lost: " + error;
            peer_->lastError = why;  // it worked: the next request tries again at once
        } else {
            why = "cannot connect to " + hostPort(address_) + ": " + error;
            noteAttemptFailed(why);
        }
        close();
        if (onFailure) onFailure(why);
    }

    NetAddress address_;
    std::shared_ptr<NetLinkFactory::Peer> peer_;
    std::function<double()> now_;
    QTcpSocket* socket_ = nullptr;
    mbap::Reader reader_;
    std::optional<Expecting> expecting_;
    std::vector<std::uint8_t> pending_;
    bool connected_ = false;
    bool failed_ = false;
    bool closed_ = false;
};

} // namespace

OpenResult NetLinkFactory::open(const PortBinding& port, const LineSettings&) {
    std::string why;
    const auto address = parseNetAddress(port.path, &why);
    if (!address) return {nullptr, port.path + ": " + why};
    auto& peer = peers_[port.path];
    if (!peer) peer = std::make_shared<Peer>();
    const double now = now_();
    if (peer->failedAttempts > 0 && now < peer->retryAt) {
        char wait[64];
        std::snprintf(wait, sizeof wait, "; next attempt in %.1f s", peer->retryAt - now);
        return {nullptr, peer->lastError + wait};
    }
    return {std::make_unique<NetLink>(*address, peer, now_), {}};
}

} // namespace agent
