"""A second process that takes a whole-file fcntl write lock on a PID file.

usage: procctl_lockholder.py FILE [TEXT]

Prints "locked" when it got the lock (then writes TEXT into the file when
given) or "busy" when another process holds it. While it holds the lock it
reports each quit or hang-up signal as "got QUIT" / "got HUP" and ends; it also
ends when its standard input closes.
"""
import fcntl
import os
import signal
import sys


def main():
    path = sys.argv[1]
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 0, 0, os.SEEK_SET)
    except OSError:
        print("busy", flush=True)
        return 0
    if len(sys.argv) > 2:
        os.ftruncate(fd, 0)
        os.pwrite(fd, sys.argv[2].encode(), 0)

    def report(name):
        def handler(signum, frame):
            print("got " + name, flush=True)
            os._exit(0)
        return handler

    signal.signal(signal.SIGQUIT, report("QUIT"))
    signal.signal(signal.SIGHUP, report("HUP"))
    print("locked", flush=True)
    sys.stdin.read()
    print("released", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
