#!/usr/bin/env python3
"""Writes the seed inputs of terminal_text_fuzz into fuzz/seeds/terminal_text/.

An input is one byte (the length of the archive file name's own part), that
part, then the archive. The seeds carry control bytes where the program
shows text: in the archive's file name, its comment, its members' names and
comments, beside tabs, line ends and bytes from 0x80 up. Run it again after
changing it; the seeds are small and committed.
"""
import io
import os
import sys
import zipfile


def member_record_class():
    """The zipfile module's class of member records, taken from a record it makes."""
    with zipfile.ZipFile(io.BytesIO(), "w") as made:
        made.writestr("x", b"")
        return type(made.infolist()[0])


MEMBER_RECORD = member_record_class()

WHEN = (1995, 3, 14, 9, 0, 0)
CONTROLS = bytes(range(1, 32)).replace(b"\n", b"")


def archive(members, comment=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, extra_comment in members:
            info = MEMBER_RECORD(name, date_time=WHEN)
            info.create_system = 0
            info.external_attr = 0x20
            info.comment = extra_comment
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
        z.comment = comment
    return buffer.getvalue()


def seed(name_part, body):
    return bytes([len(name_part)]) + name_part + body


SEEDS = {
    "title_name.bin": seed(b"\x1b]2;T\x07.qel", archive([("a.txt", b"a\n", b"")])),
    "comments.bin": seed(b".qel", archive([("c.txt", b"c\n", b"entry\x07\tcomment\r\n" + CONTROLS)],
                                          b"archive\x1b[2J\x08\x0e\tcomment\r\nline two\x80\x9b\xff" + CONTROLS)),
    "member_names.bin": seed(b"[1].qel", archive([("\x1b[H\x07" + "n.txt", b"n\n", b""),
                                                  ("dir\x01/x\x1f.gif", b"QEL000", b"")])),
    "truncated.bin": seed(b"\x0e.qel", archive([("t.txt", b"t" * 300, b"\x07")], b"\x1b]0;x\x07")[:-30]),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "seeds", "terminal_text")
    os.makedirs(out, exist_ok=True)
    for file_name, data in SEEDS.items():
        with open(os.path.join(out, file_name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
