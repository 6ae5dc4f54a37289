#pragma once
// A thin wrapper around a libmosquitto client: one connection, served by its owner's thread
// (a NetworkLoop task: Socket() and Service()), which reconnects by itself after the broker or
// the network went away, waiting longer after each failed try (1, 4, 9 ... s, at most
// Options::reconnectDelayMaxSeconds). It has no thread of its own: every call, and every
// callback, is on the owner's thread. The callbacks must not call Stop().

#include "publish/PublishFormat.h"

#include <chrono>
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

    using Clock = std::chrono::steady_clock;

    // Sets the client up; it connects at the next Service(). False, with `error` set, when the
    // client cannot be set up at all (a bad CA file, no memory). A broker that is not there yet
    // is no error: the client keeps trying.
    bool Start(const Options& options, std::string& error);
    // Disconnects (no last will then) and lets the connection go.
    void Stop();

    // The socket to poll and for what: POLLOUT while something waits to be sent; POLLIN when
    // `eager`. Otherwise what the broker sends (acknowledgements, mostly) is read at the next
    // quarter second of the clock, the connections of a process all at once: a recording's
    // trickle of records then costs one wake-up for each record, not a second one for its
    // acknowledgement. -1 while there is no connection.
    int Socket(short& events, bool eager) const;
    // Reads what arrived, sends what waits, keeps the connection alive and connects again when
    // it is time. Returns when it wants to be called again at the latest.
    Clock::time_point Service(short revents);

    // Sends or queues a message; the message id, or empty with `error` set.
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

    void lost(Clock::time_point now);

    struct mosquitto* mosq_ = nullptr;
    Options options_;
    bool connectedOnce_ = false;  // connect() tried once: then reconnect()
    unsigned failures_ = 0;       // tries in a row that came to nothing
    Clock::time_point retryAt_{}; // the next try, while there is no connection
    Clock::time_point miscAt_{};  // the next keep-alive check
    Clock::time_point readAt_{};  // the next read, whether the socket was polled for it or not
};

// Readable text of a library result code.
std::string MosquittoError(int rc);

} // namespace spectr::publish
