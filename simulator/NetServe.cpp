/*
 * Runs the simulator as a TCP server over one poll loop. Each accepted connection carries either
 * raw RTU frames, which RtuFramer splits on inter-character silence, or Modbus TCP frames, which
 * are translated to RTU for the addressed meter and back. The loop watches signalFd, the listener
 * and every connection; a readable signalFd ends it, and all sockets are then closed. Replies come
 * from MeterLine::respond, using the time from `seconds`, and go out through writeAll.
 * serveNetwork returns 0 after a signal and 1 when it cannot listen or poll fails.
 */
#include "simulator/NetServe.h"
#include "wire/Crc.h"

#include "simulator/RtuFramer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <vector>

namespace sim {
namespace {

// Space-separated uppercase hex for verbose logs; buf holds two digits, a space and the
// terminator, and the trailing space is removed at the end.
std::string hex(std::span<const std::uint8_t> b) {
    std::string s;
    char buf[4];
    for (auto c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // When the non-blocking socket is full, wait up to one second for it to become writable; a
        // timeout or poll error returns false, leaving the rest of the frame unsent.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
    }
    return true;
}

struct Connection {
    int fd = -1;
    // One framer per connection, so a partial RTU frame from one client never merges with another
    // client's bytes.
    RtuFramer framer;
    std::vector<std::uint8_t> mbap;  // Modbus TCP bytes not yet a whole frame
    std::string peer;
};

// Exception 0x0B (gateway target device failed to respond): what a converting gateway answers
// when no slave on its line did.
constexpr std::uint8_t kTargetFailed = 0x0B;

} // namespace

std::optional<std::pair<std::string, std::uint16_t>> parseHostPort(const std::string& text) {
    std::string host, port;
    // Bracketed form for IPv6: "[::1]:1502" gives host "::1" and port 1502; the closing bracket
    // must be followed directly by a colon.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // An unbracketed host that still contains a colon is ambiguous, so "::1:502" is refused
        // and must be written in brackets.
        if (host.find(':') != std::string::npos) return std::nullopt;
    }
    // At most five digits keeps the accumulation small before the 65535 check; an empty host or
    // port fails.
    if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    unsigned long v = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return std::make_pair(host, std::uint16_t(v));
}

int serveNetwork(const NetServeOptions& o, MeterLine& meters, int signalFd, const std::function<double()>& seconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AF_UNSPEC lets both IPv4 and IPv6 candidates come back, and AI_NUMERICSERV skips
    // service-name lookup because the port text is digits only.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(o.port);
    if (const int rc = ::getaddrinfo(o.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        std::fprintf(stderr, "vyflowsim: cannot listen on %s: %s\n", o.host.c_str(), ::gai_strerror(rc));
        return 1;
    }
    int listener = -1;
    std::string error = "no address";
    // Tries each resolved address in turn until one binds and listens; error keeps the reason for
    // the last failure, for the message below.
    for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
            listener = fd;
        } else {
            error = std::strerror(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (listener < 0) {
        std::fprintf(stderr, "vyflowsim: cannot listen on %s:%u: %s\n", o.host.c_str(), unsigned(o.port), error.c_str());
        return 1;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    const unsigned port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // IPv6 literals are bracketed so the printed host stays distinct from the port separator.
    const std::string hostText = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::printf("vyflowsim: ready on %s://%s:%u (%s)\n", o.modbusTcp ? "modbus-tcp" : "rtu-tcp", hostText.c_str(),
                port, meters.describe().c_str());
    std::fflush(stdout);

    // 3.5 character times end an RTU frame, with a 2 ms floor. At 9600 baud one character takes 10
    // x 1000 / 9600 ≈ 1.04 ms, giving ≈ 3.65 ms; baud 0 gives 0, so the floor applies.
    const double silenceMs = std::max(2.0, FlowMeter::wireTimeMs(1, o.baud) * 3.5);
    std::list<Connection> connections;
    auto answerRtu = [&](Connection& c, const std::vector<std::uint8_t>& request) {
        if (o.verbose) std::fprintf(stderr, "vyflowsim: %s <- %s\n", c.peer.c_str(), hex(request).c_str());
        const auto reply = meters.respond(request, seconds());
        if (!reply) return;
        // The fault delay sleeps inside the single loop, so every other connection waits for it as
        // well.
        if (meters.lastExtraDelayMs() > 0) ::usleep(useconds_t(meters.lastExtraDelayMs()) * 1000);
        if (o.verbose) std::fprintf(stderr, "vyflowsim: %s -> %s\n", c.peer.c_str(), hex(*reply).c_str());
        writeAll(c.fd, *reply);
    };
    // One MBAP frame: the unit picks the meter; the request goes to it as an RTU frame with the
    // CRC in the meter's own order, and its reply comes back without address and CRC.
    auto answerMbap = [&](Connection& c, const std::vector<std::uint8_t>& frame) {
        // Byte 6 is the MBAP unit identifier, used as the meter address; bytes 0..5 hold the
        // transaction id, protocol id and length.
        const std::uint8_t unit = frame[6];
        std::vector<std::uint8_t> pdu(frame.begin() + 7, frame.end());
        std::vector<std::uint8_t> out;
        if (o.verbose) std::fprintf(stderr, "vyflowsim: %s <- %s\n", c.peer.c_str(), hex(frame).c_str());
        const FlowMeter* meter = meters.at(unit);
        std::optional<std::vector<std::uint8_t>> reply;
        if (meter) {
            std::vector<std::uint8_t> rtu{unit};
            rtu.insert(rtu.end(), pdu.begin(), pdu.end());
            // The CRC is written in that meter's own byte order, so the CRC check in
            // FlowMeter::respond passes whatever acceptEitherCrcOrder says.
            wire::appendCrc(rtu, FlowMeter::crcHighByteFirst(meter->config().variant));
            reply = meters.respond(rtu, seconds());
            if (reply && meters.lastExtraDelayMs() > 0) ::usleep(useconds_t(meters.lastExtraDelayMs()) * 1000);
        }
        // A reply of at least address, function and two CRC bytes is stripped of its address and
        // CRC. Silence, or a unit with no meter, becomes the target-failed exception carrying the
        // request's function code with 0x80 set.
        if (reply && reply->size() >= 4)
            out.assign(reply->begin() + 1, reply->end() - 2);
        else
            out = {std::uint8_t(pdu.empty() ? 0x80 : pdu[0] | 0x80), kTargetFailed};
        // The MBAP length counts the unit byte plus the PDU: a two-byte exception reply gives
        // length 3, written high byte first.
        const std::size_t length = out.size() + 1;
        // The transaction id is echoed from the request, and the protocol id is written as 0.
        std::vector<std::uint8_t> adu{frame[0], frame[1], 0, 0, std::uint8_t(length >> 8), std::uint8_t(length), unit};
        adu.insert(adu.end(), out.begin(), out.end());
        if (o.verbose) std::fprintf(stderr, "vyflowsim: %s -> %s\n", c.peer.c_str(), hex(adu).c_str());
        writeAll(c.fd, adu);
    };

    std::vector<std::uint8_t> buffer(4096);
    int status = 0;
    for (;;) {
        // Rebuilt on every pass: index 0 is the stop signal, index 1 the listener, and from index
        // 2 the connections in list order, which the read loop below relies on.
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {listener, POLLIN, 0}};
        bool pending = false;
        for (auto& c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
            pending = pending || c.framer.pending() > 0;
        }
        // Waits only for the RTU silence interval while some framer holds a partial frame;
        // otherwise it blocks until any descriptor is ready.
        const int n = ::poll(fds.data(), fds.size(), pending ? int(std::ceil(silenceMs)) : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vyflowsim: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        // A pending signal ends the loop before any data that arrived in the same pass is handled.
        if (fds[0].revents & POLLIN) break;
        // A timeout means the line stayed quiet for the silence interval, so each framer's pending
        // bytes are flushed as a frame and answered.
        if (n == 0) {
            for (auto& c : connections)
                if (auto frame = c.framer.flush()) answerRtu(c, *frame);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            sockaddr_storage peer{};
            socklen_t plen = sizeof peer;
            // A connection accepted here is appended after the fds snapshot, so it has no entry
            // this pass and is first polled on the next one.
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Connection& c = connections.emplace_back();
                c.fd = fd;
                char text[INET6_ADDRSTRLEN] = "?";
                if (peer.ss_family == AF_INET)
                    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
                else if (peer.ss_family == AF_INET6)
                    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
                c.peer = text;
                if (o.verbose) std::fprintf(stderr, "vyflowsim: connection from %s\n", text);
            }
        }
        // i tracks the connection's position in fds; the fd comparison below skips entries that
        // joined after the snapshot.
        std::size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            Connection& c = *it;
            bool drop = false;
            // Hang-up and error also lead into recv, and its 0 or error result then drops the
            // connection.
            if (i < fds.size() && fds[i].fd == c.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    const std::span<const std::uint8_t> bytes(buffer.data(), std::size_t(got));
                    if (o.modbusTcp) {
                        c.mbap.insert(c.mbap.end(), bytes.begin(), bytes.end());
                        while (c.mbap.size() >= 7) {
                            const std::size_t length = std::size_t(c.mbap[4] << 8 | c.mbap[5]);
                            // MBAP requires protocol id 0 and a length of 2..254, covering the
                            // unit byte plus at least a function code.
                            if (c.mbap[2] != 0 || c.mbap[3] != 0 || length < 2 || length > 254) {
                                drop = true;  // not Modbus TCP: no frame boundary to find again
                                break;
                            }
                            // Waits for the rest of the frame: a read-input-registers request has
                            // length 6, so 12 bytes make one frame. Several frames in one read are
                            // answered in order.
                            if (c.mbap.size() < 6 + length) break;
                            const std::vector<std::uint8_t> frame(c.mbap.begin(), c.mbap.begin() + long(6 + length));
                            c.mbap.erase(c.mbap.begin(), c.mbap.begin() + long(6 + length));
                            answerMbap(c, frame);
                        }
                    } else {
                        // Frames returned by feed are answered now; bytes the framer keeps are
                        // flushed by the timeout branch above.
                        for (const auto& frame : c.framer.feed(bytes)) answerRtu(c, frame);
                    }
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    drop = true;
                }
            }
            if (drop) {
                if (o.verbose) std::fprintf(stderr, "vyflowsim: %s closed\n", c.peer.c_str());
                ::close(c.fd);
                // erase returns the next element, so the iterator advances without ++it, while i
                // still advances through the for loop.
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Reached after a signal or a poll failure; closes every client and then the listener before
    // returning the status.
    for (auto& c : connections) ::close(c.fd);
    ::close(listener);
    return status;
}

} // namespace sim
