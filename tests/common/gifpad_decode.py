#!/usr/bin/python3
"""Decodes GIF files two ways, for the canvas tests to compare with the pixels
they drew.

For every FILE.gif given, writes
  FILE.gif.pil     the palette indexes as Pillow decodes them (row after row),
  FILE.gif.pal     Pillow's palette (3 bytes per entry),
  FILE.gif.strict  the indexes from a strict decoder written here from the GIF
                   format: it fails on any code that is not yet defined, on
                   data that ends before the end code, on bytes after it, and
                   on a pixel count other than width * height.
Prints "FILE: clears=N" (the clear codes after the first) for each file that
decodes, or one line "FILE: error" and exits 1 at the first file that fails.
"""
import sys

from PIL import Image


def sub_blocks(data, pos):
    out = bytearray()
    while True:
        n = data[pos]
        pos += 1
        if n == 0:
            return bytes(out), pos
        if pos + n > len(data):
            raise ValueError("sub-block runs past the end")
        out += data[pos:pos + n]
        pos += n


def strict_decode(data):
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        raise ValueError("bad signature")
    packed = data[10]
    pos = 13
    if packed & 0x80:
        pos += 3 * (2 << (packed & 7))
    while data[pos] == 0x21:  # extensions
        _, pos = sub_blocks(data, pos + 2)
    if data[pos] != 0x2C:
        raise ValueError("no image descriptor")
    image_width = data[pos + 5] | data[pos + 6] << 8
    image_height = data[pos + 7] | data[pos + 8] << 8
    if data[pos + 9] & 0x80:
        raise ValueError("unexpected local colour table")
    pos += 10
    min_size = data[pos]
    if not 2 <= min_size <= 8:
        raise ValueError("bad minimum code size %d" % min_size)
    stream, pos = sub_blocks(data, pos + 1)
    if data[pos:] != b"\x3b":
        raise ValueError("trailer missing or bytes after it")

    clear = 1 << min_size
    end = clear + 1
    bitpos = 0
    total_bits = len(stream) * 8

    def read(width):
        nonlocal bitpos
        if bitpos + width > total_bits:
            raise ValueError("data ends before the end code")
        value = 0
        for k in range(width):
            bit = bitpos + k
            value |= ((stream[bit >> 3] >> (bit & 7)) & 1) << k
        bitpos += width
        return value

    out = bytearray()
    table = None
    width = nxt = prev = 0
    def reset():
        nonlocal table, width, nxt, prev
        table = [bytes([i]) for i in range(clear)] + [b"", b""]
        width = min_size + 1
        nxt = clear + 2
        prev = None
    reset()
    clears = 0
    if read(width) != clear:
        raise ValueError("first code is not clear")
    while True:
        code = read(width)
        if code == clear:
            reset()
            clears += 1
            continue
        if code == end:
            break
        if prev is None:
            if code >= clear:
                raise ValueError("first code after clear is not a root")
            entry = table[code]
        else:
            if code < nxt:
                entry = table[code]
            elif code == nxt:
                entry = table[prev] + table[prev][:1]
            else:
                raise ValueError("code %d not yet defined (next %d)" % (code, nxt))
            if nxt < 4096:
                table.append(table[prev] + entry[:1])
                nxt += 1
                if nxt == 1 << width and width < 12:
                    width += 1
        out += entry
        prev = code
    if (total_bits - bitpos) >= 8:
        raise ValueError("whole bytes after the end code")
    if len(out) != image_width * image_height:
        raise ValueError("%d pixels, expected %d" % (len(out), image_width * image_height))
    return bytes(out), clears


def main(paths):
    for path in paths:
        try:
            data = open(path, "rb").read()
            strict, clears = strict_decode(data)
            with Image.open(path) as im:
                im.load()
                if im.mode != "P":
                    raise ValueError("Pillow mode %s" % im.mode)
                pil = im.tobytes()
                pal = im.getpalette() or []
        except Exception as e:  # report and stop at the first bad file
            print("%s: %s" % (path, e))
            return 1
        open(path + ".strict", "wb").write(strict)
        open(path + ".pil", "wb").write(pil)
        open(path + ".pal", "wb").write(bytes(pal))
        print("%s: clears=%d" % (path, clears))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
