#!/usr/bin/env python3
"""Which records each of the 68 numbered filters keeps, reimplemented from
the rules, for the facts the test writes about each record.

Argument 1: a JSON file {"lists": {key: [items]}, "n": N, "use_folder": 0/1,
"first": t, "last": t, "week1day": d, "records": [{...}, ...]}.
Prints one line per record: 68 characters, '1' where filter n keeps it.
"""
import calendar
import datetime
import fnmatch
import json
import sys

data = json.load(open(sys.argv[1]))
lists = data["lists"]
N = data["n"] if data["n"] >= 1 else 5

def match_list(key, text):
    for item in lists.get(key, []):
        if item[:1] in "-+" and item:
            if fnmatch.fnmatchcase(text, item[1:].lstrip(" \t")):
                return False
        elif fnmatch.fnmatchcase(text, item):
            return True
    return False

def gmt(y, m):  # m counts from 0 and may run past 11
    y += m // 12
    m %= 12
    return calendar.timegm(datetime.datetime(y, m + 1, 1).timetuple())

def complete(r):
    t, n = r["type"], r["number"]
    if t == 77: start, end = n * 3600, n * 3600 + 3600
    elif t == 79: start, end = n * 86400, n * 86400 + 86400
    elif t == 81:
        d = 7 * n - 4 + data["week1day"]
        if d < 0: return True
        start, end = d * 86400, d * 86400 + 604800
    elif t == 82: start, end = gmt(1900 + n // 4, (n % 4) * 3), gmt(1900 + n // 4, (n % 4) * 3 + 3)
    elif t == 84: start, end = gmt(1900 + n // 12, n % 12), gmt(1900 + n // 12, n % 12 + 1)
    elif t == 86: start, end = gmt(1900 + n, 0), gmt(1901 + n, 0)
    else: return True
    return start >= data["first"] and end - 1 <= data["last"]

def keeps(r, n):
    name, second, hits, errors = r["name"], r["second"], r["hits"], r["errors"]
    key2, kind, ref = r["key2"], r["pagekind"], r["refkind"]
    req = r["type"] in (1, 25)
    ext_page = lambda text_ext: match_list("PageExt", text_ext)
    not_local = ref < 0 or ref >= 2
    def of_kind(test):
        return hits > 0 and (not req or test(kind))
    user = lambda k: "User%d" % k
    if n == 0: return True
    if n == 1: return (ext_page(r["ext"]) or name.startswith("(")) if key2 else of_kind(lambda k: k == 1)
    if n == 2: return of_kind(lambda k: k == 4)
    if n == 3: return hits > 1 and not_local
    if n == 4: return errors > 0
    if n == 5: return hits > 0
    if n == 6: return errors > 0 and hits == 0
    if n == 7: return not_local
    if n == 8: return (match_list("GraphicsExt", r["ext"]) and not name.startswith("(")) if key2 else of_kind(lambda k: k == 2)
    if n == 9: return of_kind(lambda k: k == 8)
    if n == 10: return of_kind(lambda k: k != 2)
    if n == 11: return ref == 1 and hits > 1
    if n == 12: return not r["numeric"] and name not in ("(Unresolved)", "(Unknown)")
    if n == 13: return hits >= N and not_local
    if n == 14: return not name.startswith("(")
    if n == 15: return match_list("Ads", name)
    if n == 16: return r["type"] == 3 and bool(r["hostflags"] & 1)
    if n == 17: return match_list(user(1), name)
    if n == 18: return match_list(user(2), name)
    if n == 19: return r["hijacks"] > 0
    if n == 20: return hits > 2
    if n == 21: return match_list("Goal", name)
    if n == 22: return r["reloads"] > 0 and hits > 0
    if n == 23: return r["goal1"] > 0
    if n in (24, 33):
        if key2: return not ext_page(r["ext"]) and not name.startswith("(") and ext_page(r["ext2"])
        return of_kind(lambda k: k != 1)
    if n == 25: return errors > 1 and not_local
    if n == 26: return errors > 0 and (ref < 0 or ref == 1)
    if n == 27:
        if not data["use_folder"]: return True
        folder = r["folder"]
        return folder is None or folder == "" or match_list("SServList", folder)
    if n == 28: return True  # no such filter: nothing is left out
    if n == 29: return complete(r)
    if n == 30: return match_list(user(1), second)
    if n == 31: return match_list(user(2), second)
    if n in (32, 36, 51, 67): return True
    if n in (34, 37):
        if hits <= 1: return False
        if r["type"] == 8:
            if ref < 2: return False
            engine = r["engine_refdomain"]
        else:
            engine = r["engine_name"]
        return engine if n == 37 else not engine
    if n == 35: return r["interest"]
    if n == 38: return r["goal1"] >= N
    if 39 <= n <= 48: return match_list(user(n - 36), name)
    if n in (49, 50): return match_list(user(n - 46), second)
    if n == 52: return r["indexer"]
    if 53 <= n <= 60: return match_list(user(n - 48), second)
    if n == 61: return r["robot"] != "(None)" if r["type"] == 5 else "Robots" in name
    if n == 62: return r["robot"] == "(None)" if r["type"] == 5 else "Robots" not in name
    if n == 63: return match_list("GoalTwo", name)
    if n == 64: return r["goal2"] > 0
    if n == 65: return r["goal2"] >= N
    if n == 66: return not r["sldnotisp"]
    raise SystemExit("no rule for %d" % n)

for r in data["records"]:
    print("".join("1" if keeps(r, n) else "0" for n in range(68)))
