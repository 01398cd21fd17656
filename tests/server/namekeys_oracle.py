#!/usr/bin/env python3
"""The orders the name comparators must give, by Python's stable sorted().

Reads records, one per line: index, hits, has-second-key (0/1), and the hex
of the name text, the second name text and the text a reverse name sort
sees. Prints one line per key: its name and the indices in order.
"""
import sys

def upper(b):
    # C toupper in the C locale: only ASCII letters change.
    return bytes(c - 32 if 97 <= c <= 122 else c for c in b)

recs = []
for line in open(sys.argv[1]):
    i, hits, key2, name, second, rname = line.rstrip("\n").split("\t")
    recs.append((int(i), int(hits), int(key2), bytes.fromhex(name), bytes.fromhex(second), bytes.fromhex(rname)))

def tie(r):
    return (r[2], -r[1])  # no second key first, then more hits

keys = {
    "ByName": (lambda r: (upper(r[3]),) + tie(r), False),
    "ByULName": (lambda r: (r[3],) + tie(r), False),
    "BySName": (lambda r: (upper(r[4]),) + tie(r), False),
    "BySULName": (lambda r: (r[4],) + tie(r), False),
    "ByRName": (lambda r: upper(r[5]), True),
    "ByNameLen": (lambda r: len(r[3]), True),
}
for name, (key, reverse) in keys.items():
    print(name, " ".join(str(r[0]) for r in sorted(recs, key=key, reverse=reverse)))
