"""The archives of the whole-process comparison, written with Python's zipfile.

Every archive is made from files that every machine of this kind has (the
Python standard library's sources, the C and C++ compilers' binaries, text
under /usr/share) and from data generated from fixed seeds, so two runs on
one machine build the same bytes. Sizes come from a scale factor: 1.0 is the
full comparison, smaller values a quick one.

Archives (members are dated 2026-12-01 10:30 and marked as made on MS-DOS,
like the sample archive):
  big.qel      one deflated member of about 181 MB: text and binaries
  small.qel    about 20,045 small deflated files in about 1,374 directories
  small-5k.qel the same kind of tree with 5,000 files (the cost per file)
  stored.qel   about 207 MB in 101 stored members of random bytes
  gif.qel      four 4096 x 4096 stored-GIF members: two photo-like, two flat
"""
import calendar
import contextlib
import glob
import math
import os
import random
import struct
import sys
import time
import zipfile

DATE = (2026, 12, 1, 10, 30, 0)
MB = 1000 * 1000
PIECE = 4 << 20      # the big member interleaves its sources in pieces of this size

# Full sizes.
BIG_BYTES = 181 * MB
SMALL_FILES = 20045
SMALL_DIRS = 1374
SCALING_FILES = 5000
STORED_BYTES = 207 * MB
STORED_MEMBERS = 101
GIF_SIDE = 4096

WORDS = (
    "alpha archive block buffer cache codec core data decode delta entry event field filter "
    "format frame header image index input layer table level list local map member model "
    "module node output packet page parser path record region sample scan schema section "
    "server signal source stage state store stream string symbol token tree unit value view "
    "window worker"
).split()
TEXT_SUFFIXES = (".c", ".h", ".cpp", ".py", ".txt", ".md", ".cmake", ".pl", ".json", ".xml")
BINARY_SUFFIXES = (".o", ".bin", ".dat")


@contextlib.contextmanager
def dated_entries():
    """zipfile dates a member written by name from the clock: while the
    archives are written, the clock stands at DATE (read as UTC, so local
    time is DATE too); afterwards the clock and TZ are as they were."""
    saved_clock, saved_zone = time.time, os.environ.get("TZ")
    os.environ["TZ"] = "UTC0"
    time.tzset()
    moment = calendar.timegm(DATE + (0, 0, 0))
    time.time = lambda: moment
    try:
        yield
    finally:
        time.time = saved_clock
        if saved_zone is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved_zone
        time.tzset()


def add(z, name, data, method):
    """One member, dated DATE, marked as made on MS-DOS (attribute byte
    only: directory or archive bit), which the central directory records."""
    z.writestr(name, data, compress_type=method)
    made = z.infolist()[-1]
    made.create_system = 0
    made.external_attr = 0x10 if name.endswith("/") else 0x20


# ---- system files -----------------------------------------------------------

def _files(patterns):
    found = set()
    for pattern in patterns:
        for path in glob.glob(pattern, recursive=True):
            if os.path.isfile(path) and not os.path.islink(path):
                found.add(path)
    return sorted(found)


def text_sources():
    """Source code and documentation in sorted order."""
    python = "/usr/lib/python%d.%d" % sys.version_info[:2]
    pythons = sorted(glob.glob("/usr/lib/python3.*"))
    if not os.path.isdir(python) and pythons:
        python = pythons[-1]
    files = _files([
        python + "/**/*.py",
        "/usr/share/cmake-*/**/*.cmake",
        "/usr/share/perl/*/**/*.pm",
        "/usr/share/doc/*/copyright",
        "/usr/share/common-licenses/*",
    ])
    if not files:
        sys.exit("corpus: no text sources found (Python standard library, /usr/share)")
    return files


def binary_sources():
    """The compilers' own programs, newest GCC first."""
    dirs = sorted(glob.glob("/usr/lib/gcc/*/*/"), key=lambda d: [int(p) if p.isdigit() else 0
                                                                for p in d.rstrip("/").split("/")[-1].split(".")])
    for d in reversed(dirs):
        files = [os.path.join(d, n) for n in ("cc1plus", "cc1", "lto1") if os.path.isfile(os.path.join(d, n))]
        if files:
            return files
    sys.exit("corpus: no compiler binaries found under /usr/lib/gcc")


def read_all(paths):
    out = bytearray()
    for path in paths:
        try:
            with open(path, "rb") as f:
                out += f.read()
        except OSError:
            pass
    return bytes(out)


# ---- the big member ---------------------------------------------------------

def big_pieces(total, text, binary):
    """Alternating pieces of text and binaries, cycled until `total` bytes."""
    sources = [text, binary]
    at = [0, 0]
    made = 0
    turn = 0
    while made < total:
        data = sources[turn]
        n = min(PIECE, total - made)
        start = at[turn] % len(data)
        piece = data[start:start + n]
        at[turn] = start + len(piece)
        made += len(piece)
        yield piece
        turn ^= 1


def build_big(path, total, text, binary):
    data = b"".join(big_pieces(total, text, binary))
    with dated_entries(), zipfile.ZipFile(path, "w", allowZip64=False) as z:
        add(z, "corpus/big.dat", data, zipfile.ZIP_DEFLATED)
    return {"files": 1, "bytes": total}


# ---- small files in nested directories ---------------------------------------

def small_tree(files, dirs, seed):
    """Directory names (parents first) and (directory, name, size, binary) files."""
    rng = random.Random(seed)
    tree = ["src/"]
    depth = {"src/": 1}
    used = set(tree)
    while len(tree) < dirs:
        # New directories hang mostly under recent ones: deep, bushy trees.
        parent = rng.choice(tree[-40:]) if rng.random() < 0.6 else rng.choice(tree)
        if depth[parent] >= 7:
            parent = "src/"
        name = rng.choice(WORDS)
        path = parent + name + "/"
        k = 1
        while path in used:
            k += 1
            path = "%s%s%d/" % (parent, name, k)
        used.add(path)
        tree.append(path)
        depth[path] = depth[parent] + 1
    per_dir = {d: [] for d in tree}
    names = set()
    for _ in range(files):
        d = rng.choice(tree)
        binary = rng.random() < 0.1
        suffix = rng.choice(BINARY_SUFFIXES if binary else TEXT_SUFFIXES)
        base = rng.choice(WORDS) + ("_" + rng.choice(WORDS) if rng.random() < 0.5 else "")
        name = base + suffix
        k = 1
        while d + name in names:
            k += 1
            name = "%s%d%s" % (base, k, suffix)
        names.add(d + name)
        # Sizes spread like a source tree's: median 2 KiB, a long tail.
        size = int(min(256 << 10, max(16, rng.lognormvariate(math.log(2048), 1.0))))
        per_dir[d].append((name, size, binary, rng.random()))
    return tree, per_dir


def build_small(path, files, dirs, seed, text, binary):
    tree, per_dir = small_tree(files, dirs, seed)
    total = 0
    with dated_entries(), zipfile.ZipFile(path, "w", allowZip64=False) as z:
        for d in tree:
            add(z, d, b"", zipfile.ZIP_STORED)
            for name, size, is_binary, where in per_dir[d]:
                pool = binary if is_binary else text
                start = int(where * (len(pool) - size))
                add(z, d + name, pool[start:start + size], zipfile.ZIP_DEFLATED)
                total += size
    return {"files": files, "dirs": len(tree), "bytes": total}


# ---- stored members ----------------------------------------------------------

def build_stored(path, total, members, seed):
    """Random bytes (already-compressed media, say), stored."""
    rng = random.Random(seed)
    weights = [rng.uniform(0.5, 1.5) for _ in range(members)]
    scale = total / sum(weights)
    sizes = [int(w * scale) for w in weights]
    sizes[-1] += total - sum(sizes)
    with dated_entries(), zipfile.ZipFile(path, "w", allowZip64=False) as z:
        for i, size in enumerate(sizes):
            pieces = []
            left = size
            while left:
                n = min(left, 1 << 20)
                pieces.append(rng.randbytes(n))
                left -= n
            add(z, "media/%s/clip-%03d.raw" % ("abcd"[i % 4], i), b"".join(pieces), zipfile.ZIP_STORED)
    return {"files": members, "bytes": total}


# ---- stored-GIF members --------------------------------------------------------

def colour_table(colours):
    table = bytearray(1024)
    for i, (r, g, b) in enumerate(colours):
        table[4 * i:4 * i + 3] = bytes((r, g, b))
    return bytes(table)


def stored_gif(side, colours, rows, comment):
    """A stored-GIF stream: header, comment extension, one image, trailer."""
    out = bytearray(b"QEL000")
    out += struct.pack("<HHHHh", side, side, 8, 0, len(colours))
    out += colour_table(colours)
    body = bytes([0xFE, len(comment)]) + comment + b"\0"
    out += b"\x02" + struct.pack("<i", len(body)) + body
    out += b"\x01" + struct.pack("<HHHHHHH", 0, 0, side, side, 0, 8, 0) + bytes(1024)
    for row in rows:
        out += row
    out += b"\x03"
    return bytes(out)


def photo_rows(side, seed):
    """Crossing gradients, shaded patches and per-pixel noise, like a dithered
    photograph. Rows are sums of byte strings added as big integers: every
    byte stays below 256, so no carry crosses a pixel."""
    rng = random.Random(seed)
    ramp = bytes((k // 7) % 200 for k in range(5 * side + 8))
    patches = [bytes(9 * ((x // 37 + s) % 5) for x in range(side)) for s in range(5)]
    noise = bytes(i % 3 for i in range(256))
    shift = rng.randrange(side)
    for y in range(side):
        gradient = ramp[2 * (y + shift) % (2 * side):][:3 * side:3]
        value = (int.from_bytes(gradient, "big") + int.from_bytes(patches[(y // 53) % 5], "big")
                 + int.from_bytes(rng.randbytes(side).translate(noise), "big"))
        yield value.to_bytes(side, "big")


def flat_rows(side, seed):
    """An 8 x 8 grid of single-colour rectangles."""
    rng = random.Random(seed)
    cell = max(1, side // 8)
    bands = []
    for _ in range(8):
        colours = [rng.randrange(256) for _ in range(8)]
        bands.append(bytes(colours[min(7, x // cell)] for x in range(side)))
    for y in range(side):
        yield bands[min(7, y // cell)]


def build_gif(path, side, seed):
    rng = random.Random(seed)
    greys = [(i, i, min(255, i + 16)) for i in range(256)]
    pictures = [
        ("pictures/photo-1.gif", greys, photo_rows(side, seed + 1), b"photo-like, seed 1"),
        ("pictures/flat-1.gif", [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(256)],
         flat_rows(side, seed + 2), b"flat, seed 2"),
        ("pictures/photo-2.GIF", greys, photo_rows(side, seed + 3), b"photo-like, seed 3"),
        ("pictures/flat-2.GIF", [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(256)],
         flat_rows(side, seed + 4), b"flat, seed 4"),
    ]
    total = 0
    with dated_entries(), zipfile.ZipFile(path, "w", allowZip64=False) as z:
        add(z, "pictures/", b"", zipfile.ZIP_STORED)
        for name, colours, rows, comment in pictures:
            data = stored_gif(side, colours, rows, comment)
            add(z, name, data, zipfile.ZIP_DEFLATED)
            total += len(data)
    return {"files": len(pictures), "bytes": total, "side": side}


# ---- all of it --------------------------------------------------------------------

def build(work, scale, seed=1, log=print):
    """Writes the archives into `work`; returns {name: (path, facts)}."""
    text = read_all(text_sources())
    binary = read_all(binary_sources())
    log("corpus: %.1f MB of text sources, %.1f MB of compiler binaries" % (len(text) / MB, len(binary) / MB))
    small_files = max(50, round(SMALL_FILES * scale))
    small_dirs = max(5, round(SMALL_DIRS * scale))
    scaling_files = max(20, round(SCALING_FILES * scale))
    scaling_dirs = max(2, round(scaling_files * SMALL_DIRS / SMALL_FILES))
    side = max(64, int(GIF_SIDE * math.sqrt(scale)) // 8 * 8)
    plan = [
        ("big", lambda p: build_big(p, max(MB, round(BIG_BYTES * scale)), text, binary)),
        ("small", lambda p: build_small(p, small_files, small_dirs, seed, text, binary)),
        ("small-5k", lambda p: build_small(p, scaling_files, scaling_dirs, seed + 1, text, binary)),
        ("stored", lambda p: build_stored(p, max(MB, round(STORED_BYTES * scale)), STORED_MEMBERS, seed)),
        ("gif", lambda p: build_gif(p, side, seed)),
    ]
    archives = {}
    for name, make in plan:
        path = os.path.join(work, name + ".qel")
        facts = make(path)
        facts["archive_bytes"] = os.path.getsize(path)
        log("corpus: %-12s %s" % (name + ".qel", ", ".join("%s %s" % kv for kv in facts.items())))
        archives[name] = (path, facts)
    return archives
