#!/usr/bin/env python3
"""Writes the seed archives of library_fuzz into fuzz/seeds/library/.

Small archives made with Python's zipfile (fixed dates, so the files come out
the same every time): every kind of entry the library's calls take (stored,
deflated, a directory, a GIF, comments and an extra field), a member whose
name is 1,500 bytes long (cut with a warning, read, tested and extracted
through the reader's own messages), and damaged copies of them: cut short,
a wrong CRC, a central directory moved, bytes in front, a member that
reaches back into the one before it, a GIF whose stream the reassembly
refuses, an unknown method, encryption. With --qelpack PATH it also packs a
small tree with that qelpack (qelpack.qel).

    python3 fuzz/make_library_seeds.py [--qelpack build/qelpack] [OUT_DIR]

Run it again after changing it; the archives are small and committed.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

WHEN = (1995, 3, 14, 9, 0, 0)


def member_record_class():
    """The zipfile module's class of member records, taken from a record it makes."""
    with zipfile.ZipFile(io.BytesIO(), "w") as made:
        made.writestr("x", b"")
        return type(made.infolist()[0])


MEMBER_RECORD = member_record_class()


def stored_gif(width=1, height=1, pixels=b"\x01", bits=1):
    """A stored-GIF stream: the screen with a two-colour table, one image, the trailer."""
    table = bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(1024 - 8)
    header = b"QEL000" + struct.pack("<HHHHh", width, height, 1, 0, 2) + table
    image = struct.pack("<HHHHHHH", 0, 0, width, height, 0, bits, 0) + bytes(1024)
    return header + b"\x01" + image + pixels + b"\x03"


def record(name, method=zipfile.ZIP_STORED, attributes=0x20, comment=b"", extra=b""):
    info = MEMBER_RECORD(name, WHEN)
    info.compress_type = method
    info.create_system = 0
    info.external_attr = attributes
    info.comment = comment
    info.extra = extra
    return info


def zip_bytes(members, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for info, data in members:
            archive.writestr(info, data)
        archive.comment = comment
    return out.getvalue()


TEXT = b"".join(b"line %d of a text the library reads\n" % i for i in range(40))


def small():
    return zip_bytes([
        (record("docs/", attributes=0x10), b""),
        (record("docs/readme.txt", comment=b"the entry's comment"), b"a stored member\n"),
        (record("docs/long.txt", zipfile.ZIP_DEFLATED, extra=b"UT\x05\x00\x01\x00\x00\x00\x00"), TEXT),
        (record("pics/dot.gif", zipfile.ZIP_DEFLATED), stored_gif()),
        (record("ro.txt", attributes=0x21), b"read-only\n"),
    ], comment=b"the archive's comment")


def long_name():
    name = "d/" + "n" * 1494 + ".txt"
    assert len(name) == 1500
    return zip_bytes([
        (record("first.txt"), b"before the long name\n"),
        (record(name, zipfile.ZIP_DEFLATED), TEXT),
        (record("g" * 1496 + ".gif"), stored_gif()),
        (record("last.txt"), b"after the long names\n"),
    ])


def raw_deflate(data, dictionary=b""):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15, **({"zdict": dictionary} if dictionary else {}))
    return packer.compress(data) + packer.flush()


def hand_made(members):
    """An archive whose deflated data is given as stored (zipfile deflates
    by itself): (name, data, packed) for each member, deflated."""
    out, central = b"", b""
    for name, data, packed in members:
        n = name.encode()
        fields = struct.pack("<HHHHHIII", 20, 0, 8, 0x4800, 0x1E6E, zlib.crc32(data), len(packed), len(data))
        central += (b"PK\x01\x02" + struct.pack("<H", 20) + fields
                    + struct.pack("<HHHHHII", len(n), 0, 0, 0, 0, 0x20, len(out)) + n)
        out += b"PK\x03\x04" + fields + struct.pack("<HH", len(n), 0) + n + packed
    return out + central + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members), len(members),
                                                       len(central), len(out), 0)


def reaching_back():
    """A GIF the reassembly refuses (a pixel of 7 at two bits per pixel),
    then a member whose distances reach into the window the GIF left."""
    refused = stored_gif(4, 2, b"\x00\x01\x02\x03\x03\x07\x00\x01", 2)
    text = b"the member after the picture reaches back into it: " + refused[-600:] * 3
    window = refused + bytes(32768 - len(refused))
    return hand_made([("bad.gif", refused, raw_deflate(refused)), ("reach.txt", text, raw_deflate(text, window))])


def end_record_at(data):
    return data.rindex(b"PK\x05\x06")


def with_central_offset(data, delta):
    at = end_record_at(data)
    offset = struct.unpack_from("<I", data, at + 16)[0]
    return data[:at + 16] + struct.pack("<I", (offset + delta) & 0xFFFFFFFF) + data[at + 20:]


def with_bad_crc(data):
    # The first local header's and central entry's CRC, both.
    out = bytearray(data)
    for signature, place in ((b"PK\x03\x04", 14), (b"PK\x01\x02", 16)):
        at = out.index(signature)
        out[at + place] ^= 0xFF
    return bytes(out)


def with_flags_and_method(data, flags, method):
    out = bytearray(data)
    for signature, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = out.index(signature)
        struct.pack_into("<HH", out, at + flag_at, flags, method)
    return bytes(out)


def with_name_length(data, length):
    out = bytearray(data)
    at = out.index(b"PK\x01\x02")
    struct.pack_into("<H", out, at + 28, length)
    return bytes(out)


def seeds():
    s = small()
    one = zip_bytes([(record("a.txt", zipfile.ZIP_DEFLATED), TEXT), (record("b.gif"), stored_gif())])
    return {
        "small.qel": s,
        "long_name.qel": long_name(),
        "refused_gif_then_reach.qel": reaching_back(),
        "cut_in_member.qel": s[:len(s) // 3],
        "cut_in_directory.qel": s[:end_record_at(s) - 20] + s[end_record_at(s):],
        "bad_crc.qel": with_bad_crc(one),
        "directory_moved.qel": with_central_offset(one, 7),
        "directory_before_start.qel": with_central_offset(one, -40),
        "bytes_in_front.qel": b"#!/bin/sh\nexit 0\n" + one,
        "unknown_method.qel": with_flags_and_method(one, 0, 6),
        "encrypted.qel": with_flags_and_method(one, 1, 8),
        "name_length_past_end.qel": with_name_length(one, 0xFFFF),
        "empty.qel": zip_bytes([]),
    }


def packed_with(qelpack):
    """A small tree packed by qelpack: a text file, a directory and a GIF."""
    work = tempfile.mkdtemp(prefix="library-seeds-")
    try:
        tree = os.path.join(work, "t")
        os.makedirs(os.path.join(tree, "sub"))
        with open(os.path.join(tree, "a.txt"), "wb") as out:
            out.write(TEXT)
        here = os.path.dirname(os.path.abspath(__file__))
        gifs = os.path.join(os.path.dirname(here), "tests", "pack", "gifs")
        smallest = min((os.path.getsize(os.path.join(gifs, n)), n) for n in os.listdir(gifs) if n.endswith(".gif"))[1]
        shutil.copy(os.path.join(gifs, smallest), os.path.join(tree, "sub", "p.gif"))
        archive = os.path.join(work, "p.qel")
        env = dict(os.environ, SOURCE_DATE_EPOCH="795171600")
        subprocess.run([qelpack, "-q", archive, "t"], cwd=work, env=env, check=True)
        with open(archive, "rb") as made:
            return made.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    qelpack = None
    if args[:1] == ["--qelpack"]:
        qelpack, args = os.path.abspath(args[1]), args[2:]
    here = os.path.dirname(os.path.abspath(__file__))
    out = args[0] if args else os.path.join(here, "seeds", "library")
    os.makedirs(out, exist_ok=True)
    made = seeds()
    if qelpack:
        made["qelpack.qel"] = packed_with(qelpack)
    for name, data in made.items():
        with open(os.path.join(out, name), "wb") as target:
            target.write(data)


if __name__ == "__main__":
    main()
