#!/usr/bin/python3
"""Writes the seed corpus of the string-table loader's fuzz target. Inputs
with mode byte 4 carry a whole file (sound and damaged tables, gzip streams
as the program saves them); the others patch the target's own sound table:
mode byte, then {offset: 4 bytes big-endian, length: 1 byte, bytes}.

usage: make_strtable_corpus.py OUTPUT_DIR"""
import gzip
import os
import struct
import sys

SLOTS = 11264
AREA = 228340


def page(texts, freed=0, holes=()):
    desc = bytearray(SLOTS * 3)
    area = bytearray(AREA)
    off = 0
    live = 0
    for slot, text in enumerate(texts):
        if slot in holes:
            continue
        value = (1 << 18) | off
        desc[slot * 3: slot * 3 + 3] = bytes((value & 0xFF, (value >> 8) & 0xFF, value >> 16))
        area[off: off + len(text)] = text
        off += len(text) + 1
        live += 1
    return (struct.pack(">BBH", 4, 0, freed) + bytes(desc) +
            struct.pack(">II", live, AREA - off) + bytes(area)), live


def table(pages, count=None, version=0x200):
    body = b"".join(p for p, _ in pages)
    live = sum(n for _, n in pages)
    head = struct.pack(">IIIII", 0xD3544CC2, version, live if count is None else count, 0, len(pages))
    return head + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    texts = [("/dir/%d/page.html" % i).encode() for i in range(40)]
    sound = table([page(texts, freed=3, holes=(5, 9, 17))])
    two = table([page(texts), page([b"second", b"page"])])
    damaged_desc = bytearray(sound)
    damaged_desc[20 + 4 + 3 * 3 + 2] = 0  # a descriptor without a count
    past_end = bytearray(sound)
    past_end[20 + 4 + 3:20 + 4 + 6] = b"\xff\xff\x07"
    seeds = {
        "empty": table([]),
        "sound": sound,
        "two_pages": two,
        "bad_version": table([page(texts)], version=0x201),
        "count_mismatch": table([page(texts)], count=7),
        "truncated": sound[: len(sound) // 2],
        "header_only": sound[:20],
        "desc_without_count": bytes(damaged_desc),
        "offset_past_end": bytes(past_end),
        "page_count_huge": sound[:16] + struct.pack(">I", 0x7FFFFFFF) + sound[20:],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, "file_" + name), "wb") as f:
            f.write(b"\x04" + gzip.compress(data, compresslevel=9, mtime=0))
    with open(os.path.join(out, "file_not_gzip"), "wb") as f:
        f.write(b"\x04plain text, no gzip header, long enough for a header")

    def patch(offset, data):
        return struct.pack(">IB", offset, len(data)) + data

    pg, counts, text = 20, 20 + 4 + SLOTS * 3, 20 + 33804
    patches = {
        "sound": b"\x00",
        "sound_raw": b"\x02",
        "cut_half": b"\x01\x80",
        "cut_header": b"\x01\x00",
        "version": b"\x00" + patch(4, b"\x00\x00\x02\x01"),
        "pages_3001": b"\x00" + patch(16, struct.pack(">I", 3001)),
        "count": b"\x00" + patch(8, struct.pack(">I", 3)),
        "desc_count": b"\x00" + patch(pg + 4 + 5 * 3 + 2, b"\x00"),
        "desc_offset": b"\x00" + patch(pg + 4 + 5 * 3, b"\xff\xff"),
        "used": b"\x00" + patch(counts, struct.pack(">I", 9)),
        "avail": b"\x00" + patch(counts + 4, struct.pack(">I", AREA)),
        "text_nul": b"\x00" + patch(text + 5, b"Z") + patch(text + 20, b"\x00"),
        "text_tail": b"\x00" + patch(pg + 262144 - 4, b"tail"),
        "two_patches": b"\x02" + patch(12, b"\x00\x00\x00\x09") + patch(pg + 2, b"\xff\xff"),
    }
    for name, data in patches.items():
        with open(os.path.join(out, "patch_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
