#!/usr/bin/env python3
"""Writes the seed archives of device_tree_fuzz into fuzz/seeds/device_tree/.

Each archive holds members named like the entries the harness puts in the
extraction root before every run (h.txt and h.gif are second names of files
outside the root, ro.txt a read-only file with a second name outside,
fifo.txt, big.fifo and fifo.gif are FIFOs, sock a socket, a.txt a link, dir a
directory), and members whose names meet the path limit under the long roots
the harness chooses (it takes the root's length from the input's size, so
the seeds come in several sizes). Run it again after changing it; the
archives are small and committed.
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


# More than a pipe holds: written into a FIFO, it would wait for ever.
BIG = b"the window of the member and the archive\n" * 5000

SEEDS = {
    "hard_links.qel": [
        member("h.txt", b"through the second name\n"),
        member("h.gif", stored_gif(), zipfile.ZIP_DEFLATED),
        member("ro.txt", b"replaces a read-only file with two names\n", attributes=0x21),
    ],
    "fifos.qel": [
        member("fifo.txt", b"6 byte"),
        member("big.fifo", BIG, zipfile.ZIP_DEFLATED),
        member("fifo.gif", stored_gif()),
        member("sock", b"where a socket is\n"),
    ],
    "small_fifo.qel": [member("fifo.txt", b"6 byte")],
    "long_names.qel": [
        member("holiday_picture.gif", stored_gif(), zipfile.ZIP_DEFLATED),
        member("important.txt", b"txt\n"),
        member("important.tmp", b"tmp\n"),
        member("holiday_picture.gifs", b"no picture\n"),
        member("sub/" + "n" * 24 + ".txt", b"below a directory\n"),
    ],
    "long_directories.qel": [
        member("d" * 20 + "/" + "e" * 10 + "/", b""),
        member("d" * 20 + "/" + "e" * 10 + "/" + "picture_of_the_day.GIF", stored_gif()),
        member("x" * 30 + ".txt", b"x\n", zipfile.ZIP_DEFLATED),
    ],
    "everything.qel": [
        member("h.txt", b"h\n", zipfile.ZIP_DEFLATED, attributes=0x21),
        member("fifo.txt", b"f\n"),
        member("big.fifo", BIG, zipfile.ZIP_DEFLATED),
        member("ro.txt", b"r\n"),
        member("a.txt", b"a\n"),
        member("dir/new.txt", b"n\n"),
        member("h.gif", stored_gif()),
        member("a_fairly_long_name_for_a_picture.gif", stored_gif(), zipfile.ZIP_DEFLATED),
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
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "seeds", "device_tree")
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
