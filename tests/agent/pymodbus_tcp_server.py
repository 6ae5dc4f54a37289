#!/usr/bin/python3
"""A Modbus TCP server made of pymodbus (Debian's python3-pymodbus, 3.0 API), for testing the
agent's modbus-tcp:// ports against a peer nobody here wrote.

Usage: pymodbus_tcp_server.py UNIT
Listens on 127.0.0.1, a free port; serves input registers 0..0x1FF of unit UNIT, register i
holding 0x4000 + i. Prints "ready PORT" once it listens; ends on SIGTERM.
"""
import asyncio
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer


async def main(unit):
    block = ModbusSequentialDataBlock(0, [0x4000 + i for i in range(0x200)])
    slave = ModbusSlaveContext(ir=block, hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", 0), defer_start=True)
    task = asyncio.create_task(server.serve_forever())
    while server.server is None:
        await asyncio.sleep(0.01)
    print("ready", server.server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    task.cancel()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1])))
