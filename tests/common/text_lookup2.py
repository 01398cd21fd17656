#!/usr/bin/python3
"""Reference lookup2 hash for the text tests.

Reads lines "<initval hex> <key hex>" on standard input and prints the 32-bit
hash of each key in hex, one per line. Written from the published description
of the 1996 lookup2 function, independently of the program's own code.
"""
import sys

M = 0xFFFFFFFF


def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c


def lookup2(key, initval):
    a = b = 0x9E3779B9
    c = initval
    pos, left = 0, len(key)
    while left >= 12:
        a = (a + int.from_bytes(key[pos:pos + 4], "little")) & M
        b = (b + int.from_bytes(key[pos + 4:pos + 8], "little")) & M
        c = (c + int.from_bytes(key[pos + 8:pos + 12], "little")) & M
        a, b, c = mix(a, b, c)
        pos += 12
        left -= 12
    c = (c + len(key)) & M
    tail = key[pos:]
    for i, byte in enumerate(tail):
        if i < 4:
            a = (a + (byte << (8 * i))) & M
        elif i < 8:
            b = (b + (byte << (8 * (i - 4)))) & M
        else:
            c = (c + (byte << (8 * (i - 7)))) & M
    a, b, c = mix(a, b, c)
    return c


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    seed = int(parts[0], 16)
    key = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
    print("%08x" % lookup2(key, seed))
