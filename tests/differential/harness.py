"""The differential tester's machinery: a case, one run of it, the result
(status, both streams, the tree left behind) and the comparison of two
results.

A case is what a user does: the program (unqel, or qelpack, or another
program such as /bin/sh that starts them), its argv (argv[0] chooses unqel's
mode: `vistrel` or `ii` give Vistrel mode), the environment exactly as
given, the bytes on standard input and the files in the working directory
before the run. Each run gets a fresh directory, the case's root, under a
timeout.

Placeholders in argv, the environment and standard input are replaced per
run: @ROOT@ by the run's root directory, @UNQEL@ and @QELPACK@ by the side's
binaries. Every root has the same length (mkdtemp under one base), and
outputs are compared with the root's path put back to @ROOT@, so two runs of
one case compare byte for byte.

What is compared, for each path below the root (the root included): its
type; the bytes of a file (its SHA-256, with the first bytes kept for the
report); a link's target; the mode bits; and the modification time. A time
that falls within the run (one second of slack each way) is recorded as
"during the run": the programs stamp what they create at the current time
(unqel's directories, qelpack's archive), and those times differ between any
two runs. Every other time is compared exactly: the trees are laid out with
fixed times, and unqel stamps extracted files with the member's date.
A file that is a copy of the side's own unqel or qelpack (an installation)
compares as such, not by its bytes, and the binaries' paths are put back to
@UNQEL@ and @QELPACK@ in the streams. Names matching the temporary GIF
template (`G` and six letters or digits) may differ between the two runs
without counting as a difference when everything else about those entries
agrees; such pairs are reported as a note. Nothing else is ignored.
"""

import errno
import hashlib
import os
import re
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

# A fixed past time for every entry a case lays out (2001-02-03 04:05:06 UTC).
FIXED_TIME = 981173106
# A later one, for existing files that are newer than any member.
NEWER_TIME = 1893456000  # 2030-01-01

TEMP_GIF_NAME = re.compile(rb"^G[A-Za-z0-9]{6}$")
EXCERPT = 48


@dataclass
class Side:
    """One of the two ways a case is run: the binaries and extra environment."""
    label: str
    unqel: str
    qelpack: str
    env: list = field(default_factory=list)  # b"NAME=value" entries, in place of the case's of that name


@dataclass
class Case:
    name: str
    argv: list                      # bytes; argv[0] is the name the program sees
    program: str = "unqel"          # "unqel", "qelpack", or a path
    env: list = field(default_factory=list)   # b"NAME=value" entries, in order
    stdin: bytes = b""
    tree: list = field(default_factory=list)  # entries, see lay_out
    cwd: str = "."                  # relative to the root
    timeout: float = 30.0
    keep_stdin_open: bool = False
    signal: tuple = None            # (number, delay in ms, text awaited on stderr)


@dataclass
class Result:
    status: object                  # an int, or "timeout"
    out: bytes
    err: bytes
    tree: dict                      # path (bytes, relative) -> entry facts (a tuple)


# ---------------------------------------------------------------- the tree

def lay_out(root, entries):
    """Creates the entries below `root`. Each is a tuple:
    ("d", path, mode, mtime_ns), ("f", path, data, mode, mtime_ns) where data
    is bytes or ("copy", source path), ("l", path, target, mtime_ns or None),
    ("p", path, mode, mtime_ns) a fifo, ("s", path, mode, mtime_ns) a socket.
    The path "." is the root itself. Parents come before their children;
    times and modes of directories are set last, deepest first, so that
    filling them does not move their times."""
    root = os.fsencode(root)
    directories = []
    for entry in entries:
        kind, path = entry[0], os.fsencode(entry[1])
        full = root if path == b"." else os.path.join(root, path)
        if kind == "d":
            if path != b".":
                os.makedirs(full, exist_ok=True)
            directories.append((full, entry[2], entry[3]))
        elif kind == "f":
            data = entry[2]
            if isinstance(data, tuple):
                copy_sparse(data[1], full)
            else:
                with open(full, "wb") as out:
                    out.write(data)
            os.chmod(full, entry[3])
            os.utime(full, ns=(entry[4], entry[4]))
        elif kind == "l":
            os.symlink(os.fsencode(entry[2]), full)
            if entry[3] is not None:
                os.utime(full, ns=(entry[3], entry[3]), follow_symlinks=False)
        elif kind == "p":
            os.mkfifo(full, entry[2])
            os.utime(full, ns=(entry[3], entry[3]))
        elif kind == "s":
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.bind(full)
            except OSError:
                pass  # a path too long for a socket: left out
            finally:
                sock.close()
            if os.path.lexists(full):
                os.chmod(full, entry[2])
                os.utime(full, ns=(entry[3], entry[3]))
        else:
            raise ValueError("unknown tree entry %r" % (entry,))
    for full, mode, mtime in sorted(directories, key=lambda d: -d[0].count(b"/")):
        os.chmod(full, mode)
        os.utime(full, ns=(mtime, mtime))


def copy_sparse(source, target):
    """Copies a file's data; its holes stay holes (the large-archive cases
    hold sparse files of gigabytes)."""
    if os.stat(source).st_size == 0:
        os.close(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
        return
    with open(source, "rb") as src, open(target, "wb") as out:
        size = os.fstat(src.fileno()).st_size
        out.truncate(size)
        for start, end in _data_extents(src.fileno(), size):
            src.seek(start)
            out.seek(start)
            while start < end:
                chunk = src.read(min(1 << 20, end - start))
                if not chunk:
                    break
                out.write(chunk)
                start += len(chunk)


def _data_extents(fd, size):
    """The (start, end) ranges of a file that may hold data."""
    extents, at = [], 0
    while at < size:
        try:
            start = os.lseek(fd, at, os.SEEK_DATA)
        except OSError as error:
            if error.errno == errno.ENXIO:
                break
            return [(0, size)]
        end = os.lseek(fd, start, os.SEEK_HOLE)
        extents.append((start, end))
        at = end
    return extents


# Files up to this size are read whole: their first bytes are kept for the
# report and the root's path in them is put back to @ROOT@. Larger ones are
# hashed by their nonzero blocks, so that a sparse file costs its data only.
WHOLE_FILE_LIMIT = 64 << 20
BLOCK = 1 << 16
# The bytes kept of each file for showing where two differ.
KEPT_BYTES = 1 << 20
ZERO_BLOCK = bytes(BLOCK)
EMPTY_DIGEST = hashlib.sha256(b"").hexdigest()


def _large_file_digest(fd, size):
    """SHA-256 of the offsets and bytes of every nonzero 64 KiB block: the
    same for the same bytes however the file is laid out on disk."""
    digest = hashlib.sha256(b"%d\n" % size)
    for start, end in _data_extents(fd, size):
        at = start - start % BLOCK
        while at < end:
            block = os.pread(fd, BLOCK, at)
            if not block:
                break
            if block != ZERO_BLOCK[:len(block)]:
                digest.update(b"%d:" % at)
                digest.update(block)
            at += len(block)
    return digest.hexdigest()


# A file system stamps with a clock that may lag the one read before the run
# by a tick (a few milliseconds): that much before the start still counts as
# during the run. No more: what a case lays out before the run carries its
# own times, which may be only a moment older than the run when the case is
# replayed right after it was dumped.
CLOCK_LAG_NS = 50_000_000


def _time_class(mtime_ns, started, ended):
    if started - CLOCK_LAG_NS <= mtime_ns <= ended + 1e9:
        return "during the run"
    return mtime_ns


def snapshot(root, started_ns=0, ended_ns=-1, root_text=None, known=None):
    """Every path below `root` (not following links) with its facts:
    (type, mode, time, size, sha256, first MiB, link target). File bytes
    and link targets are taken with `root_text` replaced by @ROOT@; a file
    whose digest is a key of `known` (a copy of the side's binaries, as an
    installation makes) gets that key's value in place of its digest."""
    known = known or {}
    root = os.fsencode(root)
    found = {}

    def visit(full, relative):
        info = os.lstat(full)
        mode = stat.S_IMODE(info.st_mode)
        when = _time_class(info.st_mtime_ns, started_ns, ended_ns)
        if stat.S_ISDIR(info.st_mode):
            found[relative] = ("dir", mode, when, None, None, None, None)
            try:
                names = sorted(os.listdir(full))
            except OSError as error:
                found[relative] = ("dir", mode, when, None, "unreadable: %s" % error.strerror, None, None)
                return
            for name in names:
                visit(os.path.join(full, name), name if relative == b"." else relative + b"/" + name)
        elif stat.S_ISLNK(info.st_mode):
            target = os.readlink(full)
            if root_text:
                target = target.replace(root_text, b"@ROOT@")
            found[relative] = ("link", mode, when, None, None, None, target)
        elif stat.S_ISREG(info.st_mode) and info.st_size == 0:
            found[relative] = ("file", mode, when, 0, EMPTY_DIGEST, b"", None)
        elif stat.S_ISREG(info.st_mode):
            try:
                with open(full, "rb") as source:
                    if info.st_size > WHOLE_FILE_LIMIT:
                        found[relative] = ("file", mode, when, info.st_size,
                                           _large_file_digest(source.fileno(), info.st_size), None, None)
                        return
                    data = source.read()
            except OSError as error:
                found[relative] = ("file", mode, when, info.st_size, "unreadable: %s" % error.strerror, None, None)
                return
            if root_text:
                # The root's path, also as stored in an archive (without its first '/').
                data = data.replace(root_text, b"@ROOT@").replace(root_text[1:], b"@ROOT@"[1:])
            digest = hashlib.sha256(data).hexdigest()
            if digest in known:
                found[relative] = ("file", mode, when, None, known[digest], None, None)
                return
            found[relative] = ("file", mode, when, len(data), digest, data[:KEPT_BYTES], None)
        else:
            kind = "fifo" if stat.S_ISFIFO(info.st_mode) else "socket" if stat.S_ISSOCK(info.st_mode) else "other"
            found[relative] = (kind, mode, when, None, None, None, None)

    visit(root, b".")
    return found


def remove_tree(path):
    def allow(function, failed, _info):
        try:
            os.chmod(os.path.dirname(failed), 0o700)
            if not os.path.islink(failed):
                os.chmod(failed, 0o700)
            function(failed)
        except OSError:
            pass
    # Read-only directories left by a run must not stop the clean-up.
    for directory, names, _files in os.walk(path):
        for name in names:
            full = os.path.join(directory, name)
            if not os.path.islink(full):
                try:
                    os.chmod(full, 0o700)
                except OSError:
                    pass
    shutil.rmtree(path, onerror=allow)


# ---------------------------------------------------------------- running

def _substitute(value, root, side):
    return (value.replace(b"@ROOT@", root).replace(b"@UNQEL@", os.fsencode(side.unqel))
            .replace(b"@QELPACK@", os.fsencode(side.qelpack)))


def with_side_env(env, extra):
    """The case's environment with the side's entries: one of a name the
    case has takes that entry's place, the others come at the end."""
    env = list(env)
    for entry in extra:
        name = entry.partition(b"=")[0] + b"="
        places = [i for i, e in enumerate(env) if e.startswith(name)]
        if places:
            env[places[0]] = entry
            env = [e for i, e in enumerate(env) if i not in places[1:]]
        else:
            env.append(entry)
    return env


def _placeholders(stream, root, side):
    """The stream with the root's and the binaries' paths put back."""
    return (stream.replace(root, b"@ROOT@").replace(os.fsencode(side.unqel), b"@UNQEL@")
            .replace(os.fsencode(side.qelpack), b"@QELPACK@"))


_DIGESTS = {}


def _binary_digests(side):
    """Digest of each of the side's binaries -> its placeholder: the two
    sides' binaries differ by construction, their copies are not a finding."""
    key = (side.unqel, side.qelpack)
    if key not in _DIGESTS:
        found = {}
        for path, name in ((side.qelpack, "@QELPACK@"), (side.unqel, "@UNQEL@")):
            try:
                with open(path, "rb") as binary:
                    found[hashlib.sha256(binary.read()).hexdigest()] = "a copy of " + name
            except OSError:
                pass
        _DIGESTS[key] = found
    return _DIGESTS[key]


def _needs_raw_exec(env):
    """True when the environment cannot travel as a mapping: an entry without
    '=' (or with an empty name), or one name twice (order then matters)."""
    names = set()
    for entry in env:
        name, equals, _ = entry.partition(b"=")
        if not equals or not name or name in names:
            return True
        names.add(name)
    return False


# A tiny launcher for the rare environments above: it calls execve itself
# with the entries exactly as given.
_RAW_EXEC = r"""
import ctypes, os, sys
words = [bytes.fromhex(w) for w in sys.argv[1:]]
count = int(words[0])
program, argv, env = words[1], words[2:2 + count], words[2 + count:]
def array(items):
    a = (ctypes.c_char_p * (len(items) + 1))(*items)
    a[len(items)] = None
    return a
libc = ctypes.CDLL(None, use_errno=True)
libc.execve(program, array(argv), array(env))
os._exit(127)
"""


def run(case, side, base):
    """Runs `case` once for `side` in a fresh root below `base`; returns the
    Result and removes the root."""
    root_text = os.fsencode(tempfile.mkdtemp(prefix="r", dir=base))
    try:
        # A tree may hold copies of the binaries (an installation): each side gets its own.
        binaries = {b"@UNQEL@": side.unqel, b"@QELPACK@": side.qelpack}
        tree = [e[:2] + (("copy", binaries[e[2][1]]),) + e[3:]
                if e[0] == "f" and isinstance(e[2], tuple) and e[2][1] in binaries else e for e in case.tree]
        if not any(entry[0] == "d" and entry[1] in (".", b".") for entry in tree):
            tree = [("d", ".", 0o755, FIXED_TIME * 10**9)] + list(tree)
        lay_out(root_text, tree)
        program = {"unqel": side.unqel, "qelpack": side.qelpack}.get(case.program, case.program)
        program = _substitute(os.fsencode(program), root_text, side)
        argv = [_substitute(word, root_text, side) for word in case.argv]
        env = with_side_env([_substitute(entry, root_text, side) for entry in case.env], side.env)
        stdin = _substitute(case.stdin, root_text, side)
        cwd = root_text if case.cwd == "." else os.path.join(root_text, os.fsencode(case.cwd))
        started = time.time_ns()
        status, out, err = _spawn(program, argv, env, stdin, cwd, case)
        ended = time.time_ns()
        tree = snapshot(root_text, started, ended, root_text, _binary_digests(side))
        return Result(status, _placeholders(out, root_text, side), _placeholders(err, root_text, side), tree)
    finally:
        remove_tree(root_text)


def _spawn(program, argv, env, stdin, cwd, case):
    if _needs_raw_exec(env):
        words = [b"%d" % len(argv), program] + argv + env
        command = [sys.executable, "-c", _RAW_EXEC] + [w.hex() for w in words]
        executable, environment = sys.executable, {}
    else:
        command, executable = argv, program
        environment = dict(entry.split(b"=", 1) for entry in env)
    try:
        process = subprocess.Popen(command, executable=executable, env=environment, cwd=cwd,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
    except OSError as error:
        return "cannot start: %s" % error.strerror, b"", b""
    out, err = bytearray(), bytearray()
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ, out)
    selector.register(process.stderr, selectors.EVENT_READ, err)
    pending = memoryview(stdin)
    if pending:
        os.set_blocking(process.stdin.fileno(), False)
        selector.register(process.stdin, selectors.EVENT_WRITE, None)
    elif not case.keep_stdin_open:
        process.stdin.close()
    launched = time.monotonic()
    deadline = launched + case.timeout
    signalled = case.signal is None or not case.signal[0]
    timed_out = False
    outputs_open = 2
    while outputs_open:
        if not signalled:
            number, delay_ms, awaited = case.signal
            if (time.monotonic() - launched) * 1000 >= delay_ms and awaited in err:
                os.kill(process.pid, number)
                signalled = True
        now = time.monotonic()
        if now > deadline:
            os.killpg(process.pid, signal.SIGKILL)
            timed_out = True
            break
        for key, _ in selector.select(timeout=min(0.5 if signalled else 0.01, deadline - now)):
            if key.fileobj is process.stdin:
                try:
                    written = os.write(process.stdin.fileno(), pending[:65536])
                    pending = pending[written:]
                except BlockingIOError:
                    continue
                except OSError as error:
                    if error.errno != errno.EPIPE:
                        raise
                    pending = pending[:0]
                if not pending:
                    selector.unregister(process.stdin)
                    if not case.keep_stdin_open:
                        process.stdin.close()
                continue
            chunk = os.read(key.fileobj.fileno(), 65536)
            if chunk:
                key.data.extend(chunk)
            else:
                selector.unregister(key.fileobj)
                key.fileobj.close()
                outputs_open -= 1
    for stream in (process.stdin, process.stdout, process.stderr):
        try:
            stream.close()
        except OSError:
            pass
    selector.close()
    status = process.wait()
    if timed_out:
        return "timeout", bytes(out), bytes(err)
    return (128 - status if status < 0 else status), bytes(out), bytes(err)


# ---------------------------------------------------------------- comparing

def _excerpt(data, at):
    start = max(0, at - EXCERPT // 2)
    piece = data[start:start + EXCERPT]
    return "%s%r%s" % ("..." if start else "", piece, "..." if start + EXCERPT < len(data) else "")


def first_difference(a, b):
    """Offset of the first byte where a and b differ (or the shorter length)."""
    limit = min(len(a), len(b))
    low = 0
    # Compare in chunks, then bytewise within the first differing chunk.
    step = 4096
    while low < limit and a[low:low + step] == b[low:low + step]:
        low += step
    low = min(low, limit)
    for i in range(low, min(limit, low + step)):
        if a[i] != b[i]:
            return i
    return limit


def describe_bytes(what, a, b, labels=("a", "b")):
    at = first_difference(a, b)
    return ("%s differs at byte %d (%s: %d bytes, %s: %d bytes)\n      %s: %s\n      %s: %s"
            % (what, at, labels[0], len(a), labels[1], len(b), labels[0], _excerpt(a, at), labels[1],
               _excerpt(b, at)))


FACT_NAMES = ("type", "mode", "mtime", "size", "bytes", "first bytes", "link target")


def _show_fact(index, value):
    if index == 1:
        return "%04o" % value
    if index == 2 and isinstance(value, int):
        return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(value // 10**9)) + " UTC (%d ns)" % value
    return repr(value)


def _entry_differences(path, a, b, labels):
    lines = []
    for index, name in enumerate(FACT_NAMES):
        if index == 5:
            continue  # the first bytes are shown with the hash that differs
        if a[index] != b[index]:
            if index == 4 and a[5] is not None and b[5] is not None and a[5] != b[5]:
                lines.append("tree: %s: %s" % (path.decode(errors="replace"),
                                               describe_bytes("bytes", a[5], b[5], labels)))
            else:
                lines.append("tree: %s: %s %s: %s, %s: %s" % (path.decode(errors="replace"), name, labels[0],
                                                              _show_fact(index, a[index]), labels[1],
                                                              _show_fact(index, b[index])))
    return lines


def _template_split(tree):
    """The entries whose last name is a temporary GIF name, apart."""
    plain, temporary = {}, []
    for path, facts in tree.items():
        directory, _, name = path.rpartition(b"/")
        if TEMP_GIF_NAME.match(name):
            temporary.append((directory, facts, path))
        else:
            plain[path] = facts
    return plain, temporary


def compare_trees(a, b, labels=("a", "b")):
    """(differences, notes) between two snapshots."""
    differences, notes = [], []
    plain_a, temp_a = _template_split(a)
    plain_b, temp_b = _template_split(b)
    # A temporary GIF file of the same name on both sides is compared like any other.
    names_b = {path for _, _, path in temp_b}
    names_a = {path for _, _, path in temp_a}
    for directory, facts, path in temp_a:
        if path in names_b:
            plain_a[path] = facts
    for directory, facts, path in temp_b:
        if path in names_a:
            plain_b[path] = facts
    # The others are paired by directory and facts: a pair is a note, and
    # a file left over on one side (one more temporary file there, or one
    # that differs) is a difference, with the counts.
    only_a = sorted(((d, f, p) for d, f, p in temp_a if p not in names_b), key=repr)
    only_b = sorted(((d, f, p) for d, f, p in temp_b if p not in names_a), key=repr)
    unpaired_b = list(only_b)
    unpaired_a = []
    for directory, facts, path in only_a:
        twin = next((i for i, (d, f, _) in enumerate(unpaired_b) if d == directory and f == facts), None)
        if twin is None:
            unpaired_a.append((directory, facts, path))
            continue
        notes.append("temporary GIF file named %s in %s, %s in %s (otherwise the same)"
                     % (path.decode(errors="replace"), labels[0], unpaired_b[twin][2].decode(errors="replace"),
                        labels[1]))
        del unpaired_b[twin]
    if len(temp_a) != len(temp_b):
        differences.append("tree: temporary GIF files: %d in %s, %d in %s"
                           % (len(temp_a), labels[0], len(temp_b), labels[1]))
    for _, _, path in unpaired_a:
        plain_a[path] = a[path]
    for _, _, path in unpaired_b:
        plain_b[path] = b[path]
    for path in sorted(set(plain_a) | set(plain_b)):
        shown = path.decode(errors="replace")
        if path not in plain_b:
            differences.append("tree: %s: only in %s (%s)" % (shown, labels[0], plain_a[path][0]))
        elif path not in plain_a:
            differences.append("tree: %s: only in %s (%s)" % (shown, labels[1], plain_b[path][0]))
        elif plain_a[path] != plain_b[path]:
            differences.extend(_entry_differences(path, plain_a[path], plain_b[path], labels))
    return differences, notes


SANITIZER_REPORTS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                     b"WARNING: ThreadSanitizer")


def faults(result, label):
    """What is wrong with one run whatever the other gives: it hung, could not
    start, or a sanitizer reported on its error stream."""
    found = []
    if result.status == "timeout" or (isinstance(result.status, str) and result.status.startswith("cannot")):
        found.append("side %s: %s" % (label, result.status))
    for marker in SANITIZER_REPORTS:
        at = result.err.find(marker)
        if at >= 0:
            found.append("side %s: a sanitizer report: %s" % (label, _excerpt(result.err, at + EXCERPT // 2)))
    return found


def compare_results(a, b, labels=("a", "b")):
    """(differences, notes) between two results: status, stdout, stderr, tree;
    a run that hung or drew a sanitizer report counts as a difference too."""
    differences = faults(a, labels[0]) + faults(b, labels[1])
    if a.status != b.status:
        differences.append("exit status: %s %s, %s %s" % (labels[0], a.status, labels[1], b.status))
    if a.out != b.out:
        differences.append(describe_bytes("stdout", a.out, b.out, labels))
    if a.err != b.err:
        differences.append(describe_bytes("stderr", a.err, b.err, labels))
    tree_differences, notes = compare_trees(a.tree, b.tree, labels)
    return differences + tree_differences, notes
