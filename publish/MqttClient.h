#pragma once
// A thin wrapper around a libmosquitto client: one connection with its own network thread,
// which reconnects by itself after the broker or the network went away.
//
// The callbacks run on that network thread; they must not call Stop().

#include "publish/PublishFormat.h"

#include <functional>
#include <optional>
#include <string>

struct mosquitto;

namespace spectr::publish {

class MqttClient {
public:
    struct Options {
        BrokerUrl url;
        std::string password;      // with url.user; never logged
        std::string caFile;        // mqtts: the CA certificate(s); empty: the system's store
        std::string clientId;      // empty: the library makes one up
        int keepAliveSeconds = 30;
        unsigned reconnectDelayMaxSeconds = 30;
        // The last will: published by the broker when the connection breaks without a goodbye.
        std::optional<std::pair<std::string, std::string>> will; // topic, payload (retained, QoS 1)
    };

    MqttClient();
    ~MqttClient(); // Stop()
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts connecting in the background; false, with `error` set, when the client cannot be
    // set up at all (a bad CA file, no memory). A broker that is not there yet is no error:
    // the client keeps trying.
    bool Start(const Options& options, std::string& error);
    // Disconnects (no last will then) and ends the network thread.
    void Stop();

    // Queues a message; the message id, or empty with `error` set. Thread-safe.
    std::optional<int> Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                               std::string& error);

    // 0: accepted; otherwise the broker's refusal code (1..5) or a library error.
    std::function<void(int rc, const std::string& text)> OnConnect;
    // 0: after Stop() or a disconnect asked for; otherwise the connection was lost.
    std::function<void(int rc, const std::string& text)> OnDisconnect;
    // A QoS 1 message was acknowledged (PUBACK).
    std::function<void(int mid)> OnPublished;

private:
    static void connectCallback(struct mosquitto*, void* self, int rc);
    static void disconnectCallback(struct mosquitto*, void* self, int rc);
    static void publishCallback(struct mosquitto*, void* self, int mid);

    struct mosquitto* mosq_ = nullptr;
    bool looping_ = false;
};

// Readable text of a library result code.
std::string MosquittoError(int rc);

} // namespace spectr::publish
