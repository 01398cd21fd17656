#!/usr/bin/env python3
"""Figures of a combined access log, computed without the program's code, for
the crunching engine's comparison test: prints one "key value" line each."""
import calendar
import fnmatch
import functools
import re
import sys
from collections import Counter

VISIT_GAP = 1800  # seconds; a longer gap starts a new visit
PAGE_EXT = {"/", "html", "htm", "txt", "asp", "php", "cfm", "jsp", "shtml", "sht", "lasso"}
GRAPHICS_EXT = {"gif", "jpeg", "jpg", "jpe", "png", "swf", "css", "js", "ico"}
DIR_NAMES = ["index.*", "default.*"]
MONTHS = {m: i for i, m in enumerate(calendar.month_abbr) if m}
LINE = re.compile(r'^(\S+) \S+ (\S+) \[(\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d) ([+-]\d{4})\] '
                  r'"((?:[^"\\]|\\.)*)" (\d+) (\d+|-) "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"$')


@functools.lru_cache(maxsize=None)
def clean_path(target):
    path = re.split(r"[?;]", target, maxsplit=1)[0].split("#", 1)[0]
    path = re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), path)
    path = re.sub(r"/+", "/", path)
    parts = []
    for part in path.split("/"):
        if part == ".":
            continue
        if part == "..":
            if len(parts) > 1:
                parts.pop()
            continue
        parts.append(part)
    path = "/".join(parts) or "/"
    last = path.rsplit("/", 1)[-1]
    if last and any(fnmatch.fnmatchcase(last, p) for p in DIR_NAMES):
        path = path[: len(path) - len(last)]
    return path


def extension(path):
    last = path.rsplit("/", 1)[-1]
    if last == "":
        return "/"
    return last.rsplit(".", 1)[1] if "." in last else ""


@functools.lru_cache(maxsize=None)
def seconds(stamp, zone):
    """Seconds since 1970 of a "dd/Mon/yyyy:hh:mm:ss" time in the zone."""
    t = calendar.timegm((int(stamp[7:11]), MONTHS[stamp[3:6]], int(stamp[0:2]),
                         int(stamp[12:14]), int(stamp[15:17]), int(stamp[18:20])))
    sign = -1 if zone[0] == "-" else 1
    return t - sign * (int(zone[1:3]) * 3600 + int(zone[3:5]) * 60)


def main():
    hits = bytes_total = pages = graphics = 0
    status, paths, hosts, days, hours = Counter(), Counter(), Counter(), Counter(), Counter()
    last_seen = {}
    visits = 0
    # Lines that differ only in their time share one parse (the corpus repeats
    # the real log with shifted dates).
    parsed = {}
    with open(sys.argv[1], encoding="latin-1") as log:
        for line in log:
            line = line.rstrip("\n")
            open_at = line.find(" [")
            close_at = line.find("] ", open_at)
            key = line[:open_at] + line[close_at:] if open_at > 0 and close_at > 0 else line
            info = parsed.get(key)
            if info is None:
                m = LINE.match(line)
                if m:
                    host, _, _, _, request, code, size, _, agent = m.groups()
                    words = request.split(" ")
                    target = words[1] if len(words) >= 3 else (words[0] if words else "")
                    path = clean_path(target)
                    ext = extension(path)
                    kind = "graphic" if ext in GRAPHICS_EXT else "page" if ext in PAGE_EXT else ""
                    info = (host.lower(), agent, path, code, 0 if size == "-" else int(size),
                            kind if int(code) < 400 else "")
                else:
                    info = False
                parsed[key] = info
            if not info:
                continue
            host, agent, path, code, n, kind = info
            stamp = line[open_at + 2:close_at]
            t = seconds(stamp[:20], stamp[21:26])
            hits += 1
            bytes_total += n
            status[code] += 1
            paths[path] += 1
            hosts[host] += 1
            days[t // 86400] += 1
            hours[(t // 3600) % 24 + 1] += 1
            if kind == "graphic":
                graphics += 1
            elif kind == "page":
                pages += 1
            visit = (host, agent)
            if visit not in last_seen or t - last_seen[visit] > VISIT_GAP:
                visits += 1
            last_seen[visit] = t
    print("hits", hits)
    print("bytes", bytes_total)
    for code, n in sorted(status.items()):
        print("status." + code, n)
    print("pages", pages)
    print("graphics", graphics)
    print("top_paths", ",".join(str(n) for _, n in paths.most_common(20)))
    print("top_hosts", ",".join(str(n) for _, n in hosts.most_common(20)))
    for d, n in sorted(days.items()):
        print("day.%d" % d, n)
    for h, n in sorted(hours.items()):
        print("hour.%d" % h, n)
    print("hosts", len(hosts))
    print("visits", visits)


main()
