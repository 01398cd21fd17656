#!/usr/bin/env python3
"""Report rows of a combined access log counted without the program's code,
for the calculated-report test: successful hits (status below 400) per page
and per host, and all hits per status code and per day. Reuses the log
reading of the crunch oracle. Prints "kind count name" lines."""
import os
import sys
from collections import Counter

here = os.path.dirname(os.path.abspath(__file__))
source = open(os.path.join(here, "..", "process", "crunch_oracle.py")).read()
helpers = {}
exec(compile(source.rsplit("\nmain()", 1)[0], "crunch_oracle.py", "exec"), helpers)

pages, hosts, codes, days = Counter(), Counter(), Counter(), Counter()
with open(sys.argv[1], encoding="latin-1") as log:
    for line in log:
        m = helpers["LINE"].match(line.rstrip("\n"))
        if not m:
            continue
        host, _, stamp, zone, request, code, _, _, _ = m.groups()
        words = request.split(" ")
        target = words[1] if len(words) >= 3 else (words[0] if words else "")
        t = helpers["seconds"](stamp, zone)
        codes[code] += 1
        days[t // 86400] += 1
        if int(code) < 400:
            pages[helpers["clean_path"](target)] += 1
            hosts[host.lower()] += 1
for name, n in pages.items():
    print("page", n, name)
for name, n in hosts.items():
    print("host", n, name)
for name, n in codes.items():
    print("code", n, name)
for name, n in days.items():
    print("day", n, name)
