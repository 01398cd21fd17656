#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first: common < database < config < process < the page
layer (server, pages, admin). A folder may include its own headers and those
of the layers below it. Inside the page layer, server/ sees only the layers
below and itself (the few calls it makes upward are declared in
server/upcalls.h and defined in pages/ or admin/), while pages/ and admin/ see
the whole page layer. main.cpp, bench/ and fuzz/ may include anything. Tests
in tests/<folder>/ follow their folder's rule, and a test header counts as
part of its folder (tests/*.h as the lowest layer).

Usage: check_layers.py [ROOT]   (ROOT: the source tree, default this file's parent's parent)
Prints one line per wrong include and exits 1 when there is any.
"""
import os
import re
import sys

RANK = {"common": 0, "database": 1, "config": 2, "process": 3, "server": 4, "pages": 5, "admin": 5}
# What each folder may include, by folder.
ALLOWED = {
    "common": {"common"},
    "database": {"common", "database"},
    "config": {"common", "database", "config"},
    "process": {"common", "database", "config", "process"},
    "server": {"common", "database", "config", "process", "server"},
    "pages": {"common", "database", "config", "process", "server", "pages", "admin"},
    "admin": {"common", "database", "config", "process", "server", "pages", "admin"},
}
FREE = {"bench", "fuzz"}  # folders that may include anything
SOURCE = (".cpp", ".cc", ".h", ".hpp", ".def", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The folder whose rule a file (or an included header) follows, or None
    for one that may include anything. Paths are relative to the root."""
    parts = path.split("/")
    if parts[0] == "tests":
        if len(parts) == 2:
            return "common"  # shared test support: the lowest layer
        return parts[1] if parts[1] in ALLOWED else None
    if len(parts) == 1 or parts[0] in FREE:
        return None  # main.cpp and the like
    return parts[0] if parts[0] in ALLOWED else None


def check(root):
    """Every wrong include below root, as (file, line number, header, message)."""
    found = []
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if os.path.isdir(full):
            if top not in ALLOWED and top != "tests":
                continue  # build trees, bench/, fuzz/ and the like
            walk = [(d, files) for d, _, files in os.walk(full)]
        elif top.endswith(SOURCE):
            walk = [(root, [top])]
        else:
            continue
        for d, files in walk:
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                rel = os.path.relpath(os.path.join(d, name), root).replace(os.sep, "/")
                own = folder_of(rel)
                if own is None:
                    continue
                with open(os.path.join(d, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(1)
                        if "/" not in header:
                            header = os.path.dirname(rel) + "/" + header
                        target = folder_of(header)
                        if target is None or target not in RANK:
                            continue  # not one of ours
                        if target not in ALLOWED[own]:
                            found.append((rel, number, m.group(1),
                                          "%s may not include %s headers" % (own, target)))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = check(root)
    for rel, number, header, why in found:
        print('%s:%d: includes "%s": %s' % (rel, number, header, why))
    if found:
        print("%d include(s) break the layering" % len(found))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
