#include "publish/MqttClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <poll.h>

namespace spectr::publish {
namespace {

// How often a connection's keep-alive is looked at: well within the keep-alive interval. On a
// grid of the clock, so that the connections of a process are looked at in one wake-up.
constexpr auto kMiscInterval = std::chrono::seconds(5);

// How often what the broker sent is read when the socket is not polled for it.
constexpr auto kReadInterval = std::chrono::milliseconds(250);

MqttClient::Clock::time_point OnGrid(MqttClient::Clock::time_point now, MqttClient::Clock::duration step) {
    return MqttClient::Clock::time_point((now.time_since_epoch() / step + 1) * step);
}

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

std::string MosquittoError(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

MqttClient::MqttClient() { InitLibrary(); }

MqttClient::~MqttClient() { Stop(); }

bool MqttClient::Start(const Options& o, std::string& error) {
    Stop();
    // A persistent session is of no use here: what the broker did not acknowledge is sent
    // again from the log.
    mosq_ = mosquitto_new(o.clientId.empty() ? nullptr : o.clientId.c_str(), true, this);
    if (!mosq_) {
        error = "cannot create the MQTT client: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttClient::connectCallback);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::disconnectCallback);
    mosquitto_publish_callback_set(mosq_, &MqttClient::publishCallback);
    // The publisher keeps its own window; the library sends whatever it is given at once.
    mosquitto_max_inflight_messages_set(mosq_, 0);
    int rc = MOSQ_ERR_SUCCESS;
    if (!o.url.user.empty())
        rc = mosquitto_username_pw_set(mosq_, o.url.user.c_str(), o.password.empty() ? nullptr : o.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && o.will)
        rc = mosquitto_will_set(mosq_, o.will->first.c_str(), static_cast<int>(o.will->second.size()),
                                o.will->second.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && o.url.tls) {
        rc = mosquitto_tls_set(mosq_, o.caFile.empty() ? nullptr : o.caFile.c_str(),
                               o.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot use the CA file " + (o.caFile.empty() ? std::string("store /etc/ssl/certs") : o.caFile) +
                    ": " + MosquittoError(rc);
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            return false;
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot set up the MQTT client: " + MosquittoError(rc);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    }
    options_ = o;
    options_.password.clear(); // the library keeps its own copy
    connectedOnce_ = false;
    failures_ = 0;
    retryAt_ = miscAt_ = Clock::now();
    return true;
}

void MqttClient::Stop() {
    if (!mosq_) return;
    if (mosquitto_socket(mosq_) >= 0) {
        mosquitto_disconnect(mosq_);
        // The goodbye, when the socket did not take it at once.
        for (int i = 0; i < 10 && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_); ++i) {
            pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0 || mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

int MqttClient::Socket(short& events, bool eager) const {
    if (!mosq_) return -1;
    const int fd = mosquitto_socket(mosq_);
    if (fd < 0) return -1;
    events = eager ? POLLIN : 0;
    if (mosquitto_want_write(mosq_)) events |= POLLOUT;
    return fd;
}

// The connection is gone or could not be made: the next try after a pause that grows with
// every try in a row that came to nothing (1, 4, 9 ... s), as libmosquitto's own loop does.
void MqttClient::lost(Clock::time_point now) {
    ++failures_;
    const unsigned max = std::max(1u, options_.reconnectDelayMaxSeconds);
    const unsigned delay = failures_ >= 1000 ? max : std::min(max, failures_ * failures_);
    retryAt_ = now + std::chrono::seconds(delay);
}

MqttClient::Clock::time_point MqttClient::Service(short revents) {
    if (!mosq_) return Clock::time_point::max();
    const auto now = Clock::now();
    if (mosquitto_socket(mosq_) < 0) {
        if (now < retryAt_) return retryAt_;
        // Not blocking: the CONNECT goes out when the socket is connected.
        const int rc = connectedOnce_ ? mosquitto_reconnect_async(mosq_)
                                      : mosquitto_connect_async(mosq_, options_.url.host.c_str(), options_.url.port,
                                                                options_.keepAliveSeconds);
        connectedOnce_ = true;
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
            lost(now);
            return retryAt_;
        }
        miscAt_ = OnGrid(now, kMiscInterval);
        readAt_ = OnGrid(now, kReadInterval);
        revents = POLLOUT;
    }
    if ((revents & (POLLIN | POLLERR | POLLHUP)) || now >= readAt_) {
        readAt_ = OnGrid(now, kReadInterval);
        // Nothing there to read is no error: the library takes EAGAIN as success.
        if (mosquitto_loop_read(mosq_, 1) != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
            lost(now);
            return retryAt_;
        }
    }
    // What waits to be sent: a message queued by a callback, or the rest of one the socket
    // did not take at once.
    if ((revents & POLLOUT) || mosquitto_want_write(mosq_)) {
        if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
            lost(now);
            return retryAt_;
        }
    }
    if (now >= miscAt_) {
        // Pings when the connection has been quiet, and notices a broker that stopped answering.
        mosquitto_loop_misc(mosq_);
        miscAt_ = OnGrid(now, kMiscInterval);
        if (mosquitto_socket(mosq_) < 0) {
            lost(now);
            return retryAt_;
        }
    }
    return std::min(miscAt_, readAt_);
}

std::optional<int> MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                                       std::string& error) {
    if (!mosq_) {
        error = "the MQTT client is not started";
        return std::nullopt;
    }
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = MosquittoError(rc);
        return std::nullopt;
    }
    return mid;
}

void MqttClient::connectCallback(struct mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttClient*>(self);
    if (rc == 0) c->failures_ = 0;
    if (c->OnConnect) c->OnConnect(rc, rc == 0 ? "connected" : mosquitto_connack_string(rc));
}

void MqttClient::disconnectCallback(struct mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttClient*>(self);
    if (c->OnDisconnect) c->OnDisconnect(rc, rc == 0 ? "disconnected" : MosquittoError(rc));
}

void MqttClient::publishCallback(struct mosquitto*, void* self, int mid) {
    auto* c = static_cast<MqttClient*>(self);
    if (c->OnPublished) c->OnPublished(mid);
}

} // namespace spectr::publish
