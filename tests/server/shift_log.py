#!/usr/bin/env python3
"""Copies a combined-format log with every entry time moved by N days.

Usage: shift_log.py IN OUT DAYS [LINES [append]]
LINES 0 (the default) copies every line; "append" adds to OUT.
"""
import datetime
import re
import sys

STAMP = re.compile(rb"\[(\d\d)/(\w\w\w)/(\d{4}):")
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug", b"Sep", b"Oct", b"Nov", b"Dec"]
# Whole days move only the date, so each date is worked out once.
moved = {}


def shift(match, days):
    key = match.group(0)
    if key not in moved:
        day, month, year = match.groups()
        when = datetime.date(int(year), MONTHS.index(month) + 1, int(day)) + datetime.timedelta(days=days)
        moved[key] = b"[%02d/%s/%04d:" % (when.day, MONTHS[when.month - 1], when.year)
    return moved[key]


def main():
    source, target, days = sys.argv[1], sys.argv[2], int(sys.argv[3])
    lines = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    mode = "ab" if len(sys.argv) > 5 and sys.argv[5] == "append" else "wb"
    with open(source, "rb") as inp, open(target, mode) as out:
        for n, line in enumerate(inp):
            if lines and n >= lines:
                break
            out.write(STAMP.sub(lambda m: shift(m, days), line, count=1))


if __name__ == "__main__":
    main()
