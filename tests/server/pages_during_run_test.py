#!/usr/bin/env python3
"""Pages keep answering while a run crunches inside the server: the server
starts with AutoProcess on over a 1,000,000-line corpus, and while that run
holds the database every page asked for (reports, art, the manual, robots,
an unknown page) answers within the bound: a report comes as itself or as
the "Processing" page, never as a time-out.

Usage: pages_during_run_test.py PROGRAM SHARED_DATA OUTPUT_FOLDER"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_kit as kit  # noqa: E402

# The database holder lets a page wait 10 s for a run to give the database
# up, then the busy page is built: a second more covers the building.
BOUND = 11.0
PAGES = ["/report/10", "/robots.txt", "/report/1", "/art/qel_logo.gif", "/report/D2", "/docs/", "/nosuch"]


def main():
    program, shared = (os.path.abspath(a) for a in sys.argv[1:3])
    kit.deadline(280)
    fail = kit.Failures()
    q = kit.Qelvora(program)
    try:
        corpus = os.path.join(q.folder, "logs", "corpus.log")
        subprocess.run([sys.executable, os.path.join(shared, "make-corpus.py"),
                        os.path.join(shared, "access-combined-10k.log"), "300", corpus], check=True, timeout=120)
        q.config = q.config.replace("AutoProcess: 0", "AutoProcess: 1")
        q.serve()
        log = os.path.join(q.folder, "data", "qelvora.log")

        seen = {"text": "", "offset": 0}
        reading = threading.Lock()

        def progress():
            """(the server's log so far, whether the run is under way)."""
            with reading:
                try:
                    with open(log, "rb") as f:
                        f.seek(seen["offset"])
                        more = f.read()
                except OSError:
                    more = b""
                seen["offset"] += len(more)
                # Only the run's own lines matter; the access lines are left out.
                seen["text"] += "".join(line + "\n" for line in more.decode("latin-1").split("\n")
                                        if not line.startswith("127.0.0.1 "))
                text = seen["text"]
            return text, "Opening log file" in text and "Processing is complete!" not in text

        until = time.monotonic() + 30
        while not progress()[1] and "Processing is complete!" not in progress()[0] and time.monotonic() < until:
            time.sleep(0.01)
        # Four clients at once (as many as there are response buffers, so no
        # page waits for a buffer), each asking for every page in turn, each
        # starting at another page, while the run goes on; a page counts when
        # it was asked for during the run. The 3,000,000-line run lasts some
        # seconds even on a fast build, so every page is asked for in it.
        during = {p: 0 for p in PAGES}
        slowest = [0.0]
        until = time.monotonic() + 120

        def client(paths):
            while progress()[1] and time.monotonic() < until:
                for path in paths:
                    running = progress()[1]
                    t = time.monotonic()
                    try:
                        status, headers, body = q.get(path, timeout=30)
                    except OSError as e:
                        status, body = 0, repr(e).encode()
                    took = time.monotonic() - t
                    slowest[0] = max(slowest[0], took)
                    fail.check(took <= BOUND, "%s took %.1f s while a run crunched" % (path, took))
                    fail.check(status != 0 and b"Timeout waiting for request buffer" not in body,
                               "%s answered %d %r" % (path, status, body[:200]))
                    if path.startswith("/report/") and status == 200:
                        fail.check(b"Processing . . ." in body or b"Displaying items" in body or
                                   b"No items to display" in body,
                                   "%s is neither the report nor the busy page" % path)
                    if running:
                        with fail.lock:
                            during[path] += 1
        clients = [threading.Thread(target=client, args=(PAGES[2 * k:] + PAGES[:2 * k],)) for k in range(4)]
        for c in clients:
            c.start()
        for c in clients:
            c.join()
        text = progress()[0]
        fail.check("Processing is complete!" in text, "the run ended: %r" % text[-500:])
        for path, n in during.items():
            fail.check(n > 0, "%s was asked for while the run crunched" % path)
        print("asked while crunching:", during, "slowest %.2f s" % slowest[0])
    finally:
        q.close()
    return fail.finish()


if __name__ == "__main__":
    sys.exit(main())
