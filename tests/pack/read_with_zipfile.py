#!/usr/bin/python3
"""Reads an archive with Python's zipfile: prints one line per entry (name,
method, sizes, CRC-32 as zipfile checked it, date, host, mode and DOS
attributes, comment of the archive last) and writes every member's data
below OUT_DIR.

    read_with_zipfile.py ARCHIVE OUT_DIR
"""
import os
import sys
import zipfile


def main():
    archive, out = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(archive) as z:
        if z.testzip() is not None:
            print("bad member", z.testzip())
            return 1
        for info in z.infolist():
            print("%s %d %d %d %08x %04d-%02d-%02d %02d:%02d:%02d host=%d mode=%o dos=%02x need=%d flags=%d" % (
                info.filename, info.compress_type, info.file_size, info.compress_size, info.CRC,
                *info.date_time, info.create_system, info.external_attr >> 16, info.external_attr & 0xFF,
                info.extract_version, info.flag_bits))
            target = os.path.join(out, info.filename)
            if info.is_dir():
                os.makedirs(target, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(z.read(info))
        print("comment=%s" % z.comment.decode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
