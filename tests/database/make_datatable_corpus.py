#!/usr/bin/python3
"""Writes the seed corpus of the data-table loader's fuzz target: uncompressed
"report.dat" images (the target fills the last page with zeros and compresses
them) and a few gzip streams, sound and damaged.

usage: make_datatable_corpus.py OUTPUT_DIR"""
import gzip
import os
import struct
import sys

SLOTS = 6144
AREA = 249844
HOST, DAY, REQUEST = 3, 79, 1
SIZES = {HOST: 56, DAY: 84, REQUEST: 184}
FLAG_NUMBER = 1


def record(rtype, set_, name, hits, flags=FLAG_NUMBER):
    body = struct.pack('>IHBBI', 0, set_, rtype, flags, name) + struct.pack('>I', hits)
    return body + bytes(SIZES[rtype] - len(body))


def page(records, slots=None, used=None, avail=None, freed=0):
    """A page image cut after its last record; positions follow one another."""
    positions, area, pos = [], bytearray(), 1
    for rec in records:
        positions.append(pos)
        area += rec
        pos += len(rec) // 4
    if slots is not None:
        positions = slots
    table = bytearray(SLOTS * 2)
    for i, p in enumerate(positions):
        table[2 * i: 2 * i + 2] = struct.pack('>H', p)
    used = len([p for p in positions if p]) if used is None else used
    avail = AREA - len(area) if avail is None else avail
    return struct.pack('>BBH', 6, 0, freed) + bytes(table) + struct.pack('>II', used, avail) + bytes(area)


def image(pages, count=None, version=0x600, npages=None, magic=0xC4544CC2):
    body = b''.join(p for p, _ in pages)
    total = sum(n for _, n in pages) if count is None else count
    n = len(pages) if npages is None else npages
    return struct.pack('>IIIII', magic, version, n, total, 0) + body


def retype(rec, rtype):
    return rec[:6] + bytes((rtype,)) + rec[7:]


def patch(rec, offset, data):
    return rec[:offset] + data + rec[offset + len(data):]


def full(pg):
    """A cut page filled up to 262144 bytes, for images of several pages."""
    return pg + bytes(262144 - len(pg))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    hosts = [record(HOST, 1 + i % 3, 0x0A000001 + i, i * 3) for i in range(12)]
    days = [record(DAY, 1, 16570 + i, i) for i in range(3)]
    sound = page(hosts + days)
    n = len(hosts) + len(days)
    seeds = {
        'empty.img': b'',
        'header_only.img': struct.pack('>IIIII', 0xC4544CC2, 0x600, 0, 0, 0),
        'sound.img': image([(sound, n)]),
        'two_pages.img': image([(full(page(hosts)), 12), (page(days), 3)]),
        'bad_version.img': image([(sound, n)], version=0x601),
        'bad_magic.img': image([(sound, n)], magic=0xC4544CC3),
        'count_mismatch.img': image([(sound, n)], count=n + 1),
        'page_count_huge.img': image([(sound, n)], npages=0x7FFFFFFF),
        'more_pages_than_data.img': image([(sound, n)], npages=3),
        'used_indx_wrong.img': image([(page(hosts, used=40), 12)]),
        'avail_too_big.img': image([(page(hosts, avail=AREA + 4), 12)]),
        'avail_unaligned.img': image([(page(hosts, avail=AREA - 12 * 56 - 2), 12)]),
        'position_past_area.img': image([(page(hosts, slots=[1, 65000]), 2)]),
        'overlap.img': image([(page(hosts, slots=[1, 2, 15]), 3)]),
        'bad_type.img': image([(page([retype(record(HOST, 1, 5, 1), 150)]), 1)]),
        'string_names.img': image([(page([record(REQUEST, 1, 77, 4, flags=0), record(HOST, 1, 3, 2, flags=0)]), 2)]),
        # day_shift and tally_day of the Request history (offsets 88 and 89).
        'history_scale.img': image([(page([patch(record(REQUEST, 1, 9, 4), 88, b'\xff\xff')]), 1)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    # Gzip streams as written by the program, one whole and one cut short.
    whole = image([(full(sound), n)])
    with open(os.path.join(out, 'sound.gz'), 'wb') as f:
        f.write(gzip.compress(whole, 1))
    with open(os.path.join(out, 'truncated.gz'), 'wb') as f:
        f.write(gzip.compress(whole, 9)[:400])


if __name__ == '__main__':
    main()
