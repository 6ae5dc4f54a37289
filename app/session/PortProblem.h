#pragma once
// What the agent said about a port (agentlink/PortText.h), in the user's words: why a port
// fails, for the plot's warning line and the traffic window, and what each port of the list
// is, for the link settings. Translated (context "spectr").

#include "agentlink/PortText.h"

#include <QString>

namespace spectr {

// "Порт 1: нет доступа (группа dialout)", "Порт 3: нет устройства /dev/ttyUSB0", …
QString PortProblemText(const agentlink::TPortText& problem);

// "203 — имитатор V03", "1 — /dev/ttyS0, нет доступа", "7 — USB-RS485 (FTDI) /dev/ttyUSB0";
// the bare number without a description (the maker's agent).
QString PortItemText(const QString& number, const agentlink::TPortText* description);

} // namespace spectr
