#pragma once
// An agent for tests on Windows: the agent's side of the registered-message protocol over any
// MessageBus. It hands out device numbers, reports ports and port settings, reassembles the
// request chunks of each client, asks `Exchange` for the device's answer and sends it back in
// the agent's chunk layout, or WM_VYSKERROR.
//
// Reply chunks: bits 24-31 the number of this chunk counted from 1, bits 16-23 the number of
// chunks (so the two are equal on the last chunk only), bits 0-7 the valid bytes of the last
// chunk, 0 when it is full; lParam four bytes, the first in bits 24-31.

#include "platform/MessageBus.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace testagent {

// Error types of WM_VYSKERROR (bits 0-7 of wParam).
enum : std::uint8_t {
    kErrPortOpen = 1,    // the port cannot be opened
    kErrNoAnswer = 2,    // no answer from the device within the time-out
    kErrPortFailed = 3,  // the port failed during the exchange (or the reply was too long)
    kErrBadRequest = 4,  // the request was not a valid frame
};

struct Outcome {
    std::uint8_t error = 0;           // 0: `reply` is the device's answer
    std::vector<std::uint8_t> reply;  // empty with error 0 is taken as no answer
};

// One serial exchange on a port at a baud rate.
using Exchange = std::function<Outcome(std::uint8_t port, std::uint32_t baud,
                                       const std::vector<std::uint8_t>& request)>;

struct Options {
    std::uint8_t firstDevice = 1;  // device numbers are handed out from here up
    // Answer from inside the client's send of the last chunk instead of afterwards.
    bool reentrant = false;
    std::vector<std::uint8_t> ports{1, 2, 201, 202, 203, 204};
    std::uint8_t port = 201;  // every client starts on this port and rate
    std::uint32_t baud = 9600;
    // Puts this into bits 16-31 of the baud rate report (a client reads bits 0-15 only).
    std::uint16_t baudReportHighBits = 0;
};

class TestAgent {
public:
    // `postToSelf` queues a message to the agent's own window for its message loop (PostMessage);
    // answers that are not re-entrant wait for it.
    using PostToSelf = std::function<void(platform::WindowHandle self, platform::MessageId id)>;

    TestAgent(platform::MessageBus& bus, Options options, Exchange exchange, PostToSelf postToSelf);
    ~TestAgent();

    platform::WindowHandle handle() const { return window_->handle(); }

    struct Ids {
        platform::MessageId init, sendString, registration, error;
    };
    const Ids& ids() const { return ids_; }

private:
    struct Client {
        platform::WindowHandle window = 0;
        std::uint8_t port = 0;
        std::uint32_t baud = 0;
        std::vector<std::uint8_t> request;
        int nextChunk = 1;  // 0: skipping a broken request until its next first chunk
    };

    void onMessage(const platform::Message& m);
    void onRegistration(platform::WindowHandle client);
    void onInit(const platform::Message& m);
    void onChunk(const platform::Message& m);
    void answer(std::uint8_t device, std::vector<std::uint8_t> request);
    void sendError(std::uint8_t device, std::uint8_t type);
    void sendTo(std::uint8_t device, platform::MessageId id, std::uint32_t w, std::uint32_t l);
    void runDeferred();

    platform::MessageBus& bus_;
    Options options_;
    Exchange exchange_;
    PostToSelf postToSelf_;
    Ids ids_{};
    platform::MessageId kick_ = 0;
    std::map<std::uint8_t, Client> clients_;  // by device number
    std::uint8_t nextDevice_;
    std::deque<std::function<void()>> deferred_;
    std::unique_ptr<platform::BusWindow> window_;
};

} // namespace testagent
