#!/usr/bin/env python3
"""The layering check against small trees: each case writes one file with one
include into a temporary tree and runs check_layers.py over it."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# (file, the header it includes, whether the check must pass)
CASES = [
    ("common/pool.cpp", "common/text.h", True),
    ("common/pool.cpp", "database/records.h", False),
    ("database/merge.cpp", "config/config.h", False),
    ("config/config.h", "database/strtable.h", True),
    ("config/config.cpp", "process/parser.h", False),
    ("process/run.cpp", "process/runhooks.h", True),
    ("process/run.cpp", "server/upcalls.h", False),
    ("process/run.cpp", "pages/overview.h", False),
    ("server/dispatch.cpp", "server/upcalls.h", True),
    ("server/dispatch.cpp", "process/run.h", True),
    ("server/dispatch.cpp", "pages/overview.h", False),
    ("server/dispatch.cpp", "admin/tools.h", False),
    ("pages/overview.cpp", "server/upcalls.h", True),
    ("pages/overview.cpp", "admin/email.h", True),
    ("admin/tools.cpp", "pages/graphs.h", True),
    ("main.cpp", "admin/tools.h", True),
    ("bench/crunch_bench.cpp", "admin/tools.h", True),
    ("fuzz/page_fuzz.cpp", "pages/overview.h", True),
    ("tests/common/pool_test.cpp", "tests/pool_environment.h", True),
    ("tests/common/pool_test.cpp", "database/records.h", False),
    ("tests/process/download_test.cpp", "tests/common/netclient_testutil.h", True),
    ("tests/common/net_test.cpp", "tests/process/logs_tree.h", False),
    ("tests/server/dispatch_test.cpp", "pages/overview.h", False),
    ("tests/pages/overview_test.cpp", "admin/tools.h", True),
    ("process/visits.cpp", "visits_format.h", True),  # same folder, no folder given
    ("common/dns.cpp", "ares.h", True),               # not one of ours
]


def run(path, header):
    with tempfile.TemporaryDirectory() as root:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write('#include <cstdio>\n\n#include "%s"\n' % header)
        r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    failed = 0
    for path, header, ok in CASES:
        rc, out = run(path, header)
        want = 0 if ok else 1
        # A refusal names the file, the line and the header.
        named = ok or ('%s:3: includes "%s"' % (path, header)) in out
        if rc != want or not named:
            failed += 1
            print("FAIL %s including %s: exit %d, wanted %d\n%s" % (path, header, rc, want, out))
    print("%d of %d cases as expected" % (len(CASES) - failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
