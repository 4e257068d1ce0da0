"""The qel module against the standard zipfile module and against unqel's
own output, over the test fixtures and archives made here with zipfile and
with qelpack.

Run by ctest with the built package on PYTHONPATH and, in QEL_TEST_UNQEL,
QEL_TEST_QELPACK and QEL_TEST_SOURCE_DIR, the built programs and the source
tree."""
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
import zlib

import qel


def member_record_class():
    """The zipfile module's class of member records, taken from a record it makes."""
    with zipfile.ZipFile(io.BytesIO(), "w") as made:
        made.writestr("x", b"")
        return type(made.infolist()[0])


MEMBER_RECORD = member_record_class()

SOURCE = os.environ["QEL_TEST_SOURCE_DIR"]
UNQEL = os.environ["QEL_TEST_UNQEL"]
QELPACK = os.environ["QEL_TEST_QELPACK"]

# The public fields of zipfile's member records, which QelInfo has alike.
FIELDS = ("filename", "orig_filename", "date_time", "compress_type", "comment", "extra",
          "create_system", "create_version", "extract_version", "reserved", "flag_bits",
          "volume", "internal_attr", "external_attr", "header_offset", "CRC",
          "compress_size", "file_size")


def text_bytes(n, seed):
    words = [b"archive", b"member", b"window", b"stored", b"deflate", b"the", b"of", b"a"]
    pick = random.Random(seed)
    out = bytearray()
    while len(out) < n:
        out += pick.choice(words) + (b"\n" if pick.random() < 0.1 else b" ")
    return bytes(out[:n])


def noise(n, seed):
    return random.Random(seed).randbytes(n)


def entry(name, data=b"", method=zipfile.ZIP_DEFLATED, **fields):
    """A zipfile member: its member record (fields set as given) and data."""
    info = MEMBER_RECORD(name, fields.pop("date_time", (2024, 5, 17, 13, 45, 30)))
    info.compress_type = method
    for field, value in fields.items():
        setattr(info, field, value)
    return info, data


def zipfile_archive(path, members, comment=b"", front=b"", level=None, streamed=False,
                    replace=()):
    """Writes an archive with zipfile: `front` glued before it; `streamed`
    writes through a stream without seeking (data descriptors); `replace`
    pairs of equal-length byte strings patched in afterwards (names in a
    code page zipfile does not write)."""
    buffer = io.BytesIO()
    target = buffer
    if streamed:
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return buffer.write(b)
        target = Unseekable()
    with zipfile.ZipFile(target, "w", compresslevel=level) as archive:
        archive.comment = comment
        for info, data in members:
            archive.writestr(info, data)
    data = buffer.getvalue()
    for old, new in replace:
        assert len(old) == len(new)
        data = data.replace(old, new)
    with open(path, "wb") as f:
        f.write(front + data)
    return path


def tree(root):
    """Everything below `root`: relative path -> (kind, mode, mtime, bytes).
    A directory's time is left out: neither extraction sets it, so it is
    only the moment it was made or last changed."""
    found = {}
    for top, directories, files in os.walk(root):
        for name in directories + files:
            path = os.path.join(top, name)
            status = os.lstat(path)
            kind = "dir" if os.path.isdir(path) else "file"
            data = None
            if kind == "file":
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, root)] = (kind, oct(status.st_mode & 0o7777),
                                                 int(status.st_mtime) if kind == "file" else None, data)
    return found


def stored_name(info):
    """The member's name as the archive stores it."""
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437", "surrogateescape")


def unqel_banner():
    """The version line unqel prints before anything else, and its blank line."""
    screen = subprocess.run([UNQEL], capture_output=True).stdout
    return screen.split(b"\n", 1)[0] + b"\n\n"


class Fixtures:
    """The archives every comparison runs over, made once."""
    directory = None
    archives = {}

    @classmethod
    def make(cls):
        if cls.directory is not None:
            return
        cls.scratch = tempfile.TemporaryDirectory(prefix="qel-test-")
        d = cls.directory = cls.scratch.name
        big = text_bytes(3_000_000, 1)
        made = {
            "stored": zipfile_archive(os.path.join(d, "stored.qel"), [
                entry("empty.txt", b"", zipfile.ZIP_STORED),
                entry("one.txt", b"1", zipfile.ZIP_STORED),
                entry("noise.bin", noise(70_000, 2), zipfile.ZIP_STORED),
            ]),
            "deflated, levels 1 and 9": zipfile_archive(os.path.join(d, "fast.qel"), [
                entry("text.txt", text_bytes(200_000, 3)),
                entry("noise.bin", noise(50_000, 4)),
                entry("empty.txt", b""),
            ], level=1),
            "deflated level 9, large": zipfile_archive(os.path.join(d, "large.qel"), [
                entry("big.txt", big),
                entry("after.txt", b"after the big one\n"),
            ], level=9),
            "comments": zipfile_archive(os.path.join(d, "comments.qel"), [
                entry("a.txt", b"with a comment", comment=b"the member's comment"),
                entry("b.txt", b"without"),
            ], comment=b"the archive's comment, \xff byte and all"),
            "extra fields": zipfile_archive(os.path.join(d, "extra.qel"), [
                # An extended timestamp and a field of no known kind.
                entry("x.txt", b"extra", extra=b"UT\x05\x00\x01\x00\x00\x00\x60"),
                entry("y.txt", b"more", extra=b"\x34\x12\x03\x00abc"),
            ]),
            "directories, hosts and attributes": zipfile_archive(os.path.join(d, "dirs.qel"), [
                entry("top/", method=zipfile.ZIP_STORED, external_attr=(0o40755 << 16) | 0x10),
                entry("top/inner/", method=zipfile.ZIP_STORED, external_attr=(0o40700 << 16) | 0x10),
                entry("top/inner/file.txt", b"deep", external_attr=0o100640 << 16),
                entry("top/run.sh", b"#!/bin/sh\n", external_attr=0o100755 << 16),
                entry("dos.txt", b"read-only on DOS", create_system=0, external_attr=0x21),
            ]),
            "dates": zipfile_archive(os.path.join(d, "dates.qel"), [
                entry("first.txt", b"1980", date_time=(1980, 1, 1, 0, 0, 0)),
                entry("odd.txt", b"odd seconds", date_time=(2001, 9, 9, 1, 46, 41)),
                entry("late.txt", b"2107", date_time=(2107, 12, 31, 23, 59, 58)),
            ]),
            "utf-8 names": zipfile_archive(os.path.join(d, "utf8.qel"), [
                entry("caf\u00e9/na\u00efve.txt", b"utf-8"),
                entry("\u65e5\u672c.txt", b"nihon"),
            ]),
            "cp437 names": zipfile_archive(os.path.join(d, "cp437.qel"), [
                entry("cafE.txt", b"cp437 name"),
                entry("boxB.txt", b"box drawing"),
            ], replace=[(b"cafE.txt", "caf\u00e9.txt".encode("cp437")),
                        (b"boxB.txt", "box\u2554.txt".encode("cp437"))]),
            "bytes in front": zipfile_archive(os.path.join(d, "front.qel"), [
                entry("a.txt", text_bytes(5000, 5)),
                entry("b.txt", b"second"),
            ], front=b"#!/bin/sh\nexit 0\n" * 20),
            "data descriptors": zipfile_archive(os.path.join(d, "streamed.qel"), [
                entry("s1.txt", text_bytes(40_000, 6)),
                entry("s2.bin", noise(3000, 7), zipfile.ZIP_STORED),
            ], streamed=True),
        }
        gifs = os.path.join(SOURCE, "tests", "pack", "gifs")
        packed = os.path.join(d, "gifs.qel")
        subprocess.run([QELPACK, "-q", "-z", "pictures", "-t", "2023-04-05T06:07:08", packed, "gifs"],
                       cwd=os.path.dirname(gifs), check=True)
        made["GIF members (qelpack)"] = packed
        made["sample/sample.qel"] = os.path.join(SOURCE, "sample", "sample.qel")
        seeds = os.path.join(SOURCE, "fuzz", "seeds", "archive")
        for name in sorted(os.listdir(seeds)):
            path = os.path.join(seeds, name)
            try:
                zipfile.ZipFile(path).close()
            except zipfile.BadZipFile:
                continue   # not one zipfile reads: the error tests take those
            made["fuzz/seeds/archive/" + name] = path
        cls.archives = made


def setUpModule():
    Fixtures.make()


def tearDownModule():
    if Fixtures.directory is not None:
        Fixtures.scratch.cleanup()


class AgainstZipfile(unittest.TestCase):
    def test_names_fields_and_data_equal_zipfiles(self):
        self.assertIn("GIF members (qelpack)", Fixtures.archives)
        for case, path in Fixtures.archives.items():
            with self.subTest(case), zipfile.ZipFile(path) as expected, qel.QelFile(path) as archive:
                self.assertEqual(archive.namelist(), expected.namelist())
                self.assertEqual(archive.comment, expected.comment)
                for mine, theirs in zip(archive.infolist(), expected.infolist(), strict=True):
                    self.assertEqual({f: getattr(mine, f) for f in FIELDS},
                                     {f: getattr(theirs, f) for f in FIELDS})
                    self.assertEqual(mine.is_dir(), theirs.is_dir())
                    self.assertIs(archive.getinfo(mine.filename), mine)
                    data = expected.read(theirs)
                    if mine.filename.lower().endswith(".gif"):
                        self.assertEqual(archive.read(mine.filename, raw=True), data)
                        with archive.open(mine, raw=True) as f:
                            self.assertEqual(f.read(), data)
                    else:
                        self.assertEqual(archive.read(mine.filename), data, mine.filename)
                        # The stream in uneven pieces gives the same bytes.
                        with archive.open(mine.filename) as f:
                            pieces = []
                            while piece := f.read(7919):
                                pieces.append(piece)
                        self.assertEqual(b"".join(pieces), data)
                self.assertIsNone(archive.testzip())


class AgainstUnqel(unittest.TestCase):
    def test_extractall_writes_the_tree_unqel_writes(self):
        for case, path in Fixtures.archives.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as d:
                by_unqel, by_qel = os.path.join(d, "unqel"), os.path.join(d, "qel")
                done = subprocess.run([UNQEL, "-qq", "-o", path, "-d", by_unqel], capture_output=True)
                self.assertLessEqual(done.returncode, 1, done.stderr)   # 1: warnings only
                with qel.QelFile(path) as archive:
                    archive.extractall(by_qel)
                self.assertEqual(tree(by_qel), tree(by_unqel))
                self.assertTrue(tree(by_qel))

    def test_read_gives_what_unqel_writes(self):
        banner = unqel_banner()
        for case, path in Fixtures.archives.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as d, qel.QelFile(path) as archive:
                subprocess.run([UNQEL, "-qq", "-o", path, "-d", d], capture_output=True)
                for info in archive.infolist():
                    if info.is_dir():
                        continue
                    data = archive.read(info.filename)
                    if info.filename.lower().endswith(".gif"):
                        self.assertEqual(data[:6], b"GIF89a")
                        with open(os.path.join(d, info.filename), "rb") as f:
                            self.assertEqual(data, f.read())
                        with archive.open(info.filename) as f:
                            self.assertEqual(f.read(), data)
                    else:
                        piped = subprocess.run([UNQEL, "-qq", "-c", path, stored_name(info)],
                                               capture_output=True).stdout
                        self.assertEqual(banner + data, piped, info.filename)


def damaged_archives(directory):
    """(what, path, member, piece of the message) of archives that open but
    hold a member that fails."""
    good = text_bytes(20_000, 8)
    crc_path = zipfile_archive(os.path.join(directory, "crc.qel"), [
        entry("fine.txt", b"fine"), entry("bad.txt", good)])
    with open(crc_path, "r+b") as f:
        data = f.read()
        # The CRC of bad.txt, in its local and central header alike.
        crc = zlib.crc32(good).to_bytes(4, "little")
        f.seek(0)
        f.write(data.replace(crc, (zlib.crc32(good) ^ 1).to_bytes(4, "little")))
    deflate_path = zipfile_archive(os.path.join(directory, "deflate.qel"), [
        entry("fine.txt", b"fine"), entry("bad.txt", good)])
    with open(deflate_path, "r+b") as f:
        data = bytearray(f.read())
        # The first bytes of bad.txt's deflate stream: a block type 3.
        start = data.index(b"bad.txt") + len(b"bad.txt")
        data[start:start + 4] = b"\xff\xff\xff\xff"
        f.seek(0)
        f.write(data)
    return [("bad CRC", crc_path, "bad.txt", "bad CRC"),
            ("bad deflate data", deflate_path, "bad.txt", "invalid compressed data")]


class Errors(unittest.TestCase):
    def test_damaged_members_raise_bad_qel_file_with_the_librarys_message(self):
        with tempfile.TemporaryDirectory() as d:
            for what, path, member, message in damaged_archives(d):
                with self.subTest(what), qel.QelFile(path) as archive:
                    self.assertEqual(archive.read("fine.txt"), b"fine")
                    with self.assertRaises(qel.BadQelFile) as caught:
                        archive.read(member)
                    self.assertIsInstance(caught.exception, zipfile.BadZipFile)
                    self.assertIn(message, str(caught.exception))
                    self.assertEqual(caught.exception.status, 2)
                    with self.assertRaises(zipfile.BadZipFile), archive.open(member) as f:
                        f.read()
                    self.assertEqual(archive.testzip(), member)
                    # extractall writes the good members and then reports.
                    with self.assertRaises(qel.BadQelFile):
                        archive.extractall(os.path.join(d, what))
                    with open(os.path.join(d, what, "fine.txt"), "rb") as f:
                        self.assertEqual(f.read(), b"fine")

    def test_members_the_library_skips_are_errors_not_empty_reads(self):
        def patched(path, local_at, central_at, value):
            # A field of the one member's local and central header.
            with open(path, "r+b") as f:
                data = bytearray(f.read())
                central = data.index(b"PK\x01\x02")
                data[local_at:local_at + 2] = data[central + central_at:central + central_at + 2] = \
                    value.to_bytes(2, "little")
                f.seek(0)
                f.write(data)
            return path

        def plain(path):
            return zipfile_archive(path, [entry("x.txt", b"plain data", zipfile.ZIP_STORED)])
        with tempfile.TemporaryDirectory() as d:
            bzip2 = zipfile_archive(os.path.join(d, "bzip2.qel"), [
                entry("x.txt", b"bz" * 100, zipfile.ZIP_BZIP2)])
            cases = [("bzip2, version 4.6 needed", bzip2, "need PK compat. v4.6"),
                     ("encrypted", patched(plain(os.path.join(d, "e.qel")), 6, 8, 1), "encrypted"),
                     ("imploded", patched(plain(os.path.join(d, "i.qel")), 8, 10, 6), "unknown compression method"),
                     ("method 99", patched(plain(os.path.join(d, "m.qel")), 8, 10, 99), "compression method 99")]
            for what, path, message in cases:
                with self.subTest(what), qel.QelFile(path) as archive:
                    calls = [lambda: archive.read("x.txt"), lambda: archive.open("x.txt").read(),
                             lambda: archive.extract("x.txt", d), lambda: archive.extractall(d)]
                    for call in calls:
                        with self.assertRaises(qel.BadQelFile) as caught:
                            call()
                        self.assertIn(message, str(caught.exception))
                        self.assertEqual(caught.exception.status, 11)
                    self.assertEqual(archive.testzip(), "x.txt")
                    self.assertFalse(os.path.exists(os.path.join(d, "x.txt")))

    def test_what_is_not_an_archive(self):
        with tempfile.TemporaryDirectory() as d:
            text = os.path.join(d, "text.qel")
            with open(text, "wb") as f:
                f.write(b"no archive here\n" * 10)
            truncated = os.path.join(SOURCE, "fuzz", "seeds", "archive", "truncated.qel")
            cases = [(text, qel.BadQelFile, "end-of-central-directory signature not found"),
                     (truncated, qel.BadQelFile, "end-of-central-directory signature not found"),
                     (os.path.join(d, "absent.qel"), FileNotFoundError, ""),
                     (d, IsADirectoryError, "")]
            for path, kind, message in cases:
                with self.subTest(path), self.assertRaises(kind) as caught:
                    qel.QelFile(path)
                self.assertIn(message, str(caught.exception))
                if kind is qel.BadQelFile:
                    self.assertIn(path, str(caught.exception))
                    self.assertEqual(caught.exception.status, 9)
        with qel.QelFile(Fixtures.archives["stored"]) as archive:
            with self.assertRaises(KeyError):
                archive.getinfo("absent")
            with self.assertRaises(KeyError):
                archive.read("absent")
        with self.assertRaises(ValueError):
            archive.read("one.txt")


class Sources(unittest.TestCase):
    def test_paths_and_file_objects_read_alike(self):
        path = Fixtures.archives["bytes in front"]
        with open(path, "rb") as f:
            whole = f.read()
        with qel.QelFile(path) as archive:
            expected = [archive.read(n) for n in archive.namelist()]
        with open(path, "rb") as file:
            file.seek(5)
            # PathLike and bytes paths, the open file (its position stays
            # the caller's), a file object without a descriptor.
            for source in (__import__("pathlib").Path(path), os.fsencode(path), file, io.BytesIO(whole)):
                with self.subTest(type(source).__name__), qel.QelFile(source) as archive:
                    self.assertEqual([archive.read(n) for n in archive.namelist()], expected)
            self.assertEqual(file.tell(), 5)
        # A temporary file written and not yet flushed.
        with tempfile.TemporaryFile() as unnamed:
            unnamed.write(whole)
            with qel.QelFile(unnamed) as archive:
                self.assertEqual([archive.read(n) for n in archive.namelist()], expected)


    def test_objects_without_a_descriptor_are_read_through_their_own_reads(self):
        path = Fixtures.archives["deflated level 9, large"]
        with open(path, "rb") as f:
            whole = f.read()
        with zipfile.ZipFile(path) as model:
            expected = {n: model.read(n) for n in model.namelist()}

        class ReadOnly:
            """A file object of read(), seek() and tell() alone."""
            def __init__(self, data):
                self.data, self.at = data, 0

            def read(self, n=-1):
                end = len(self.data) if n < 0 else min(len(self.data), self.at + n)
                piece, self.at = self.data[self.at:end], end
                return piece

            def seek(self, offset, whence=0):
                self.at = [0, self.at, len(self.data)][whence] + offset
                return self.at

            def tell(self):
                return self.at
        saved = tempfile.tempdir
        # No temporary file is made: there is no directory to make one in.
        tempfile.tempdir = os.path.join(Fixtures.directory, "no such directory")
        try:
            for source in (io.BytesIO(whole), ReadOnly(whole)):
                with self.subTest(type(source).__name__):
                    source.seek(123)
                    with qel.QelFile(source) as archive:
                        self.assertEqual({n: archive.read(n) for n in archive.namelist()}, expected)
                        with archive.open("big.txt") as f:
                            self.assertEqual(f.read(), expected["big.txt"])
                    self.assertEqual(source.tell(), 123)
        finally:
            tempfile.tempdir = saved

    def test_a_file_not_open_for_reading_is_refused_as_zipfile_refuses_it(self):
        path = Fixtures.archives["stored"]
        with open(path, "rb") as f:
            whole = f.read()
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "w.qel")
            with open(target, "wb") as f:
                f.write(whole)
            opened = [lambda: open(target, "ab"), lambda: os.fdopen(os.open(target, os.O_WRONLY), "wb"),
                      lambda: io.BufferedWriter(io.BytesIO(whole))]
            for make in opened:
                for kind in (zipfile.ZipFile, qel.QelFile):
                    with make() as file, self.subTest(kind=kind.__name__, file=repr(file)):
                        with self.assertRaises(zipfile.BadZipFile) as raised:
                            kind(file)
                        if kind is qel.QelFile:
                            self.assertIn("not open for reading", str(raised.exception))
                            self.assertEqual(raised.exception.status, 9)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), whole)


class ErrorTexts(unittest.TestCase):
    def test_error_texts_name_only_what_the_caller_gave(self):
        """Every exception the module raises: its text names no descriptor,
        temporary file, /proc path or build path, only the caller's own."""
        with tempfile.TemporaryDirectory() as d:
            text = os.path.join(d, "text.qel")
            with open(text, "wb") as f:
                f.write(b"no archive here\n" * 10)
            with open(text, "rb") as f:
                text_bytes_ = f.read()
            damaged = {what: (p, member) for what, p, member, _ in damaged_archives(d)}
            gif = zipfile_archive(os.path.join(d, "gif.qel"), [entry("p.gif", b"no stored-GIF stream")])
            crc, bad = damaged["bad CRC"]
            cases = [
                ("missing", lambda: qel.QelFile(os.path.join(d, "absent.qel")), os.path.join(d, "absent.qel")),
                ("a directory", lambda: qel.QelFile(d), d),
                ("not an archive", lambda: qel.QelFile(text), text),
                ("not an archive, a file object", lambda: qel.QelFile(open(text, "rb")), text),
                ("not an archive, in memory", lambda: qel.QelFile(io.BytesIO(text_bytes_)), "(file object)"),
                ("a bad CRC", lambda: qel.QelFile(crc).read(bad), None),
                ("a bad CRC, a file object", lambda: qel.QelFile(open(crc, "rb")).read(bad), None),
                ("a bad CRC, streamed", lambda: qel.QelFile(open(crc, "rb")).open(bad).read(), None),
                ("bad deflate data", lambda: qel.QelFile(damaged["bad deflate data"][0]).read(bad), None),
                ("a damaged GIF", lambda: qel.QelFile(gif).read("p.gif"), None),
                ("a damaged GIF, in memory", lambda: qel.QelFile(io.BytesIO(open(gif, "rb").read())).read("p.gif"),
                 None),
                ("a damaged GIF, streamed", lambda: qel.QelFile(open(gif, "rb")).open("p.gif").read(), None),
                ("a damaged GIF, extracted", lambda: qel.QelFile(open(gif, "rb")).extract("p.gif", d), None),
                ("not open for reading", lambda: qel.QelFile(open(text, "ab")), None),
            ]
            closed_under = io.BytesIO(open(crc, "rb").read())
            reading_it = qel.QelFile(closed_under)
            closed_under.close()
            cases.append(("a file object closed under the archive", lambda: reading_it.read("fine.txt"), None))
            if os.geteuid() != 0:   # root reads any file
                unreadable = os.path.join(d, "unreadable.qel")
                shutil.copy(crc, unreadable)
                os.chmod(unreadable, 0)
                cases.append(("unreadable", lambda: qel.QelFile(unreadable), unreadable))
            internal = [SOURCE, os.path.dirname(UNQEL), "/proc/", "(descriptor)", "(reader)", "(memory)"]
            for what, call, named in cases:
                with self.subTest(what):
                    with self.assertRaises(Exception) as raised:
                        call()
                    message = str(raised.exception)
                    self.assertTrue(message)
                    if named is not None:
                        self.assertIn(named, message)
                        message = message.replace(named, "")
                    for word in internal + [tempfile.gettempdir() + "/", "/tmp/"]:
                        self.assertNotIn(word, message)


class Streams(unittest.TestCase):
    def test_streams_read_as_they_decode_and_stay_independent(self):
        path = Fixtures.archives["deflated level 9, large"]
        with zipfile.ZipFile(path) as expected:
            big = expected.read("big.txt")
        archive = qel.QelFile(path)
        first = archive.open("big.txt")
        self.assertEqual(first.read(10), big[:10])
        self.assertEqual(first.peek()[:5], big[10:15])
        line = first.readline()
        self.assertEqual(line, big[10:big.index(b"\n", 10) + 1])
        taken = 10 + len(line)
        # A second stream, and reads, while the first is open.
        with archive.open("big.txt") as second:
            self.assertEqual(second.read(100_000), big[:100_000])
            self.assertEqual(archive.read("after.txt"), b"after the big one\n")
        # Closed early: the next read of the archive does not wait for it.
        early = archive.open("big.txt")
        early.read(1)
        early.close()
        with self.assertRaises(ValueError):
            early.read(1)
        self.assertEqual(archive.read("after.txt"), b"after the big one\n")
        # The archive closed, the open stream goes on to the end.
        archive.close()
        self.assertEqual(first.read(), big[taken:])
        self.assertEqual(first.read(), b"")
        first.close()


    def test_small_members_opened_whole_read_as_zipfiles_streams_do(self):
        path = Fixtures.archives["deflated, levels 1 and 9"]
        with qel.QelFile(path) as archive, zipfile.ZipFile(path) as model:
            for name in ("text.txt", "noise.bin", "empty.txt"):
                with self.subTest(name):
                    with archive.open(name) as ours, model.open(name) as theirs:
                        steps = [lambda f: f.read(10), lambda f: f.readline(), lambda f: f.read1(100),
                                 lambda f: f.seek(5), lambda f: f.read(3), lambda f: f.tell(),
                                 lambda f: f.seek(-10, 2), lambda f: f.read(), lambda f: f.read(),
                                 lambda f: f.seek(0), lambda f: f.readlines()]
                        for step in steps:
                            self.assertEqual(step(ours), step(theirs))
                        self.assertTrue(ours.peek(1) == b"" and theirs.peek(1) == b"")
                    with archive.open(name) as ours, model.open(name) as theirs:
                        self.assertEqual(list(ours), list(theirs))
                        self.assertEqual(ours.tell(), archive.getinfo(name).file_size)


class Seeking(unittest.TestCase):
    def test_open_streams_seek_as_zipfiles_do(self):
        path = Fixtures.archives["deflated level 9, large"]
        gifs = Fixtures.archives["GIF members (qelpack)"]
        with zipfile.ZipFile(path) as expected:
            big = expected.read("big.txt")
        # (whence, offset, then read n): zipfile's stream and ours end in
        # the same place with the same bytes.
        moves = [(0, 1000, 10), (1, 50_000, 100), (1, -30_000, 7), (0, 0, 5), (2, -10, 100),
                 (2, 5, 1), (0, -5, 3), (0, len(big) + 100, 1), (1, -200_000, 64)]
        with qel.QelFile(path) as archive, zipfile.ZipFile(path) as model:
            with archive.open("big.txt") as ours, model.open("big.txt") as theirs:
                self.assertTrue(ours.seekable())
                for whence, offset, n in moves:
                    with self.subTest(whence=whence, offset=offset):
                        self.assertEqual(ours.seek(offset, whence), theirs.seek(offset, whence))
                        self.assertEqual(ours.read(n), theirs.read(n))
                        self.assertEqual(ours.tell(), theirs.tell())
        # A GIF member's GIF89a file, whose size is known only at its end.
        with qel.QelFile(gifs) as archive:
            name = next(n for n in archive.namelist() if n.endswith(".gif"))
            whole = archive.read(name)
            with archive.open(name) as f:
                self.assertEqual(f.seek(-20, 2), len(whole) - 20)
                self.assertEqual(f.read(), whole[-20:])
                f.seek(6)
                self.assertEqual(f.read(10), whole[6:16])

    def test_printdir_prints_what_zipfiles_prints(self):
        path = Fixtures.archives["deflated level 9, large"]
        ours, theirs = io.StringIO(), io.StringIO()
        with qel.QelFile(path) as archive, zipfile.ZipFile(path) as model:
            archive.printdir(file=ours)
            model.printdir(file=theirs)
        self.assertEqual(ours.getvalue(), theirs.getvalue())
        self.assertGreater(ours.getvalue().count("\n"), 1)


def bytes_read_so_far():
    """Bytes this process (all its threads) has read from files so far."""
    with open("/proc/self/io") as io_counts:
        for line in io_counts:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def with_recorded_size(data, size):
    """The archive bytes with every member's recorded uncompressed size set
    to `size`, in its local header and its central record."""
    patched = bytearray(data)
    for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        start = patched.find(signature)
        while start >= 0:
            patched[start + at:start + at + 4] = size.to_bytes(4, "little")
            start = patched.find(signature, start + 4)
    return bytes(patched)


class LibraryReads(unittest.TestCase):
    def test_closing_a_stream_early_stops_its_decoding(self):
        with tempfile.TemporaryDirectory() as d:
            path = zipfile_archive(os.path.join(d, "n.qel"), [entry("noise.bin", noise(12 << 20, 9))])
            archive = qel.QelFile(path)
            before = bytes_read_so_far()
            stream = archive.open("noise.bin")
            self.assertEqual(len(stream.read(10)), 10)
            stream.close()
            # The worker reads ahead a megabyte of output at most, then stops.
            self.assertLess(bytes_read_so_far() - before, 4 << 20)
            archive.close()

    def test_a_gif_is_read_through_memory_whatever_tmpdir(self):
        path = Fixtures.archives["GIF members (qelpack)"]
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([UNQEL, "-q", path, "-d", os.path.join(d, "out")], check=True)
            archive = qel.QelFile(path)
            names = [n for n in archive.namelist() if n.lower().endswith(".gif")]
            self.assertTrue(names)
            saved = os.environ.get("TMPDIR")
            plain = os.path.join(d, "plain")
            with open(plain, "w") as f:
                f.write("a file")
            try:
                for setting in (None, os.path.join(d, "missing"), plain):
                    if setting is None:
                        os.environ.pop("TMPDIR", None)
                    else:
                        os.environ["TMPDIR"] = setting
                    for name in names:
                        with open(os.path.join(d, "out", name), "rb") as f:
                            self.assertEqual(archive.read(name), f.read(), (setting, name))
            finally:
                if saved is None:
                    os.environ.pop("TMPDIR", None)
                else:
                    os.environ["TMPDIR"] = saved
            archive.close()

    def test_a_member_longer_than_its_recorded_size_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            made = zipfile_archive(os.path.join(d, "b.qel"), [entry("bomb.txt", bytes(8 << 20))])
            with open(made, "rb") as f:
                data = with_recorded_size(f.read(), 10)
            with open(made, "wb") as f:
                f.write(data)
            with qel.QelFile(made) as archive:
                with self.assertRaises(zipfile.BadZipFile) as raised:
                    archive.read("bomb.txt")
                self.assertIn("recorded size of 10 bytes", str(raised.exception))
                with self.assertRaises(zipfile.BadZipFile):
                    with archive.open("bomb.txt") as stream:
                        stream.read()

    def test_a_signal_stops_a_long_read(self):
        import signal
        size = 128 << 20
        with tempfile.TemporaryDirectory() as d:
            path = zipfile_archive(os.path.join(d, "s.qel"),
                                   [entry("noise.bin", noise(size, 4), zipfile.ZIP_STORED)])
            for what, read in (("read()", lambda archive: archive.read("noise.bin")),
                               ("open().read()", lambda archive: archive.open("noise.bin").read())):
                with self.subTest(what):
                    archive = qel.QelFile(path)
                    before = bytes_read_so_far()
                    done = threading.Event()

                    def interrupt():
                        # Ctrl-C once the read is under way (8 MiB of it read).
                        while not done.is_set():
                            if bytes_read_so_far() - before > 8 << 20:
                                os.kill(os.getpid(), signal.SIGINT)
                                return
                    sender = threading.Thread(target=interrupt)
                    sender.start()
                    interrupted = False
                    try:
                        read(archive)
                    except KeyboardInterrupt:
                        interrupted = True
                    finally:
                        done.set()
                        sender.join()
                    taken = bytes_read_so_far() - before
                    archive.close()
                    self.assertTrue(interrupted)
                    # The read stopped soon after the signal, far from the member's end.
                    self.assertLess(taken, size // 2)


class Extraction(unittest.TestCase):
    def test_extract_keeps_existing_files_unless_asked(self):
        path = Fixtures.archives["directories, hosts and attributes"]
        with tempfile.TemporaryDirectory() as d, qel.QelFile(path) as archive:
            target = os.path.join(d, "top", "run.sh")
            self.assertEqual(archive.extract("top/run.sh", d), target)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"#!/bin/sh\n")
            with open(target, "wb") as f:
                f.write(b"mine")
            archive.extract("top/run.sh", d)
            archive.extractall(d, members=["top/run.sh", archive.getinfo("dos.txt")])
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"mine")
            self.assertTrue(os.path.exists(os.path.join(d, "dos.txt")))
            self.assertFalse(os.path.exists(os.path.join(d, "top", "inner")))
            archive.extract("top/run.sh", d, overwrite=True)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"#!/bin/sh\n")
            # path=None: the current directory.
            here = os.getcwd()
            os.chdir(d)
            try:
                archive.extract("top/inner/file.txt")
            finally:
                os.chdir(here)
            self.assertTrue(os.path.exists(os.path.join(d, "top", "inner", "file.txt")))


    def test_extract_returns_the_path_written_as_zipfiles_does(self):
        # Every member of every fixture: zipfile's path where the name on
        # disk is the stored one, else the path unqel writes it to.
        for case, path in Fixtures.archives.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as d, \
                    qel.QelFile(path) as archive, zipfile.ZipFile(path) as model:
                ours, theirs = os.path.join(d, "qel"), os.path.join(d, "zipfile")
                for info in archive.infolist():
                    try:
                        written = archive.extract(info, ours)
                    except qel.BadQelFile:
                        continue
                    self.assertTrue(os.path.isdir(written) if info.is_dir() else os.path.isfile(written),
                                    (info.filename, written))
                    self.assertEqual(os.path.commonpath([ours, written]), ours)
                    if not info.filename.lower().endswith(".gif"):
                        if not info.is_dir():
                            with open(written, "rb") as f:
                                self.assertEqual(f.read(), model.read(info.filename))
                        expected = model.extract(info.filename, theirs)
                        if re.fullmatch(r"[A-Za-z0-9_/ -]*(\.[A-Za-z0-9]+)?/?", info.filename):
                            self.assertEqual(os.path.relpath(written, ours), os.path.relpath(expected, theirs))

    def test_extract_returns_unqels_name_for_names_it_maps(self):
        with tempfile.TemporaryDirectory() as d:
            path = zipfile_archive(os.path.join(d, "names.qel"), [
                entry("plain.txt", b"plain"),
                entry("sub/", method=zipfile.ZIP_STORED),
                entry("sub/deeper/file.txt", b"deep"),
                entry("notes.txt;2", b"a version suffix"),
                entry("a.b.c.txt", b"dots"),
                entry("../up.txt", b"up"),
            ])
            # (member, path below the root as written, as zipfile returns it)
            cases = [("plain.txt", "plain.txt"), ("sub/", "sub"), ("sub/deeper/file.txt", "sub/deeper/file.txt"),
                     ("notes.txt;2", "notes.txt"), ("a.b.c.txt", "a_b_c.txt"), ("../up.txt", "up.txt")]
            root = os.path.join(d, "out")
            with qel.QelFile(path) as archive:
                for member, below in cases:
                    with self.subTest(member):
                        written = archive.extract(member, root)
                        self.assertEqual(written, os.path.join(root, below))
                        self.assertTrue(os.path.exists(written))
                        # Kept (no overwrite): the same path, the file there.
                        self.assertEqual(archive.extract(member, root), written)
                # A bytes root gives a bytes path; no root, the current directory's.
                self.assertEqual(archive.extract("plain.txt", os.fsencode(root), overwrite=True),
                                 os.path.join(os.fsencode(root), b"plain.txt"))
                here = os.getcwd()
                os.chdir(root)
                try:
                    self.assertEqual(archive.extract("sub/deeper/file.txt", overwrite=True),
                                     os.path.join(root, "sub", "deeper", "file.txt"))
                finally:
                    os.chdir(here)
                self.assertIsNone(archive.extractall(os.path.join(d, "all")))


class Threads(unittest.TestCase):
    def test_two_archives_on_two_threads_read_what_each_reads_alone(self):
        paths = [Fixtures.archives["deflated level 9, large"], Fixtures.archives["deflated, levels 1 and 9"]]

        def read_all(path):
            with qel.QelFile(path) as archive:
                return {n: archive.read(n) for n in archive.namelist()}
        alone = [read_all(p) for p in paths]
        together = [None, None]

        def work(i):
            for _ in range(3):
                together[i] = read_all(paths[i])
        threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(together, alone)
        self.assertNotEqual(alone[0], alone[1])
        # One QelFile on two threads: each read takes an archive object of
        # its own.
        shared = qel.QelFile(paths[0])
        got = [None, None]

        def read_shared(i):
            got[i] = {n: shared.read(n) for n in reversed(shared.namelist())}
        threads = [threading.Thread(target=read_shared, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        shared.close()
        self.assertEqual(got, [alone[0], alone[0]])


    def test_one_qelfile_on_eight_threads_reads_what_zipfile_reads(self):
        # Threads reading the same members and different ones, whole and
        # streamed, over a path, a descriptor and a file object without one.
        with tempfile.TemporaryDirectory() as d:
            path = zipfile_archive(os.path.join(d, "many.qel"), [
                entry(f"m{i}.txt", text_bytes(random.Random(i).randint(0, 200_000), i),
                      zipfile.ZIP_STORED if i % 7 == 0 else zipfile.ZIP_DEFLATED) for i in range(60)])
            with zipfile.ZipFile(path) as model:
                expected = {n: model.read(n) for n in model.namelist()}
            names = sorted(expected)
            with open(path, "rb") as f:
                whole = f.read()
            for source in (path, open(path, "rb"), io.BytesIO(whole)):
                with self.subTest(type(source).__name__), qel.QelFile(source) as shared:
                    got = [None] * 8
                    failures = []

                    def work(t):
                        try:
                            # Even threads read every member, odd ones their own share.
                            mine = names if t % 2 == 0 else names[t::8]
                            seen = {}
                            for round_ in range(2):
                                for n in (mine if round_ == 0 else reversed(mine)):
                                    if (t + round_) % 3 == 0:
                                        with shared.open(n) as f:
                                            seen[n] = b"".join(iter(lambda: f.read(10_007), b""))
                                    else:
                                        seen[n] = shared.read(n)
                            got[t] = seen
                        except BaseException as failure:   # seen by the test below
                            failures.append(failure)
                    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    self.assertEqual(failures, [])
                    for t in range(8):
                        mine = names if t % 2 == 0 else names[t::8]
                        self.assertEqual(got[t], {n: expected[n] for n in mine})
                if not isinstance(source, str):
                    source.close()


class Readme(unittest.TestCase):
    def test_the_readmes_example_runs(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("\n## Reading archives from Python\n", 1)[1].split("\n## ", 1)[0]
        # The section's first indented block.
        lines = section.split("\n")
        start = next(i for i, line in enumerate(lines) if line.startswith("    "))
        block = []
        for line in lines[start:]:
            if line.strip() and not line.startswith("    "):
                break
            block.append(line[4:])
        example = "\n".join(block)
        done = subprocess.run([sys.executable, "-c", example], cwd=SOURCE, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("README.TXT", done.stdout)


if __name__ == "__main__":
    unittest.main()
