// The other process of the transport tests. It prints
//   ready <window> <HELLO> <ACK> <ECHO> <ECHO_LATER> <ECHOED>
// (hexadecimal: its window handle and the identifiers it registered), then serves:
//   HELLO (broadcast, wParam = the client's window): remember the client, send ACK back with
//     wParam = our window and lParam = our identifier for HELLO;
//   ECHO: send ECHOED with the same wParam and lParam to the client at once, from inside the
//     client's send;
//   ECHO_LATER: the same, after the client's send has returned (queued to ourselves).
// With --hang it creates its window, announces readiness and then never looks at its
// messages again: a hung program on the desktop.
#include "platform/win32/Win32Bus.h"
#include "platform/win32/Win32TimerService.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

using namespace platform;

int main(int argc, char** argv) {
    const bool hang = argc > 1 && std::strcmp(argv[1], "--hang") == 0;
    win32::Win32Bus bus;
    const MessageId hello = bus.registerMessage("SPECTR_TEST_HELLO");
    const MessageId ack = bus.registerMessage("SPECTR_TEST_ACK");
    const MessageId echo = bus.registerMessage("SPECTR_TEST_ECHO");
    const MessageId echoLater = bus.registerMessage("SPECTR_TEST_ECHO_LATER");
    const MessageId echoed = bus.registerMessage("SPECTR_TEST_ECHOED");
    const MessageId later = WM_APP + 1;

    WindowHandle client = 0;
    WindowHandle self = 0;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> pending;

    auto window = bus.createWindow([&](const Message& m) {
        if (m.id == hello) {
            client = m.wParam;
            bus.send(self, client, ack, self, hello);
        } else if (m.id == echo) {
            bus.send(self, client, echoed, m.wParam, m.lParam);
        } else if (m.id == echoLater) {
            pending.emplace_back(m.wParam, m.lParam);
            bus.post(self, later, 0, 0);
        } else if (m.id == later && !pending.empty()) {
            auto [w, l] = pending.front();
            pending.pop_front();
            bus.send(self, client, echoed, w, l);
        }
    });
    self = window->handle();

    std::printf("ready %08x %x %x %x %x %x\n", self, hello, ack, echo, echoLater, echoed);
    std::fflush(stdout);
    if (hang) {
        // Blocks without pumping messages until the test terminates us.
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
    }
    return win32::runMessageLoop();
}
