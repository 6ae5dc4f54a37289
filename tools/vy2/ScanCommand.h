#pragma once
// `vy2 scan`: finds the meters on one of the agent's ports, over baud rates, line settings and
// addresses, with the identification probe (Report Slave ID) in both CRC orders.

#include <iosfwd>
#include <string>
#include <vector>

namespace spectr::vy2 {

// `args` are the words after "scan". Progress goes to `err`, the result (a table, or JSON with
// --json) to `out`. 0: the scan ran (found or not); 1: the agent could not be reached;
// 2: a bad command line.
int RunScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The per-request time-out the scan chooses at `baud` (agentlink::ScanTimeoutMs): 4.5
// characters for the answer's first byte and `latencyMs`. 9600 baud 8N1, 20 ms: 25 ms.
int ScanTimeoutMs(unsigned baud, int bitsPerChar, int latencyMs);

} // namespace spectr::vy2
