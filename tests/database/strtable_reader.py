#!/usr/bin/python3
"""Reads a saved string table from its byte layout alone and checks that every
expected text stands at its id.

usage: strtable_reader.py REPORT_STR EXPECTED
EXPECTED holds one line per text: the decimal id, a tab, the text in hex.
Exit status 0 when the file holds exactly the expected texts at their ids."""
import gzip
import struct
import sys

PAGE = 262144
SLOTS = 11264
AREA = 228340


def read_table(path):
    with gzip.open(path, "rb") as f:
        raw = f.read()
    magic, version, count, deleted, pages = struct.unpack_from(">IIIII", raw, 0)
    assert magic == 0xD3544CC2, hex(magic)
    assert version == 0x200, hex(version)
    assert len(raw) == 20 + pages * PAGE, (len(raw), pages)
    texts = {}
    for c in range(pages):
        base = 20 + c * PAGE
        page_type, _reserved, freed = struct.unpack_from(">BBH", raw, base)
        used, avail = struct.unpack_from(">II", raw, base + 4 + SLOTS * 3)
        assert page_type == 4, page_type
        area = raw[base + 33804: base + PAGE]
        live = 0
        for slot in range(SLOTS):
            d = raw[base + 4 + slot * 3: base + 7 + slot * 3]
            desc = d[0] | (d[1] << 8) | (d[2] << 16)  # least significant byte first
            if desc == 0:
                continue
            live += 1
            offset = desc & 0x3FFFF
            end = area.index(b"\0", offset)
            texts[c * 16384 + slot + 1] = area[offset:end]
        assert live == used, (c, live, used)
        assert avail <= AREA
    assert len(texts) == count, (len(texts), count)
    return texts


def main():
    texts = read_table(sys.argv[1])
    expected = {}
    with open(sys.argv[2]) as f:
        for line in f:
            sid, hextext = line.rstrip("\n").split("\t")
            expected[int(sid)] = bytes.fromhex(hextext)
    bad = 0
    for sid, text in expected.items():
        if texts.get(sid) != text:
            print("id %d: expected %r, file has %r" % (sid, text[:40], texts.get(sid, b"")[:40]))
            bad += 1
    for sid in texts.keys() - expected.keys():
        print("id %d: unexpected text %r" % (sid, texts[sid][:40]))
        bad += 1
    print("%d texts read, %d faults" % (len(texts), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
