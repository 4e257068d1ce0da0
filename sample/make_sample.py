#!/usr/bin/env python3
"""Writes sample.qel, the archive that `make demo` extracts.

Text members in a subdirectory, and two pictures stored as stored-GIF
streams (the form a .gif member holds): unqel turns them back into GIF89a
files when it extracts them. Uses only Python's standard library.
"""
import calendar
import os
import struct
import time
import zipfile

# Every member is dated 2026-12-01 10:30:00 (the archive keeps local time).
os.environ["TZ"] = "UTC"
time.tzset()
DATE = calendar.timegm((2026, 12, 1, 10, 30, 0, 0, 0, 0))
time.time = lambda: DATE


def colour_table(colours):
    table = bytearray(1024)
    for i, (r, g, b) in enumerate(colours):
        table[4 * i:4 * i + 3] = bytes((r, g, b))
    return bytes(table)


def stored_gif(width, height, colours, pixels, interlace=False, comment=None):
    bits = max(1, (len(colours) - 1).bit_length())
    out = bytearray(b"QEL000")
    out += struct.pack("<HHHHh", width, height, 8, 0, len(colours))
    out += colour_table(colours)
    if comment is not None:
        # A comment extension: label 0xFE, data sub-blocks, terminator.
        body = bytes([0xFE, len(comment)]) + comment + b"\0"
        out += b"\x02" + struct.pack("<i", len(body)) + body
    out += b"\x01" + struct.pack("<HHHHHHH", 0, 0, width, height, int(interlace), bits, 0)
    out += bytes(1024)
    out += bytes(pixels)
    out += b"\x03"
    return bytes(out)


def gradient():
    w, h = 64, 48
    colours = [(i * 4, 255 - i * 4, 128) for i in range(64)]
    pixels = [(x + y) % 64 for y in range(h) for x in range(w)]
    return stored_gif(w, h, colours, pixels, comment=b"unqel sample")


def checkerboard():
    w, h = 32, 32
    colours = [(0, 0, 0), (255, 255, 255)]
    pixels = [((x // 4) + (y // 4)) % 2 for y in range(h) for x in range(w)]
    return stored_gif(w, h, colours, pixels)


def member(z, name, data, method=zipfile.ZIP_DEFLATED):
    z.writestr(name, data, compress_type=method)
    # Made on MS-DOS, archive bit set: written to the central directory at close.
    entry = z.infolist()[-1]
    entry.create_system = 0
    entry.external_attr = 0x20


def main():
    readme = (
        "This archive is unqel's sample.\n"
        "It holds a few text files in a directory and two pictures.\n"
        "The pictures are stored as raw pixels and become GIF files when extracted.\n"
    )
    with zipfile.ZipFile("sample.qel", "w") as z:
        member(z, "README.TXT", readme)
        member(z, "docs/", b"", zipfile.ZIP_STORED)
        member(z, "docs/notes.txt", "".join("note %d: archives keep their dates\n" % i for i in range(40)))
        member(z, "docs/short.txt", "stored, not deflated\n", zipfile.ZIP_STORED)
        member(z, "pictures/gradient.gif", gradient())
        member(z, "pictures/checker.GIF", checkerboard())
        z.comment = b"unqel sample archive"


if __name__ == "__main__":
    main()
