"""A second process that takes a whole-file fcntl write lock on a PID file.

usage: procctl_lockholder.py FILE [TEXT]

Prints "locked" when it got the lock (then writes TEXT into the file when
given) or "busy" when another process holds it. While it holds the lock it
reports each quit or hang-up signal as "got QUIT" / "got HUP" and ends; it also
ends when its standard input closes.
"""
import fcntl
import os
import select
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

    # A signal that lands just before a blocking read would wait for the next
    # line (Python runs its handlers between steps): the signal numbers come
    # through a wakeup pipe that select watches beside the input instead.
    names = {signal.SIGQUIT: "QUIT", signal.SIGHUP: "HUP"}
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    for signum in names:
        signal.signal(signum, lambda signum, frame: None)
    print("locked", flush=True)
    while True:
        ready, _, _ = select.select([0, wake_r], [], [])
        if wake_r in ready:
            for signum in os.read(wake_r, 64):
                if signum in names:
                    print("got " + names[signum], flush=True)
                    os._exit(0)
        if 0 in ready and not os.read(0, 4096):
            break
    print("released", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
