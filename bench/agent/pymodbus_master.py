#!/usr/bin/python3
"""A direct Modbus TCP master from Debian's pymodbus: the yardstick for vyagent's modbus-tcp://.

Usage: pymodbus_master.py HOST PORT UNIT
Connects once, prints "ready", then for every line on standard input reads the parameter
block (89 input registers from 0) and prints the round trip in ms, or -1.
"""
import sys
import time

from pymodbus.client import ModbusTcpClient


def main():
    host, port, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusTcpClient(host, port=port, timeout=2)
    if not client.connect():
        print("cannot connect", flush=True)
        return 1
    print("ready", flush=True)
    for _ in sys.stdin:
        t0 = time.perf_counter()
        reply = client.read_input_registers(0, 89, slave=unit)
        ms = (time.perf_counter() - t0) * 1000.0
        ok = not reply.isError() and len(getattr(reply, "registers", [])) == 89
        print(f"{ms:.4f}" if ok else "-1", flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
