#!/usr/bin/env python3
"""Ctrl+C during a report: the walk is held at a known point, interrupted, and must write nothing.

Standard error is a terminal, so the report shows its progress there. Once the first progress
line is out, the terminal's output is stopped (XOFF), so the next progress line blocks the walk
inside it; SIGINT is sent and, once the process has taken it, output resumes (XON). The walk then
stops at its next directory. Usage: interrupt.py BEXLOR TREE OUTPUT
"""
import os
import pty
import signal
import subprocess
import sys
import time

bexlor, tree, output = sys.argv[1:4]
master, slave = pty.openpty()
proc = subprocess.Popen([bexlor, "--report", tree, "-o", output], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=slave, close_fds=True)
os.close(slave)
seen = b""
deadline = time.monotonic() + 60
while b"directories" not in seen:
    if proc.poll() is not None or time.monotonic() > deadline:
        sys.exit(f"interrupt: no progress line on the terminal (status {proc.poll()}): {seen!r}")
    seen += os.read(master, 4096)
os.write(master, b"\x13")  # XOFF: the next progress line blocks


def sigint_pending(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & (1 << 1):
                return True
    return False


proc.send_signal(signal.SIGINT)
while proc.poll() is None and sigint_pending(proc.pid):
    time.sleep(0.001)
os.write(master, b"\x11")  # XON
try:
    while True:
        os.read(master, 4096)  # drain until the process closes its end
except OSError:
    pass
status = proc.wait(timeout=60)
if status != 130:
    sys.exit(f"interrupt: status {status}, not 130")
if os.path.exists(output):
    sys.exit("interrupt: the report was written after Ctrl+C")
print("interrupt: passed")
