#!/usr/bin/env python3
"""A serial peer for the Windows backend's tests under Wine: opens a raw
pseudo-terminal, prints the path of its slave side, then echoes every byte
it receives until SIGTERM. Its own slave descriptor stays open so the pty
survives the program under test closing and reopening the port."""
import os
import pty
import select
import signal
import sys
import tty

master, slave = pty.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    readable, _, _ = select.select([master], [], [])
    try:
        data = os.read(master, 4096)
    except OSError:
        continue
    os.write(master, data)
