/*
 * Picks the transport to the agent when the program is built: the Win32 bus when only that is
 * available, otherwise the D-Bus bus. When the constructor throws, or no transport is built in, it
 * falls back to an in-process bus and keeps the reason in problem for NoAgentBusMessage.
 */
#include "app/AgentBus.h"

#include "platform/inproc/InProcBus.h"

#include <QCoreApplication>

#if defined(SPECTR_HAVE_DBUS)
#include "platform/dbus/DBusBus.h"
#elif defined(SPECTR_HAVE_WIN32)
#include "platform/win32/Win32Bus.h"
#endif

namespace spectr {

AgentBus ConnectAgentBus() {
    AgentBus result;
#if defined(SPECTR_HAVE_WIN32) && !defined(SPECTR_HAVE_DBUS)
    // Registered window messages: the maker's agent talks to us unchanged.
    try {
        result.bus = std::make_unique<platform::win32::Win32Bus>();
        return result;
    } catch (const std::exception& e) {
        result.problem = QString::fromUtf8(e.what());
    }
#elif defined(SPECTR_HAVE_DBUS)
    try {
        result.bus = std::make_unique<platform::DBusBus>();
        return result;
    } catch (const std::exception& e) {
        result.problem = QString::fromUtf8(e.what());
    }
#else
    result.problem = QStringLiteral("This build has no transport to the agent.");
#endif
    // Reached only when no real bus was made, so the returned bus is never null.
    result.bus = std::make_unique<platform::InProcBus>();
    return result;
}

QString NoAgentBusMessage(const QString& problem) {
    return problem + QLatin1Char('\n') +
           QCoreApplication::translate("spectr", "Связь с агентом невозможна. Приложение будет работать только в режиме просмотра.");
}

} // namespace spectr
