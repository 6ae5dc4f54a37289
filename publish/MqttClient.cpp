#include "publish/MqttClient.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace spectr::publish {
namespace {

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
    mosquitto_reconnect_delay_set(mosq_, 1, o.reconnectDelayMaxSeconds < 1 ? 1 : o.reconnectDelayMaxSeconds, true);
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
    // A broker that refuses or is not there now is tried again by the network thread.
    mosquitto_connect_async(mosq_, o.url.host.c_str(), o.url.port, o.keepAliveSeconds);
    rc = mosquitto_loop_start(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot start the MQTT client: " + MosquittoError(rc);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    }
    looping_ = true;
    return true;
}

void MqttClient::Stop() {
    if (!mosq_) return;
    mosquitto_disconnect(mosq_);
    if (looping_) mosquitto_loop_stop(mosq_, false);
    looping_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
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
