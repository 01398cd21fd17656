#!/usr/bin/python3
"""Orders generated records by the database's sort keys with Python's stable
sorted(), as an independent check of the list sorts.

Each input file holds one case: a first line "<key> <type>", then one record
per line as the hex of its native (little-endian) bytes, optionally followed by
a blank and its name text. Prints one line per file: the file name and the
input indexes in sorted order.
"""
import struct
import sys

DATE = range(77, 87)
PHRASE = (15, 16, 99)
REFDOM = (9, 10)


def u(rec, off):
    if off + 4 > len(rec):
        return 0
    return struct.unpack_from('<I', rec, off)[0]


def s(rec, off):
    v = u(rec, off)
    return v - (1 << 32) if v & 0x80000000 else v


def vl(rec, off):
    """A VeryLong compared as the program does: high word, then low word."""
    return (u(rec, off), u(rec, off + 4))


def neg(pair):
    return (-pair[0], -pair[1])


def flags(rec):
    return rec[7]


def name(rec):
    return u(rec, 8)


def has_hits(t):
    return (1 <= t <= 14 or t == 19 or 21 <= t <= 24 or 46 <= t <= 49 or t in DATE
            or t in (96, 97))


def count(rec):
    return u(rec, 16) if flags(rec) & 4 else u(rec, 12)


def per_unit(value, divisor):
    if not divisor:
        return value
    q = (value & 0xFFFFFFFF) // divisor
    return q - (1 << 32) if q & 0x80000000 else q


def by_hits(rec, t):
    c = count(rec)
    return (-c, -u(rec, 24) if c == 0 and has_hits(t) else 0)


def by_rhits(rec, t):
    c = u(rec, 12)
    return (c, u(rec, 24) if c == 0 and has_hits(t) else 0)


def by_errs(rec, t):
    e, h = u(rec, 24), u(rec, 12)
    return (0 if e > h else 1, -e, h)


def visits(rec, t):
    if t in DATE or t == 3:
        return u(rec, 36)
    if t == 4:
        return u(rec, 44)
    if t == 1:
        return u(rec, 164)
    return u(rec, 96)


def goal(rec, t, refdom, date, request, other):
    if t in REFDOM:
        return (-u(rec, refdom),)
    if t in DATE:
        return (-u(rec, date),)
    if t == 1:
        return (-u(rec, request),)
    return (-u(rec, other), u(rec, 12))


def by_time(rec, t):
    num, div = (152, 148) if t == 1 else (80, 36)
    d = u(rec, div)
    return (1, 0) if d == 0 else (0, -(u(rec, num) // d))


def by_steps(rec, t):
    if t in PHRASE:
        steps, div = u(rec, 20), u(rec, 12)
    elif t in REFDOM:
        steps, div = u(rec, 100), u(rec, 12)
    else:
        steps, div = u(rec, 156), u(rec, 12) + u(rec, 24)
    return (0, 0) if div == 0 else (1, -((steps * 10 + div // 2) // div))


def value(rec, t):
    if t == 9:
        return s(rec, 112)
    if t in PHRASE:
        return s(rec, 24)
    return s(rec, 44)


def oldest(rec, t):
    if t == 102:
        return u(rec, 72)
    if t in (25, 26, 66, 67):
        return u(rec, 16)
    return u(rec, 40)


def newest(rec, t):
    if t == 102:
        return u(rec, 76)
    if t == 3:
        return u(rec, 44)
    return u(rec, 36)


def less_one(v, one):
    return v - one if v > one else 0


def upper(text):
    return bytes(b - 32 if 97 <= b <= 122 else b for b in text)


KEYS = {
    'DTByHits': by_hits,
    'DTByRHits': by_rhits,
    'DTByPages': lambda r, t: (-u(r, 16), -u(r, 12)),
    'DTByDowns': lambda r, t: -u(r, 20),
    'DTByNPageNDown': lambda r, t: -((u(r, 12) - u(r, 16) - u(r, 20)) & 0xFFFFFFFF),
    'DTByErrs': by_errs,
    'DTByRequests': lambda r, t: -((u(r, 12) + u(r, 24)) & 0xFFFFFFFF),
    'DTByBytes': lambda r, t: neg(vl(r, 28)),
    'DTByHijacks': lambda r, t: -u(r, 108),
    'DTByOldest': lambda r, t: -oldest(r, t),
    'DTByNewest': lambda r, t: -newest(r, t),
    'DTByVisits': lambda r, t: -visits(r, t),
    'DTByUnique': lambda r, t: -u(r, 40),
    'DTByTrackVisits': lambda r, t: -u(r, 68),
    'DTBySrchVisits': lambda r, t: -u(r, 72),
    'DTByRobotVisits': lambda r, t: -u(r, 76),
    'DTByReloads': lambda r, t: -u(r, 168),
    'DTByViews': lambda r, t: -(u(r, 12) - u(r, 168) if u(r, 12) > u(r, 168)
                                 else (1 if u(r, 12) else 0)),
    'DTByDuration': lambda r, t: -s(r, 12),
    'DTByEnter': lambda r, t: -less_one(u(r, 136), u(r, 144)),
    'DTByExit': lambda r, t: -less_one(u(r, 140), u(r, 144)),
    'DTBySingle': lambda r, t: -u(r, 64 if t in DATE else 144),
    'DTByTotTime': lambda r, t: -u(r, 80 if t in DATE else 152),
    'DTByTime': by_time,
    'DTBySteps': by_steps,
    'DTByGoal1s': lambda r, t: goal(r, t, 104, 48, 176, 16),
    'DTByGoal2s': lambda r, t: goal(r, t, 96, 60, 180, 28),
    'DTByValue': lambda r, t: -value(r, t),
    'DTByValueHits': lambda r, t: -per_unit(value(r, t), u(r, 12)),
    'DTByValueVisits': lambda r, t: -per_unit(s(r, 44), u(r, 36)),
    'DTByNameNum': lambda r, t: name(r),
    'DTByRNameNum': lambda r, t: -name(r),
    'DTBySet': lambda r, t: u(r, 4) & 0xFFFF,
    'DTByLogLines': lambda r, t: -u(r, 12),
    'DTByLogValid': lambda r, t: -u(r, 16),
    'DTByLogErrs': lambda r, t: -u(r, 20),
    'DTByLogFiltered': lambda r, t: -u(r, 28),
    'DTByLogSkipped': lambda r, t: -u(r, 32),
    'DTByLogNotIn': lambda r, t: -u(r, 36),
    'DTByLogSize': lambda r, t: neg(vl(r, 64)),
    'DTByLogDisk': lambda r, t: -(s(r, 40) * (1 << 32) + u(r, 44)),
    'DTByLogDate': lambda r, t: u(r, 72),
    'ByHitsSName': by_hits,
}

# Bucket pre-sorts: (key, type) -> the word bucketed; buckets below 255 keep
# their input order, bucket 255 is ordered by the key itself.
BUCKETS = {
    ('DTByHits', 3): 12, ('DTByHits', 4): 12, ('DTByHits', 14): 12, ('DTByHits', 15): 12,
    ('DTByHits', 20): 12, ('DTByPages', 14): 16, ('DTByGoal1s', 15): 16,
    ('DTByErrs', 3): 24, ('DTByVisits', 3): 36,
}


def order(key, rtype, records, texts):
    idx = range(len(records))
    if key == 'ByName':
        return sorted(idx, key=lambda i: upper(texts[i]))
    fn = KEYS[key]
    word = BUCKETS.get((key, rtype))
    if word is not None:
        def bucketed(i):
            v = min(u(records[i], word), 255)
            return (-v, fn(records[i], rtype) if v == 255 else 0)
        return sorted(idx, key=bucketed)
    return sorted(idx, key=lambda i: fn(records[i], rtype))


def main():
    for path in sys.argv[1:]:
        with open(path, 'rb') as f:
            lines = f.read().split(b'\n')
        key, rtype = lines[0].decode().split()
        records, texts = [], []
        for line in lines[1:]:
            if not line:
                continue
            hexpart, _, text = line.partition(b' ')
            records.append(bytes.fromhex(hexpart.decode()))
            texts.append(text)
        result = order(key, int(rtype), records, texts)
        print(path, ' '.join(map(str, result)))


if __name__ == '__main__':
    main()
