#!/usr/bin/python3
"""Reads an item stream from its byte layout alone and prints one line per
record: type, set, flags, then the name (its text, or #number), the second
key and the record's other texts, joined by '|'. Exits 1 on any fault."""
import gzip
import struct
import sys

# Offsets of the text fields beside the key, in stream order, by type.
FIELDS = {1: [160, 172], 2: [160, 172], 3: [40], 4: [36, 40], 5: [100],
          8: [96, 100], 14: [36], 87: [12], 101: [12, 16],
          102: [52, 56, 340, 60, 360], 103: [36], 104: [16]}
# Offsets of the twelve-slot text lists (count word, then id/count pairs).
LISTS = {8: 104, 9: 116, 10: 116}


def main(path):
    raw = open(path, 'rb').read()
    data = gzip.decompress(raw) if raw[:2] == b'\x1f\x8b' else raw
    if data[:4] != b'ISTM':
        sys.exit('bad magic')
    version, count = struct.unpack('>IH', data[4:10])
    if (version, count) != (0x00010003, 112):
        sys.exit('unsupported version')
    sizes = struct.unpack('>%dh' % count, data[10:10 + 2 * count])
    at = 10 + 2 * count + 2
    out = []
    while at < len(data):
        rset, rtype, flags, name = struct.unpack('>HBBI', data[at:at + 8])
        fixed = sizes[rtype] - 4
        rec = data[at:at + fixed]
        if len(rec) != fixed:
            sys.exit('cut record')
        end = at + fixed

        def word(offset):  # offset in the record, which has 4 bytes before `set`
            return struct.unpack('>I', rec[offset - 4:offset])[0]

        def text(pos):
            nonlocal end
            start = at + fixed + pos - 1
            stop = data.index(b'\0', start)
            end = max(end, stop + 1)
            return data[start:stop].decode('latin-1')

        parts = []
        parts.append(text(name) if not flags & 1 else '#%d' % name)
        if flags & 4 and not flags & 8:
            parts.append(text(word(12)))
        offsets = list(FIELDS.get(rtype, []))
        if rtype == 3 and word(50) >> 16 & 2 and flags & 1:
            offsets = []  # a numeric proxy-cluster member's domain is a number
        if rtype == 103 and rec[43 - 4] != 1:
            offsets = []
        if rtype in LISTS:
            offsets += [LISTS[rtype] + 4 + 8 * i for i in range(12)]
        for off in offsets:
            pos = word(off)
            if pos:
                parts.append(text(pos))
        out.append('%d %d %d %s\n' % (rtype, rset, flags, '|'.join(parts)))
        at = end
    sys.stdout.write(''.join(out))


main(sys.argv[1])
