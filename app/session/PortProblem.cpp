/*
 * Turns the agent's key-value texts about ports into translated one-line messages. PortProblemText
 * picks a message by the "cause" field, adds the device, group or baud rate where they apply, and
 * otherwise falls back to the agent's "detail". PortItemText labels an entry in the port list by
 * its "kind". For kinds other than the simulator and gateways, it joins adapter, device and
 * access. Both read fields through Field.
 */
#include "app/session/PortProblem.h"

#include <QCoreApplication>

namespace spectr {

namespace {

QString Field(const agentlink::TPortText& t, const char* key) { return QString::fromStdString(t.get(key)); }

} // namespace

QString PortProblemText(const agentlink::TPortText& p) {
    const QString port = QString::number(p.port);
    const QString cause = Field(p, "cause");
    const QString device = Field(p, "device");
    // Each known cause returns at once. The match is exact and case-sensitive.
    if (cause == QLatin1String("missing"))
        return device.isEmpty() ? QCoreApplication::translate("spectr", "Порт %1: нет устройства").arg(port)
                                : QCoreApplication::translate("spectr", "Порт %1: нет устройства %2").arg(port, device);
    if (cause == QLatin1String("denied")) {
        const QString group = Field(p, "group");
        // When a group is given it takes the place of the device: with both present, only the
        // group is named.
        if (!group.isEmpty())
            return QCoreApplication::translate("spectr", "Порт %1: нет доступа (группа %2)").arg(port, group);
        return device.isEmpty() ? QCoreApplication::translate("spectr", "Порт %1: нет доступа").arg(port) : QCoreApplication::translate("spectr", "Порт %1: нет доступа к %2").arg(port, device);
    }
    if (cause == QLatin1String("busy"))
        return QCoreApplication::translate("spectr", "Порт %1: занят другой программой").arg(port);
    if (cause == QLatin1String("baud"))
        return QCoreApplication::translate("spectr", "Порт %1: скорость %2 бод не принята").arg(port, Field(p, "baud"));
    if (cause == QLatin1String("line"))
        return QCoreApplication::translate("spectr", "Порт %1: чётность или стоп-биты не приняты").arg(port);
    if (cause == QLatin1String("unbound"))
        return QCoreApplication::translate("spectr", "Порт %1: у агента нет такого порта").arg(port);
    if (cause == QLatin1String("unreachable"))
        return QCoreApplication::translate("spectr", "Порт %1: шлюз недоступен").arg(port);
    // Anything else: the agent's own words, as it logged them.
    const QString detail = Field(p, "detail");
    return detail.isEmpty() ? QCoreApplication::translate("spectr", "Порт %1: не открывается").arg(port) : QCoreApplication::translate("spectr", "Порт %1: не открывается (%2)").arg(port, detail);
}

QString PortItemText(const QString& number, const agentlink::TPortText* d) {
    // A null pointer or a description with no fields gives the bare number, for example "7".
    if (!d || d->fields.empty())
        return number;
    const QString kind = Field(*d, "kind");
    if (kind == QLatin1String("sim"))
        return QCoreApplication::translate("spectr", "%1 — имитатор %2").arg(number, Field(*d, "meter"));
    // Both gateway kinds share one label built from "host".
    if (kind == QLatin1String("rtu-tcp") || kind == QLatin1String("modbus-tcp"))
        return QCoreApplication::translate("spectr", "%1 — шлюз %2").arg(number, Field(*d, "host"));
    QString what = Field(*d, "adapter");
    const QString device = Field(*d, "device");
    if (!device.isEmpty())
        what += (what.isEmpty() ? QString() : QStringLiteral(" ")) + device;
    const QString access = Field(*d, "access");
    // Access values other than "no" and "missing" leave the description unchanged.
    if (access == QLatin1String("no"))
        what = QCoreApplication::translate("spectr", "%1, нет доступа").arg(what);
    else if (access == QLatin1String("missing"))
        what = QCoreApplication::translate("spectr", "%1, нет устройства").arg(what);
    return what.isEmpty() ? number : number + QStringLiteral(" — ") + what;
}

} // namespace spectr
