#!/usr/bin/python3
"""Modbus RTU slaves made of pymodbus (Debian's python3-pymodbus, 3.0 API) on a serial line, for
testing the agent, the scan and several meters on one line against a peer nobody here wrote.

Usage: pymodbus_serial_slave.py DEVICE BAUD UNIT [UNIT...]
Opens DEVICE (a serial port or pseudo-terminal) at BAUD, 8N1, RTU framing; every UNIT serves
input registers 0..0x1FF, register i holding 0x4000 + 0x100 * (UNIT % 16) + i, and answers
Report Slave ID. Addresses not listed stay silent. Prints "ready" once the line is open; ends
on SIGTERM.
"""
import asyncio
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer
from pymodbus.transaction import ModbusRtuFramer


async def main(device, baud, units):
    slaves = {}
    for unit in units:
        block = ModbusSequentialDataBlock(0, [0x4000 + 0x100 * (unit % 16) + i for i in range(0x200)])
        slaves[unit] = ModbusSlaveContext(ir=block, hr=block, zero_mode=True)
    context = ModbusServerContext(slaves=slaves, single=False)
    server = ModbusSerialServer(context, ModbusRtuFramer, port=device, baudrate=baud,
                                ignore_missing_slaves=True)
    await server.start()
    if server.transport is None:
        print("cannot open", device, flush=True)
        return 1
    print("ready", flush=True)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    server.transport.close()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], int(sys.argv[2]), [int(u) for u in sys.argv[3:]])))
