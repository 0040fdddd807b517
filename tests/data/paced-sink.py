#!/usr/bin/env python3
"""A sound sink that takes samples at the pace of real time.

The ALSA file plugin writes into the FIFO that this program makes; it reads
BYTES_PER_SECOND bytes a second from it (a small pipe, so the writer cannot
run far ahead) and appends them to OUT as they come. A test can then tell
from OUT's size how much sound had come out of the device at any moment.

usage: paced-sink.py FIFO OUT BYTES_PER_SECOND
OUT exists once the FIFO is ready; OUT.done is written when the sink ends,
3 s after the last byte arrived or after 60 s.
"""
import fcntl
import os
import select
import sys
import time

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def main():
    fifo, out_path, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for stale in (fifo, out_path + ".done"):
        if os.path.exists(stale):
            os.unlink(stale)
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    # Holding a write end keeps the pipe open between the writer's opens.
    keeper = os.open(fifo, os.O_WRONLY)
    try:
        fcntl.fcntl(reader, F_SETPIPE_SZ, 4096)
    except OSError:
        pass
    start = time.monotonic()
    last = None
    due = 0.0
    with open(out_path, "wb", buffering=0) as out:
        while time.monotonic() - start < 60:
            if last is not None and time.monotonic() - last > 3:
                break
            ready, _, _ = select.select([reader], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(reader, 1024)
            except BlockingIOError:
                continue
            if not data:
                continue
            now = time.monotonic()
            last = now
            out.write(data)
            # The clock keeps its own time through a late wake-up; only after
            # a pause of the writer does it start again from now.
            if now - due > 0.1:
                due = now
            due += len(data) / rate
            if due > now:
                time.sleep(due - now)
    os.close(keeper)
    os.close(reader)
    os.unlink(fifo)
    with open(out_path + ".done", "wb"):
        pass


if __name__ == "__main__":
    main()
