#!/usr/bin/env python3
"""Writes the seed archives of hostile_tree_fuzz into fuzz/seeds/hostile_tree/.

Each archive holds members named like the entries the harness puts in the
extraction tree before every run (a.txt and pic.gif are links to files
outside, dangling a link to a missing file outside, link a link to a
directory outside, sub/up a link up to the outside, ro.txt a read-only file,
dir a directory), so that the fuzzer starts from extractions that meet them.
Run it again after changing it; the archives are small and committed.
"""
import calendar
import os
import struct
import sys
import time
import zipfile

WHEN = (1995, 3, 14, 9, 0, 0)
READ_ONLY = 0x01


def stored_gif():
    """The smallest complete stored-GIF stream: a 1 x 1 picture, 2 colours."""
    table = bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(1024 - 8)
    header = b"QEL000" + struct.pack("<HHHHh", 1, 1, 1, 0, 2) + table
    image = struct.pack("<HHHHHHH", 0, 0, 1, 1, 0, 1, 0) + bytes(1024)
    return header + b"\x01" + image + b"\x01" + b"\x03"


def member(name, data, method=zipfile.ZIP_STORED, attributes=0x20):
    return name, data, method, attributes


SEEDS = {
    "file_link.qel": [member("a.txt", b"through the link to a file\n")],
    "dangling_link.qel": [member("dangling", b"creates the missing target\n")],
    "directory_link.qel": [
        member("link/x.txt", b"into the directory outside\n"),
        member("link/", b""),
    ],
    "up_link.qel": [member("sub/up/escaped.txt", b"up and out\n", zipfile.ZIP_DEFLATED)],
    "read_only.qel": [member("ro.txt", b"replaces a read-only file\n", attributes=0x21)],
    "directory_in_the_way.qel": [
        member("dir", b"a file where a directory stands\n"),
        member("dir/inner.txt", b"replaces the file inside\n", zipfile.ZIP_DEFLATED),
    ],
    "gif_link.qel": [member("pic.gif", stored_gif(), zipfile.ZIP_DEFLATED)],
    "everything.qel": [
        member("a.txt", b"a\n", zipfile.ZIP_DEFLATED, attributes=0x21),
        member("dangling", b"d\n"),
        member("link/x.gif", stored_gif(), zipfile.ZIP_DEFLATED),
        member("ro.txt", b"r\n"),
        member("dir/", b""),
        member("dir/new.txt", b"n\n"),
        member("sub/up/", b""),
        member("new/dir/file.txt", b"an ordinary member\n", zipfile.ZIP_DEFLATED),
    ],
}


def main():
    # zipfile dates a member written by name from the clock: it stands at
    # WHEN (read as UTC, so local time is WHEN too) while the seeds are made.
    os.environ["TZ"] = "UTC0"
    time.tzset()
    moment = calendar.timegm(WHEN + (0, 0, 0))
    time.time = lambda: moment
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "seeds", "hostile_tree")
    os.makedirs(out, exist_ok=True)
    for file_name, members in SEEDS.items():
        with zipfile.ZipFile(os.path.join(out, file_name), "w") as archive:
            for name, data, method, attributes in members:
                archive.writestr(name, data, compress_type=method)
                # Made on MS-DOS, with this attribute byte: the central directory records both.
                made = archive.infolist()[-1]
                made.create_system = 0
                made.external_attr = attributes


if __name__ == "__main__":
    main()
