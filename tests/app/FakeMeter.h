#pragma once
// Test doubles for the window tests: a fake agent window on the in-process bus and a meter
// that answers the three requests of the poll controller.
//
// The agent queues everything it sends and delivers it on pump(), as a real agent answers
// after the serial exchange, not from inside the client's send.

#include "wire/HexText.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/support/ModbusReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testmeter {

using testsupport::Crc16Modbus;
using testsupport::WithCrc;

// A request of this body at `addr`, CRC in the given order, as upper-case hex.
inline std::string Request(std::uint8_t addr, const std::string& body, bool highFirst) {
    std::vector<std::uint8_t> bytes{addr};
    const auto fixed = wire::HexToBytes(body);
    bytes.insert(bytes.end(), fixed.begin(), fixed.end());
    return wire::BytesToHex(WithCrc(bytes, highFirst));
}

inline std::vector<std::uint8_t> SlaveIdReply(std::uint8_t addr, const std::string& id, bool highFirst) {
    std::vector<std::uint8_t> f{addr, 0x11, static_cast<std::uint8_t>(id.size() + 2), 0x01, 0xFF};
    f.insert(f.end(), id.begin(), id.end());
    return WithCrc(f, highFirst);
}

// Read Input Registers reply; the byte-count field wraps for long replies, as the meter's does.
inline std::vector<std::uint8_t> RegistersReply(std::uint8_t addr, const std::vector<std::uint16_t>& regs, bool highFirst) {
    std::vector<std::uint8_t> f{addr, 0x04, static_cast<std::uint8_t>((regs.size() * 2) & 0xFF)};
    for (std::uint16_t r : regs) {
        f.push_back(static_cast<std::uint8_t>(r >> 8));
        f.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return WithCrc(f, highFirst);
}

// 257 registers: the first is not drawn, then points 1..255, then one more.
inline std::vector<std::uint16_t> SpectrumRegisters(const std::function<std::uint16_t(int k)>& point) {
    std::vector<std::uint16_t> regs(257, 0);
    regs[0] = 0x7777;
    for (int k = 1; k <= 255; ++k)
        regs[static_cast<std::size_t>(k)] = point(k);
    regs[256] = 0x5555;
    return regs;
}

// 89 parameter registers: serial 4321, flow 12.5 m3/h, frequency 50 %, amplitude 777,
// F1 = 2 * clock / (4 * (0 + 1) * 100) selected by R3 = 0.
inline std::vector<std::uint16_t> ParamRegisters() {
    std::vector<std::uint16_t> regs(89, 0);
    regs[2] = 4321;
    regs[3] = 0;
    regs[56] = 0;
    regs[57] = 100;
    regs[58] = 0;
    regs[84] = 32768;
    regs[85] = 12;
    regs[87] = 16384;
    regs[88] = 777;
    return regs;
}

class FakeAgent {
public:
    explicit FakeAgent(platform::InProcBus& bus) : bus_(bus) {
        init_ = bus.registerMessage("WM_VYSKINIT");
        sendString_ = bus.registerMessage("WM_VYSKSENDSTRING");
        registration_ = bus.registerMessage("WM_VYSKREGISTRATION");
        error_ = bus.registerMessage("WM_VYSKERROR");
        window_ = bus.createWindow([this](const platform::Message& m) { onMessage(m); });
    }

    platform::WindowHandle handle() const { return window_->handle(); }

    bool answerRegistration = true;
    // The meter behind the agent: a reply to a complete request text, or nothing (error 2).
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& request)> meter;

    std::vector<std::string> chunks;   // every request chunk as 8 hex digits
    std::vector<std::string> requests; // complete request texts
    std::uint8_t port = 0;
    std::uint32_t baud = 0;
    platform::WindowHandle client = 0;
    // Every port-settings message of the client (port, baud rate), in order.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> portSettings;
    // Answers the client's requests for the port list and the port settings when set.
    bool answerPortInfo = false;
    std::vector<std::uint8_t> portList;
    // Takes vyagent's extensions of line settings and a short time-out (sub-codes 5 and 6) when
    // set; the maker's agent does not.
    bool answerLineSettings = false;
    // Every line settings message of the client: parity (0 none, 1 even, 2 odd, 3 the port's
    // own) and stop bits (0 the port's own).
    std::vector<std::pair<int, int>> lineSettings;

    // The port list (one message per port, the first with bits 0-7 of wParam at 0) and the
    // port settings report (port in bits 8-15, baud rate in lParam; the client reads 16 bits).
    void sendPortList(const std::vector<std::uint8_t>& ports) {
        for (std::size_t i = 0; i < ports.size(); ++i)
            queue(init_, (3u << 16) | (i == 0 ? 0u : 1u), ports[i]);
    }
    void sendPortSettings(std::uint8_t p, std::uint32_t b) { queue(init_, (2u << 16) | (std::uint32_t{p} << 8), b); }

    void reply(const std::vector<std::uint8_t>& bytes) {
        const std::size_t count = (bytes.size() + 3) / 4;
        const std::uint32_t last = static_cast<std::uint32_t>(bytes.size() % 4);
        for (std::size_t k = 1; k <= count; ++k) {
            std::uint32_t l = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t at = (k - 1) * 4 + i;
                l = (l << 8) | (at < bytes.size() ? bytes[at] : 0u);
            }
            const std::uint32_t w = (static_cast<std::uint32_t>(k) << 24) | (static_cast<std::uint32_t>(count) << 16) | last;
            queue(sendString_, w, l);
        }
    }
    void error(std::uint8_t type) { queue(error_, type, 0); }

    // Several clients on one port (several recorders or windows): each registering window gets
    // a device number of its own (1, 2, ... in order), its requests are assembled apart and
    // answered to it, and the port serves one request at a time in the order they came: a
    // reply holds the line replyMs, a request the meter leaves unanswered timeoutMs (then
    // error 2), as the agent's response time-out does. Needs `now`, the test's clock; pump()
    // delivers what is due.
    bool multiClient = false;
    std::function<std::int64_t()> now;
    int replyMs = 50, timeoutMs = 1000;
    // Complete requests by the window that sent them (multiClient).
    std::map<platform::WindowHandle, std::vector<std::string>> requestsBy;

    // Delivers what the agent has queued, all but the last `keep` messages; returns how many
    // went out.
    int pump(std::size_t keep = 0) {
        if (multiClient)
            serveLine();
        int n = 0;
        while (out_.size() > keep) {
            const Out o = out_.front();
            out_.pop_front();
            bus_.send(handle(), o.to, o.id, o.w, o.l);
            ++n;
        }
        return n;
    }

private:
    struct Out {
        platform::WindowHandle to;
        platform::MessageId id;
        std::uint32_t w, l;
    };
    void queue(platform::MessageId id, std::uint32_t w, std::uint32_t l) { out_.push_back({client, id, w, l}); }

    // The request on the line ends when it is due; then the next one starts.
    void serveLine() {
        const std::int64_t t = now();
        while (true) {
            if (onLine_) {
                if (t < onLine_->due)
                    return;
                const platform::WindowHandle saved = client;
                client = onLine_->from;
                if (onLine_->reply)
                    reply(*onLine_->reply);
                else
                    error(2);
                client = saved;
                onLine_.reset();
            }
            if (line_.empty())
                return;
            auto [from, request] = line_.front();
            line_.pop_front();
            OnLine next{from, meter ? meter(request) : std::nullopt, t};
            next.due = t + (next.reply ? replyMs : timeoutMs);
            if (!meter)
                next.due = std::numeric_limits<std::int64_t>::max(); // the agent says nothing at all
            onLine_ = std::move(next);
        }
    }

    void onMultiClientMessage(const platform::Message& m) {
        if (m.id == registration_) {
            client = m.wParam;
            const auto number = static_cast<std::uint32_t>(numbers_.emplace(m.wParam, numbers_.size() + 1).first->second);
            if (answerRegistration)
                queue(init_, number << 24, handle());
        } else if (m.id == init_) {
            if (((m.wParam >> 16) & 0xFF) == 1)
                portSettings.emplace_back(static_cast<std::uint8_t>((m.wParam >> 8) & 0xFF), m.lParam);
        } else if (m.id == sendString_) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(m.lParam));
            std::string& text = texts_[m.sender];
            text += digits;
            const unsigned count = (m.wParam >> 16) & 0xFF, k = (m.wParam >> 8) & 0xFF, last = m.wParam & 0xFF;
            if (k == count) {
                if (last != 0)
                    text.resize(text.size() - (4 - last) * 2);
                requests.push_back(text);
                requestsBy[m.sender].push_back(text);
                line_.emplace_back(m.sender, text);
                text.clear();
            }
        }
    }

    void onMessage(const platform::Message& m) {
        if (multiClient) {
            onMultiClientMessage(m);
            return;
        }
        if (m.id == registration_) {
            client = m.wParam;
            if (answerRegistration)
                queue(init_, 1u << 24, handle());
        } else if (m.id == init_) {
            const unsigned sub = (m.wParam >> 16) & 0xFF;
            if (sub == 1) {
                port = static_cast<std::uint8_t>((m.wParam >> 8) & 0xFF);
                baud = m.lParam;
                portSettings.emplace_back(port, baud);
            } else if (sub == 5) {
                const int parity = static_cast<int>(m.wParam & 3), stop = static_cast<int>(m.wParam >> 2 & 3);
                lineSettings.emplace_back(parity, stop);
                if (answerLineSettings)
                    queue(init_, (5u << 16) | (std::uint32_t{port} << 8) | std::uint32_t(parity == 3 ? 0 : parity) |
                                     (stop == 2 ? 2u : 1u) << 2,
                          0);
            } else if (sub == 6 && answerLineSettings) {
                queue(init_, (6u << 16) | (std::uint32_t{port} << 8), m.lParam);
            } else if (sub == 3 && answerPortInfo) {
                sendPortList(portList);
            } else if (sub == 2 && answerPortInfo) {
                sendPortSettings(port, baud);
            }
        } else if (m.id == sendString_) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(m.lParam));
            chunks.emplace_back(digits);
            text_ += digits;
            const unsigned count = (m.wParam >> 16) & 0xFF, k = (m.wParam >> 8) & 0xFF, last = m.wParam & 0xFF;
            if (k == count) {
                if (last != 0)
                    text_.resize(text_.size() - (4 - last) * 2);
                requests.push_back(text_);
                const std::string request = text_;
                text_.clear();
                if (meter) {
                    if (auto r = meter(request))
                        reply(*r);
                    else
                        error(2);
                }
            }
        }
    }

    platform::InProcBus& bus_;
    platform::MessageId init_, sendString_, registration_, error_;
    std::unique_ptr<platform::BusWindow> window_;
    std::string text_;
    std::deque<Out> out_;
    // multiClient
    struct OnLine {
        platform::WindowHandle from;
        std::optional<std::vector<std::uint8_t>> reply;
        std::int64_t due;
    };
    std::map<platform::WindowHandle, std::size_t> numbers_;
    std::map<platform::WindowHandle, std::string> texts_;
    std::deque<std::pair<platform::WindowHandle, std::string>> line_;
    std::optional<OnLine> onLine_;
};

// A meter of variant `id` at address `addr`: answers the probe in either CRC order, and the
// two register reads with the CRC order of its variant.
struct Meter {
    std::string id = "V03";
    std::uint8_t addr = 36;
    bool highFirst = false; // V01, V02
    std::function<std::uint16_t(int)> point = [](int k) { return static_cast<std::uint16_t>(k); };
    bool silent = false;
    std::uint16_t serial = 4321;

    std::optional<std::vector<std::uint8_t>> operator()(const std::string& request) const {
        if (silent)
            return std::nullopt;
        const std::string body = request.substr(2, request.size() - 6);
        if (body == "11")
            return SlaveIdReply(addr, id, highFirst);
        if (body == "0400FF0101")
            return RegistersReply(addr, SpectrumRegisters(point), highFirst);
        if (body == "0400000059") {
            auto regs = ParamRegisters();
            regs[2] = serial;
            return RegistersReply(addr, regs, highFirst);
        }
        return std::nullopt;
    }
};

// The agent answers the next request of the cycle with an error instead of a reply: the link
// takes errors only for a request it is waiting on.
// Lets `ms` of virtual time pass in steps of 10 ms, delivering what the agent queued after
// each step: the meter answers within the step that asked.
inline void runAgent(platform::VirtualClock& clock, FakeAgent& agent, int ms) {
    for (int t = 0; t < ms; t += 10) {
        clock.advance(10);
        agent.pump();
    }
}

inline void answerNextRequestWithError(FakeAgent& agent, platform::VirtualClock& clock, std::uint8_t type) {
    const auto meter = agent.meter;
    agent.meter = nullptr; // the agent answers nothing by itself meanwhile
    const std::size_t sent = agent.requests.size();
    for (int t = 0; t < 5000 && agent.requests.size() == sent; t += 10)
        clock.advance(10);
    ASSERT_GT(agent.requests.size(), sent) << "no request went out";
    agent.error(type);
    agent.pump();
    agent.meter = meter;
}

} // namespace testmeter
