"""Reading QEL archives, with the interface of the standard zipfile module.

    import qel
    with qel.QelFile("sample.qel") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size)
        data = archive.read("notes/read.me")

The decoding is the unqel library's, with the interpreter lock released:
archives read on several threads decode on several cores. Where zipfile
has the same notion the names, fields and behaviour are zipfile's; the
differences:

- a member whose name unqel writes as *.gif or *.GIF (so "v.gif;1", written
  as "v.gif", too) holds a stored-GIF stream: read() and open() give the
  GIF89a file that unqel makes of it, reassembled in memory (no temporary
  file, whatever TMPDIR), read(name, raw=True) and open(name, raw=True) the
  stored bytes;
- read() and open() never give more than a member's recorded size: data
  that goes on beyond it raises BadQelFile; closing an open() stream early
  stops its decoding, and Ctrl-C (any signal whose handler raises) stops a
  long read() (of any member but a GIF, whose GIF89a file is made whole
  first) and a stream's read() within a megabyte or so of its data; a
  large deflated member is decoded on several cores, and open() of a
  member of at most 1 MiB decodes it whole at once;
- calls that decode less than 16 KiB keep the interpreter lock (handing it
  over costs more than they do); longer ones let it go, and one QelFile
  shared by threads gives each concurrent call an archive object of its
  own, over the same open file;
- extract() and extractall() write what unqel writes (its name mapping and
  safety rules, the stored dates and attributes); they never ask, and keep
  an existing file unless overwrite=True; extract() returns the path of
  the member's file (or directory) as zipfile's does, which is unqel's
  mapping of the stored name below `path`;
- errors are BadQelFile (a zipfile.BadZipFile) with the library's message
  and its status in `status`; encrypted members are not read;
- a file object given instead of a path keeps its position: a regular
  file's descriptor is duplicated and read by position, any other seekable
  file object (io.BytesIO and the like) is read through its seek() and
  readinto(), its position put back after each read; one not open for
  reading is a BadQelFile, as zipfile's BadZipFile.
"""

import fcntl
import io
import os
import stat
import threading

from . import _qel
from ._qel import BadQelFile

__all__ = ["BadQelFile", "QelFile", "QelInfo", "QelExtFile", "ZIP_STORED", "ZIP_DEFLATED"]
__version__ = _qel.version()

ZIP_STORED = 0
ZIP_DEFLATED = 8

# Bit 11 of the flags: the name and comment are UTF-8.
_UTF8_NAMES = 0x800


class QelInfo:
    """One member as the central directory stores it, with the standard zipfile module's
    fields."""

    __slots__ = (
        "orig_filename", "filename", "date_time", "compress_type", "comment", "extra",
        "create_system", "create_version", "extract_version", "reserved", "flag_bits",
        "volume", "internal_attr", "external_attr", "header_offset", "CRC",
        "compress_size", "file_size", "_index", "_is_gif",
    )

    def is_dir(self):
        """True for a directory entry (its name ends in '/')."""
        return self.filename.endswith("/")

    def __repr__(self):
        kind = "dir" if self.is_dir() else "file"
        return (f"<QelInfo filename={self.filename!r} {kind} compress_type={self.compress_type}"
                f" file_size={self.file_size} compress_size={self.compress_size}>")


def _decoded_name(raw, flags, encoding):
    # zipfile's reading: UTF-8 when the flag says so, else the given
    # encoding or the DOS code page 437. Bytes that are not of the encoding
    # are kept as surrogates rather than refusing the whole archive.
    if flags & _UTF8_NAMES:
        return raw.decode("utf-8", "surrogateescape")
    return raw.decode(encoding or "cp437", "surrogateescape")


def _info_of_entry(index, entry, bytes_in_front, encoding):
    (name, extra, comment, made_by, host, needed, needed_host, flags, method, dos_time,
     dos_date, crc, compressed, size, disk, internal, external, offset, is_gif) = entry
    info = QelInfo()
    info.orig_filename = _decoded_name(name, flags, encoding)
    # Like zipfile, the name ends at a NUL byte.
    info.filename = info.orig_filename.split("\0", 1)[0]
    info.date_time = ((dos_date >> 9) + 1980, (dos_date >> 5) & 0xF, dos_date & 0x1F,
                      dos_time >> 11, (dos_time >> 5) & 0x3F, (dos_time & 0x1F) * 2)
    info.compress_type = method
    info.comment = comment
    info.extra = extra
    info.create_version = made_by
    info.create_system = host
    info.extract_version = needed
    info.reserved = needed_host
    info.flag_bits = flags
    info.volume = disk
    info.internal_attr = internal
    info.external_attr = external
    info.header_offset = offset + bytes_in_front
    info.CRC = crc
    info.compress_size = compressed
    info.file_size = size
    info._index = index
    info._is_gif = is_gif
    return info


def _bad_file(text, status=9):
    error = BadQelFile(text)
    error.status = status
    return error


def _named_in_messages(file, error):
    """`error` of an archive opened from the file object, its texts naming
    the file as the caller knows it (its name, when it has a path for one)
    rather than the library's stand-in for a descriptor or a reader."""
    name = getattr(file, "name", None)
    label = os.fsdecode(name) if isinstance(name, (str, bytes)) else "(file object)"
    text = str(error)
    if "(descriptor)" in text:
        text = text.replace("(descriptor)", label)
    else:
        text = f"{label}: {text}"
    return _bad_file(text, getattr(error, "status", 9))


def _archive_of_file(file):
    """An archive object over an open binary file, which keeps the caller's
    position: a regular file's descriptor is duplicated and read by
    position; any other seekable file object is read through its seek()
    and readinto() (or read()), its position put back after each read."""
    try:
        fd = file.fileno()
    except (AttributeError, OSError, ValueError):
        fd = None
    flush = getattr(file, "flush", None)
    if flush is not None and getattr(file, "writable", lambda: False)():
        try:
            flush()
        except (OSError, ValueError):
            pass
    if fd is not None:
        try:
            access = fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_ACCMODE
            regular = stat.S_ISREG(os.fstat(fd).st_mode)
        except OSError:
            access, regular = None, False
        if access == os.O_WRONLY:
            raise _bad_file("File is not open for reading")
        if regular:
            try:
                return _qel.Archive(fd)
            except BadQelFile as error:
                raise _named_in_messages(file, error) from None
    try:
        readable = file.readable()
    except (AttributeError, OSError, ValueError):
        readable = hasattr(file, "read")
    if not readable or not hasattr(file, "read"):
        raise _bad_file("File is not open for reading")
    try:
        where = file.tell()
        size = file.seek(0, io.SEEK_END)
        file.seek(where)
    except (AttributeError, OSError, ValueError):
        raise _bad_file("File is not seekable: an archive is read by position") from None
    try:
        return _qel.Archive(file, size)
    except BadQelFile as error:
        raise _named_in_messages(file, error) from None


class QelFile:
    """A QEL archive opened for reading: QelFile(path_or_file).

    `path_or_file` is a path (str, bytes or os.PathLike) or a binary file
    object. Use it as a context manager, or call close()."""

    def __init__(self, file, mode="r", *, metadata_encoding=None):
        if mode != "r":
            raise ValueError("QelFile reads archives only: mode must be 'r'")
        if isinstance(file, os.PathLike):
            file = os.fspath(file)
        if isinstance(file, (str, bytes)):
            self.filename = file
            archive = _qel.Archive(os.fsencode(file))
        else:
            self.filename = getattr(file, "name", None)
            archive = _archive_of_file(file)
        self.mode = "r"
        self.comment = archive.comment()
        front = archive.bytes_in_front()
        self.filelist = [_info_of_entry(i, e, front, metadata_encoding)
                         for i, e in enumerate(archive.entries())]
        self.NameToInfo = {}
        for info in self.filelist:
            self.NameToInfo[info.filename] = info
        # The archive objects not in use. A call takes one (opening the file
        # once more when all are in use: by a stream still open, or by
        # another thread) and gives it back; the first stays the model for
        # reopening.
        self._lock = threading.Lock()
        self._model = archive
        self._idle = [archive]
        self._closed = False

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else "mode='r'"
        return f"<qel.QelFile filename={self.filename!r} {state}>"

    def close(self):
        """Closes the archive. Streams from open() still open go on reading;
        their archive objects close with them."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            idle, self._idle = self._idle, []
            self._model = None
        for archive in idle:
            archive.close()

    def _take(self):
        with self._lock:
            if self._closed:
                raise ValueError("Attempt to use QEL archive that was already closed")
            if self._idle:
                return self._idle.pop()
            model = self._model
        return model.reopen()

    def _give_back(self, archive):
        with self._lock:
            if not self._closed:
                self._idle.append(archive)
                return
        archive.close()

    def _call(self, method, *args):
        archive = self._take()
        try:
            return getattr(archive, method)(*args)
        finally:
            self._give_back(archive)

    # A member of at most this size (when known before its end) is decoded
    # whole when open() opens it, and its reads are served from memory.
    _SMALL_MEMBER = 1 << 20

    def namelist(self):
        return [info.filename for info in self.filelist]

    def infolist(self):
        return list(self.filelist)

    def getinfo(self, name):
        info = self.NameToInfo.get(name)
        if info is None:
            raise KeyError(f"There is no item named {name!r} in the archive")
        return info

    def _member(self, member):
        if isinstance(member, QelInfo):
            if member._index < len(self.filelist) and self.filelist[member._index] is member:
                return member
            member = member.filename
        elif not isinstance(member, str) and hasattr(member, "filename"):
            member = member.filename
        return self.getinfo(member)

    @staticmethod
    def _refuse_password(pwd):
        if pwd is not None:
            raise NotImplementedError("qel reads no encrypted members")

    def read(self, name, pwd=None, *, raw=False):
        """The member's bytes (a .gif member's GIF89a file, or with raw=True
        its stored bytes), checked against its CRC."""
        if pwd is not None:
            self._refuse_password(pwd)
        info = self._member(name)
        archive = self._take()
        try:
            return archive.read(info._index, bool(raw))
        finally:
            self._give_back(archive)

    def open(self, name, mode="r", pwd=None, *, raw=False):
        """The member as a binary file object that decodes it as it is read,
        on the reading thread; seekable as zipfile's are (a seek back starts
        the decoding again and reads up to the place). A small member is
        decoded whole at once; a fault in its data is raised by the read
        that reaches it, as with a larger one."""
        if mode != "r":
            raise ValueError("QelFile reads archives only: open() requires mode 'r'")
        if pwd is not None:
            self._refuse_password(pwd)
        info = self._member(name)
        size = info.file_size if raw or not info._is_gif else None
        archive = self._take()
        if size is not None and size <= self._SMALL_MEMBER:
            try:
                data, error = archive.read(info._index, bool(raw)), None
            except BadQelFile as failure:
                data, error = b"", failure
            finally:
                self._give_back(archive)
            return QelExtFile(None, info, None, None, size, data, error)
        try:
            stream = archive.stream(info._index, bool(raw))
        except BaseException:
            self._give_back(archive)
            raise
        return QelExtFile(stream, info, lambda: self._give_back(archive),
                          lambda: archive.stream(info._index, bool(raw)), size)

    def printdir(self, file=None):
        """Prints a table of the members to sys.stdout (or `file`), as
        zipfile's printdir() does."""
        print("%-46s %19s %12s" % ("File Name", "Modified    ", "Size"), file=file)
        for info in self.filelist:
            date = "%d-%02d-%02d %02d:%02d:%02d" % info.date_time[:6]
            print("%-46s %s %12d" % (info.filename, date, info.file_size), file=file)

    def testzip(self):
        """The name of the first member that fails its test (bad data, bad
        CRC, or a member the library cannot decode), or None."""
        for info in self.filelist:
            try:
                self._call("test", info._index)
            except BadQelFile:
                return info.filename
        return None

    def extract(self, member, path=None, pwd=None, *, overwrite=False):
        """Writes the member below `path` (the current directory by default)
        as unqel writes it; an existing file stays unless overwrite=True.
        Returns the normalized path of the member's file or directory (of
        the kept file, when one stayed), as zipfile's extract() does."""
        self._refuse_password(pwd)
        info = self._member(member)
        root = os.getcwd() if path is None else os.fspath(path)
        archive = self._take()
        try:
            archive.extract(info._index, os.fsencode(root), bool(overwrite))
            written = archive.output_name(info._index)
        finally:
            self._give_back(archive)
        if not isinstance(root, bytes):
            written = os.fsdecode(written)
        return os.path.normpath(os.path.join(root, written))

    def extractall(self, path=None, members=None, pwd=None, *, overwrite=False):
        """Writes every member (or those named in `members`) below `path` as
        unqel writes them. BadQelFile at the end when a member failed; the
        others are written all the same."""
        self._refuse_password(pwd)
        directory = os.fsencode(os.getcwd() if path is None else path)
        if members is None:
            if self.filelist and self._call("extract", None, directory, bool(overwrite)) != 0:
                # Warnings, or nothing written: a member skipped is one not
                # written, an error here.
                for info in self.filelist:
                    self._call("supported", info._index)
            return
        for member in members:
            self._call("extract", self._member(member)._index, directory, bool(overwrite))


class QelExtFile(io.BufferedIOBase):
    """A member being read: decoded on the reading thread as much as each
    read asks, or, for a small member, decoded whole when opened and served
    from memory. Seekable: a seek forward reads up to the place, a seek back
    starts the member's decoding again."""

    # A seek forward reads and drops this much at a time.
    _SEEK_PIECE = 1 << 20
    # What peek() shows of a member held whole, at least.
    _PEEK_WINDOW = 8192

    def __init__(self, stream, info, give_back, restart, size, data=None, error=None):
        super().__init__()
        self._stream = stream      # the library's stream, or None for a member held whole
        self._give_back = give_back
        self._restart = restart
        self._size = size          # the decoded size, when known before the end
        self._position = 0         # bytes handed to the caller
        self._peeked = b""
        # A member held whole: its bytes (from _position on still to read)
        # and the fault its decoding met, raised when the reads reach it.
        self._data = data
        self._error = error
        self.name = info.filename
        self.mode = "r"

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    def readable(self):
        self._check_open()
        return True

    def seekable(self):
        self._check_open()
        return True

    def tell(self):
        self._check_open()
        return self._position

    def _taken(self, data):
        self._position += len(data)
        if not data and self._size is None:
            self._size = self._position
        return data

    def _held(self, n):
        # n bytes (all, when negative) of a member held whole.
        if self._error is not None:
            raise self._error
        start = self._position
        end = len(self._data) if n < 0 else min(len(self._data), start + n)
        self._position = end
        if start == 0 and end == len(self._data):
            return self._data
        return self._data[start:end]

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_open()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            if self._size is None:
                while self.read(self._SEEK_PIECE):
                    pass
            target = self._size + offset
        else:
            raise ValueError("whence must be os.SEEK_SET (0), os.SEEK_CUR (1) or os.SEEK_END (2)")
        # As zipfile's: a place before the start is the start, one past the
        # end the end.
        target = max(0, target)
        if self._size is not None:
            target = min(target, self._size)
        if self._stream is None:
            if self._error is not None:
                raise self._error
            self._position = min(target, len(self._data))
            return self._position
        if target < self._position:
            stream = self._restart()
            self._stream.close()
            self._stream = stream
            self._peeked = b""
            self._position = 0
        while self._position < target:
            if not self.read(min(self._SEEK_PIECE, target - self._position)):
                break
        return self._position

    def read(self, n=-1):
        if self._stream is None:
            self._check_open()
            return self._held(-1 if n is None else n)
        self._check_open()
        if n is None or n < 0:
            head, self._peeked = self._peeked, b""
            return self._taken(head + self._stream.read(-1))
        if self._peeked:
            head, self._peeked = self._peeked[:n], self._peeked[n:]
            return self._taken(head + (self._stream.read(n - len(head)) if len(head) < n else b""))
        return self._taken(self._stream.read(n))

    def read1(self, n=-1):
        self._check_open()
        if self._stream is None:
            return self._held(-1 if n is None else n)
        if self._peeked:
            if n is None or n < 0:
                n = len(self._peeked)
            head, self._peeked = self._peeked[:n], self._peeked[n:]
            return self._taken(head)
        return self._taken(self._stream.read1(-1 if n is None else n))

    def peek(self, n=1):
        """The bytes ready to read (at least one unless at the end), without
        consuming them."""
        self._check_open()
        if self._stream is None:
            if self._error is not None:
                raise self._error
            # A window of what is held, not all of it: readline() peeks
            # once a line.
            return self._data[self._position:self._position + max(n, self._PEEK_WINDOW)]
        if not self._peeked:
            self._peeked = self._stream.read1(-1)
        return self._peeked

    def close(self):
        if self.closed:
            return
        if self._stream is None:
            self._data = None
            super().close()
            return
        try:
            self._stream.close()
        finally:
            self._give_back()
            super().close()
