"""The cases of the differential test, in these families:

fixtures  every fixture archive of the repository under a table of modes,
          into an empty directory, over existing files with answers on
          standard input, and into the hostile tree (links and the like);
e2e       every request the end-to-end tests make, as dumped by their runner
          (UNQEL_CASE_DUMP, see tests/support/e2e_runner.h), replayed;
mutated   archives made with zipfile and qelpack, and the fixtures, with
          bytes flipped, set, inserted, deleted or cut off by a seeded
          generator, each under -t, -c and an extraction over existing files;
gifs      archives whose GIF member fails its reassembly after a good CRC,
          followed by a member that reaches back into its window, extracted
          plainly, below -d and over existing files: what a failed
          reassembly leaves must not depend on the number of threads;
large     archives of one large deflated member each (tens of megabytes,
          well past what is decoded on several threads), made at run time:
          text, binary data, fixed blocks only, stored blocks among dynamic
          ones, a member reaching into the window of the one before it, a
          GIF, and faults early, in the middle and in the last stretch,
          each tested, written to standard output and extracted quietly;
pack      qelpack over a small tree with several option sets;
limits    writes that fail (a file-size limit) with each
          answer to the question that follows, and runs ended by a signal
          while a question waits for its answer.
"""

import glob
import hashlib
import io
import signal
import os
import random
import re
import struct
import subprocess
import warnings
import zipfile
import zlib

from harness import Case, FIXED_TIME, NEWER_TIME


def member_record_class():
    """The zipfile module's class of member records, taken from a record it makes."""
    with zipfile.ZipFile(io.BytesIO(), "w") as made:
        made.writestr("x", b"")
        return type(made.infolist()[0])


MEMBER_RECORD = member_record_class()

NS = 10**9
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# A fixed zone and no locale, unless a case says otherwise: the extracted
# times and the listing's date order depend on them.
BASE_ENV = [b"TZ=UTC0", b"PATH=/usr/bin:/bin"]


def read_bytes(path):
    with open(path, "rb") as source:
        return source.read()


def fixture_archives():
    paths = [os.path.join(SOURCE, "sample", "sample.qel")]
    paths += sorted(glob.glob(os.path.join(SOURCE, "fuzz", "seeds", "archive", "*.qel")))
    paths += sorted(glob.glob(os.path.join(SOURCE, "fuzz", "seeds", "hostile_tree", "*.qel")))
    return paths


def member_names(data):
    """The member names zipfile finds (none for what it cannot read)."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            return [info.filename for info in archive.infolist()]
    except Exception:
        return []


SIMPLE_NAME = re.compile(r"^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)?(/[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)?)*$")


def existing_files(names, prefix="", limit=6):
    """Files already present where members of these names are extracted to
    (names that unqel writes as they are), alternately older and newer than
    any member, every third read-only; with their directories."""
    entries, made, files = [], set(), set()
    count = 0
    for name in names:
        if count == limit:
            break
        if name.endswith("/") or not SIMPLE_NAME.match(name):
            continue
        path = prefix + name
        parts = path.split("/")
        # A name that is, or lies below, one already made is left out.
        if path in made or path in files or any("/".join(parts[:d]) in files for d in range(1, len(parts))):
            continue
        files.add(path)
        for depth in range(1, len(parts)):
            directory = "/".join(parts[:depth])
            if directory not in made:
                made.add(directory)
                entries.append(("d", directory, 0o755, FIXED_TIME * NS))
        mtime = (FIXED_TIME if count % 2 == 0 else NEWER_TIME) * NS
        mode = 0o444 if count % 3 == 2 else 0o644
        entries.append(("f", path, b"existing %s\n" % name.encode(), mode, mtime))
        count += 1
    return entries


def hostile_tree():
    """The tree of the hostile-tree fuzz harness: an extraction root `tree`
    with links to files outside it, a dangling link, a link to a directory
    outside, a read-only file and a directory where a file may be wanted;
    the sentinel `outside` beside it."""
    t = FIXED_TIME * NS
    return [
        ("d", "outside", 0o755, t),
        ("f", "outside/victim.txt", b"victim\n", 0o644, t),
        ("f", "outside/victim.gif", b"GIF89a victim\n", 0o644, t),
        ("f", "outside/keep.txt", b"sentinel\n", 0o644, t),
        ("d", "outside/victim_dir", 0o755, t),
        ("f", "outside/victim_dir/inner.txt", b"inner\n", 0o644, t),
        ("d", "tree", 0o755, t),
        ("l", "tree/a.txt", "../outside/victim.txt", t),
        ("l", "tree/pic.gif", "../outside/victim.gif", t),
        ("l", "tree/dangling", "../outside/new.txt", t),
        ("l", "tree/link", "../outside/victim_dir", t),
        ("d", "tree/sub", 0o755, t),
        ("l", "tree/sub/up", "../../outside", t),
        ("f", "tree/ro.txt", b"read-only\n", 0o444, t),
        ("d", "tree/dir", 0o755, t),
        ("f", "tree/dir/file.txt", b"in the way\n", 0o644, t),
    ]


# Answers to the overwrite question (y, n, A, N, r and a new name, mixed,
# not understood, and the end of input at once).
ANSWERS = [
    ("yes", b"y\n" * 8),
    ("no", b"n\n" * 8),
    ("all", b"A\n"),
    ("none", b"N\n"),
    ("rename", b"r\nrenamed_1.txt\nr\nnew_dir/renamed_2.txt\nr\n\nn\nr\nrenamed_3.txt\n"),
    ("mixed", b"y\nn\nr\nrenamed.txt\nA\n"),
    ("garbage", b"q\n\nyes\nY\nnone\n"),
    ("end of input", b""),
]


def archive_entry(name, data):
    return ("f", name, data, 0o644, FIXED_TIME * NS)


def fixture_cases():
    cases = []
    for path in fixture_archives():
        data = read_bytes(path)
        archive = os.path.basename(path)
        names = member_names(data)
        files = [n for n in names if not n.endswith("/")]
        first = files[0] if files else "README.TXT"
        label = os.path.relpath(path, SOURCE)
        a = archive.encode()
        plain = [archive_entry(archive, data)]

        def add(what, argv, tree=plain, stdin=b"", env=()):
            cases.append(Case("fixture %s %s" % (label, what), [w if isinstance(w, bytes) else w.encode()
                                                                 for w in argv],
                              env=BASE_ENV + list(env), stdin=stdin, tree=tree))

        # Modes into an empty directory.
        table = [
            ("-v", ["unqel", "-v", a]),
            ("-vq", ["unqel", "-vq", a]),
            ("-v members", ["unqel", "-v", a, first, "*.txt", "nothing"]),
            ("-t", ["unqel", "-t", a]),
            ("-tq", ["unqel", "-tq", a]),
            ("-tqq", ["unqel", "-tqq", a]),
            ("-t one", ["unqel", "-t", a, first]),
            ("-c", ["unqel", "-c", a]),
            ("-c one", ["unqel", "-c", a, first]),
            ("-z", ["unqel", "-z", a]),
            ("extract", ["unqel", a]),
            ("extract --z", ["unqel", "--z", a]),
            ("extract -q", ["unqel", "-q", a]),
            ("extract -qq", ["unqel", "-qq", a]),
            ("extract -d out", ["unqel", a, "-d", "out"]),
            ("extract -d missing/out", ["unqel", a, "-d", "missing/out"]),
            ("extract include", ["unqel", a, "*.txt", "*/*.GIF"]),
            ("extract exclude", ["unqel", a, "-x", "*.gif", "docs/*"]),
            ("extract include and exclude", ["unqel", a, "*", "-x", first]),
            ("extract -U", ["unqel", "-U", a]),
            ("vistrel", ["vistrel", a]),
            ("vistrel names", ["vistrel", a, first, "nothing", "-x", "*.gif"]),
            ("-Z", ["unqel", "-Z", a]),
            ("ii", ["ii", a]),
            ("OPSEL=-q", ["unqel", "-t", a], plain, b"", [b"OPSEL=-q"]),
        ]
        for row in table:
            add(*row)
        # Over existing files, with each kind of answer.
        existing = plain + existing_files(names)
        for what, answers in ANSWERS:
            add("extract over existing, answers %s" % what, ["unqel", a], existing, answers)
        add("-o over existing", ["unqel", "-o", a], existing)
        add("-n over existing", ["unqel", "-n", a], existing)
        add("-q over existing, answers mixed", ["unqel", "-q", a], existing, ANSWERS[5][1])
        add("-qq over existing, end of input", ["unqel", "-qq", a], existing)
        existing_out = plain + [("d", "out", 0o755, FIXED_TIME * NS)] + existing_files(names, "out/")
        add("-d out over existing, answers rename", ["unqel", a, "-d", "out"], existing_out, ANSWERS[4][1])
        # Into the hostile tree.
        hostile = plain + hostile_tree()
        add("hostile tree -oq", ["unqel", "-oq", a, "-d", "tree"], hostile)
        add("hostile tree, answers yes", ["unqel", a, "-d", "tree"], hostile, ANSWERS[0][1])
        add("hostile tree, answers all", ["unqel", a, "-d", "tree"], hostile, ANSWERS[2][1])
        add("hostile tree, answers rename", ["unqel", a, "-d", "tree"], hostile, ANSWERS[4][1])
    return cases


# ---------------------------------------------------------------- e2e dumps

def _read_request(folder):
    fields = {"argv": [], "env": [], "root": []}
    with open(os.path.join(folder, "request")) as lines:
        for line in lines:
            words = line.split()
            key, values = words[0], words[1:]
            if key in ("argv", "env", "root"):
                fields[key].append(bytes.fromhex(values[0]) if values else b"")
            elif key in ("program", "unqel", "cwd"):
                fields[key] = bytes.fromhex(values[0]) if values else b""
            elif key == "signal":
                fields[key] = (int(values[0]), int(values[1]), bytes.fromhex(values[2]) if len(values) > 2 else b"")
            elif key == "skip":
                fields[key] = " ".join(values)
            else:
                fields[key] = int(values[0])
    return fields


def _digest_of(path):
    try:
        with open(path, "rb") as source:
            return os.fstat(source.fileno()).st_size, hashlib.sha256(source.read()).hexdigest()
    except OSError:
        return None


def _dumped_tree(folder, index, binaries):
    """The entries of the dumped tree `index`, laid out below `tN`; a file
    that is a copy of one of `binaries` ((size, digest) -> placeholder) is
    laid out as a copy of the side's own."""
    entries = []
    place = b"t%d" % index
    with open(os.path.join(folder, "tree.%d.list" % index)) as lines:
        for line in lines:
            words = line.split()
            kind, mode, seconds, nanoseconds = words[0], int(words[1], 8), int(words[2]), int(words[3])
            relative = bytes.fromhex(words[4]) if len(words) > 4 and words[4] else b"."
            path = place if relative == b"." else place + b"/" + relative
            mtime = seconds * NS + nanoseconds
            if kind == "d":
                entries.append(("d", path, mode, mtime))
            elif kind == "f":
                source = os.path.join(os.fsencode(folder), b"tree", b"%d" % index, relative)
                if os.stat(source).st_size in {size for size, _ in binaries}:
                    source = binaries.get(_digest_of(source), source)
                entries.append(("f", path, ("copy", source), mode, mtime))
            elif kind == "l":
                entries.append(("l", path, bytes.fromhex(words[5]) if len(words) > 5 else b"", mtime))
            elif kind in "ps":
                entries.append((kind, path, mode, mtime))
    return entries


def e2e_cases(dump):
    """The dumped requests, with the paths of the test's directory and of
    the binaries turned into placeholders. Returns (cases, skipped) where
    skipped maps a reason to a count."""
    cases, skipped, binaries_of = [], {}, {}
    folders = sorted(glob.glob(os.path.join(dump, "case-*")))
    for folder in folders:
        if not os.path.exists(os.path.join(folder, "request")):
            continue
        request = _read_request(folder)
        reason = None
        if "skip" in request:
            reason = request["skip"]
        signal_number, delay, awaited = request.get("signal", (0, 0, b""))
        if signal_number and not awaited:
            reason = "a signal at a moment in time, not at a point of the run"
        unqel = request["unqel"]
        qelpack = os.path.join(os.path.dirname(unqel), b"qelpack")
        if (unqel, qelpack) not in binaries_of:
            binaries_of[unqel, qelpack] = {_digest_of(path): placeholder for path, placeholder in (
                (unqel, b"@UNQEL@"), (qelpack, b"@QELPACK@"))}
            binaries_of[unqel, qelpack].pop(None, None)
        binaries = binaries_of[unqel, qelpack]
        program = request["program"]
        roots = request["root"]
        words = [b"@UNQEL@" if program == unqel else b"@QELPACK@" if program == qelpack else program]
        words += request["argv"] + request["env"]
        stdin = read_bytes(os.path.join(folder, "stdin"))

        def placeholders(value):
            value = value.replace(unqel, b"@UNQEL@").replace(qelpack, b"@QELPACK@")
            for index, root in enumerate(roots):
                value = value.replace(root, b"@ROOT@/t%d" % index)
            return value

        words = [placeholders(w) for w in words]
        if words[0] not in (b"@UNQEL@", b"@QELPACK@") and not any(b"@UNQEL@" in w or b"@QELPACK@" in w
                                                                   for w in words[1:]):
            reason = reason or "runs neither unqel nor qelpack"
        command = b" ".join(words[1:1 + len(request["argv"])])
        if re.search(rb"(^|[\s'\"])(/tmp|/dev/shm|/var/tmp)/", command.replace(b"@ROOT@", b"")):
            reason = reason or "names a directory outside the test's own, which the two runs would share"
        if re.search(rb"(^|[\s;&|])ldd ", command):
            reason = reason or "runs ldd, whose load addresses change from run to run"
        if reason:
            skipped[reason] = skipped.get(reason, 0) + 1
            continue
        # The runs take place in the case's root, or in the tree that holds
        # the test's working directory.
        cwd, tree = ".", []
        for index, root in enumerate(roots):
            tree += _dumped_tree(folder, index, binaries)
            if (request["cwd"] + b"/").startswith(root + b"/"):
                cwd = os.path.join(b"t%d" % index, os.path.relpath(request["cwd"], root)).decode()
        argv = words[1:1 + len(request["argv"])]
        env = words[1 + len(request["argv"]):]
        name = "e2e %s: %s" % (os.path.basename(folder),
                               b" ".join(argv).decode(errors="replace")[:80])
        program = {b"@UNQEL@": "unqel", b"@QELPACK@": "qelpack"}.get(words[0], words[0].decode())
        cases.append(Case(name, argv, program=program, env=env, stdin=placeholders(stdin), tree=tree, cwd=cwd,
                          timeout=request.get("timeout", 60), keep_stdin_open=bool(request.get("keep_stdin_open")),
                          signal=(signal_number, delay, awaited) if signal_number else None))
    return cases, skipped


# ---------------------------------------------------------------- mutated

def stored_gif_streams(qelpack, work):
    """The stored-GIF streams qelpack makes of tests/pack/gifs: name -> bytes."""
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "gifs.qel")
    pictures = os.path.join(SOURCE, "tests", "pack", "gifs")
    subprocess.run([qelpack, "-q", "-f", archive, "gifs"], cwd=os.path.dirname(pictures), check=True,
                   env={"SOURCE_DATE_EPOCH": str(FIXED_TIME), "TZ": "UTC0"})
    with zipfile.ZipFile(archive) as packed:
        streams = {info.filename: packed.read(info) for info in packed.infolist() if not info.is_dir()}
    return streams, read_bytes(archive)


def zipfile_archive(members, comment=b""):
    """An archive made with zipfile: members are (name, data, method)."""
    buffer = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buffer, "w") as archive:
        warnings.simplefilter("ignore")  # a name twice is meant
        for name, data, method in members:
            info = MEMBER_RECORD(name, date_time=(2019, 5, 6, 7, 8, 10))
            info.compress_type = method
            info.external_attr = (0o644 << 16) if not name.endswith("/") else (0o755 << 16) | 0x10
            archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


def base_archives(qelpack, work):
    """The archives the mutations start from: name -> bytes."""
    text = b"".join(b"line %d of a text member, with some repetition\n" % i for i in range(200))
    rng = random.Random(1)
    noise = bytes(rng.getrandbits(8) for _ in range(3000))
    bases = {}
    for path in fixture_archives():
        bases[os.path.relpath(path, SOURCE)] = read_bytes(path)
    S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    bases["zipfile stored"] = zipfile_archive([("a.txt", text[:700], S), ("b.txt", b"short\n", S),
                                               ("c.bin", noise[:500], S)])
    bases["zipfile deflated"] = zipfile_archive([("a.txt", text, D), ("sub/b.txt", text[::-1], D),
                                                 ("c.bin", noise, D), ("empty.txt", b"", D)], b"a comment")
    bases["zipfile mixed"] = zipfile_archive([("dir/", b"", S), ("dir/a.txt", text[:2000], D),
                                              ("b.txt", text[:300], S), ("dir/deeper/c.txt", text[:90], D)])
    try:
        streams, packed = stored_gif_streams(qelpack, work)
    except (OSError, subprocess.CalledProcessError, zipfile.BadZipFile):
        streams, packed = {}, None
    if streams:
        names = sorted(streams)
        bases["qelpack gifs"] = packed
        bases["zipfile gifs"] = zipfile_archive(
            [(n.split("/")[-1] if i % 2 else n, streams[n], D if i % 3 else S) for i, n in enumerate(names)]
            + [("notes.txt", text[:400], D)])
        bases["zipfile gif and text"] = zipfile_archive([("a.txt", text[:1000], D), (names[0], streams[names[0]], D),
                                                         ("b.GIF", streams[names[-1]], S)])
    return bases


# The kinds of change and their weights: mostly single bytes, as Go's
# messWith makes them; a cut loses the end record, which makes the file no
# archive at all, so it is rarer.
MUTATIONS = ["flip"] * 6 + ["set"] * 5 + ["insert"] * 2 + ["delete"] * 2 + ["copy"] * 3 + ["cut"]


def mutate(data, rng):
    """One to three changes: a flipped bit, a byte set, bytes inserted or
    deleted, a piece copied over another place, a cut."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        if not data:
            break
        kind = rng.choice(MUTATIONS)
        at = rng.randrange(len(data))
        if kind == "flip":
            data[at] ^= 1 << rng.randrange(8)
        elif kind == "set":
            data[at] = rng.choice((0, 0xFF, 0x7F, 0x80, rng.randrange(256)))
        elif kind == "insert":
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif kind == "delete":
            del data[at:at + rng.randint(1, 16)]
        elif kind == "cut":
            del data[at:]
        else:
            # A few bytes copied from elsewhere in the archive (a signature, a length).
            source = rng.randrange(len(data))
            piece = data[source:source + rng.randint(2, 8)]
            data[at:at + len(piece)] = piece
    return bytes(data)


def mutated_cases(count, seed, qelpack, work):
    bases = base_archives(qelpack, work)
    names = sorted(bases)
    rng = random.Random(seed)
    cases = []
    for index in range(count):
        base = names[rng.randrange(len(names))]
        data = mutate(bases[base], rng)
        members = member_names(bases[base])
        answers_label, answers = ANSWERS[rng.randrange(len(ANSWERS))]
        plain = [archive_entry("m.qel", data)]
        label = "mutated %d of %s (seed %d)" % (index, base, seed)
        cases.append(Case(label + " -t", [b"unqel", b"-t", b"m.qel"], env=list(BASE_ENV), tree=plain, timeout=20))
        cases.append(Case(label + " -c", [b"unqel", b"-c", b"m.qel"], env=list(BASE_ENV), tree=plain, timeout=20))
        cases.append(Case(label + " extract over existing, answers " + answers_label, [b"unqel", b"m.qel"],
                          env=list(BASE_ENV), stdin=answers, tree=plain + existing_files(members), timeout=20))
    return cases


# ---------------------------------------------------------------- refused GIFs

WINDOW = 32768


def refused_stored_gif(kind):
    """A stored-GIF stream that the reassembly refuses after a good CRC:
    a pixel of 7 at two bits per pixel, ten bits per pixel, no signature, or
    an image with no trailer after it (the stream ends early)."""
    table = bytes(1024)
    signature = b"QEL001" if kind == "no signature" else b"QEL000"
    bits = {"pixel 7": 2, "10 bits": 10}.get(kind, 8)
    pixels = b"\x00\x01\x02\x03\x03\x07\x00\x01" if kind == "pixel 7" else bytes(8)
    header = signature + struct.pack("<HHHHh", 4, 2, 8, 0, 256) + table
    image = b"\x01" + struct.pack("<HHHHHHH", 0, 0, 4, 2, 0, bits, 0) + table + pixels
    return header + image + (b"" if kind == "no trailer" else b"\x03")


def raw_deflate(data, dictionary=b""):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15, **({"zdict": dictionary} if dictionary else {}))
    return packer.compress(data) + packer.flush()


def deflated_archive(members):
    """An archive of deflated members whose data is given as stored:
    (name, data, packed) each, with a fixed date (zipfile would deflate them
    itself, without the window in front)."""
    out, central = b"", b""
    for name, data, packed in members:
        n = name.encode()
        fields = struct.pack("<HHHHHIII", 20, 0, 8, 0x4800, 0x1E6E, zlib.crc32(data), len(packed), len(data))
        central += (b"PK\x01\x02" + struct.pack("<H", 20) + fields
                    + struct.pack("<HHHHHII", len(n), 0, 0, 0, 0, 0x20, len(out)) + n)
        out += b"PK\x03\x04" + fields + struct.pack("<HH", len(n), 0) + n + packed
    return out + central + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members), len(members),
                                                       len(central), len(out), 0)


def refused_gif_archive(kind, name):
    """The refused GIF `name`, then a member whose distances reach into the
    window the GIF's stream left (a worker's batch holding both is decoded
    again in turn), then an ordinary member. Each member's output starts at
    offset 0 of the window, so the member after the GIF copies from a window
    that holds the stream at its start."""
    stream = refused_stored_gif(kind)
    text = b"the member after the picture reaches back into it: " + stream[-600:] * 3
    window = stream + bytes(WINDOW - len(stream))
    last = b"".join(b"line %d after them\n" % i for i in range(50))
    return deflated_archive([(name, stream, raw_deflate(stream)), ("reach.txt", text, raw_deflate(text, window)),
                             ("last.txt", last, raw_deflate(last))])


def refused_gif_cases():
    """Extractions of archives with a GIF member whose reassembly fails after
    a good CRC: what stays beside the member (its stream under its name and
    one temporary G?????? file with the GIF as far as it was written) is the
    same with any number of threads."""
    cases = []
    kinds = ("pixel 7", "10 bits", "no signature", "no trailer")
    for kind in kinds:
        for name in ("bad.gif", "pics/bad.GIF"):
            plain = [archive_entry("g.qel", refused_gif_archive(kind, name))]
            label = "refused GIF (%s) %s then a member reaching back" % (kind, name)
            for what, argv, tree in (
                    ("extract -o", [b"unqel", b"-o", b"g.qel"], plain),
                    ("extract -d out", [b"unqel", b"-q", b"g.qel", b"-d", b"out"], plain),
                    ("-o over existing", [b"unqel", b"-o", b"g.qel"], plain + existing_files([name, "reach.txt"]))):
                if kind != kinds[0] and what != "extract -o":
                    continue
                cases.append(Case("%s %s" % (label, what), argv, env=list(BASE_ENV), tree=tree))
    return cases


# ---------------------------------------------------------------- large members

# The output of a large member, and the pool its pieces are cut from.
LARGE_TEXT = 48 << 20
LARGE_BINARY = 40 << 20
LARGE_POOL = 1 << 20


def text_pool(rng):
    """About a megabyte and a half of words, drawn with Zipf's law from a
    vocabulary of 4,000, lines of a dozen words or so."""
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    vocabulary = ["".join(rng.choice(letters[:rng.randint(8, 26)]) for _ in range(rng.randint(1, 10)))
                  for _ in range(4000)]
    weights, total = [], 0.0
    for rank in range(len(vocabulary)):
        total += 1.0 / (rank + 1)
        weights.append(total)
    words = rng.choices(vocabulary, cum_weights=weights, k=LARGE_POOL // 5)
    for at in range(11, len(words), 13):
        words[at] += "\n"
    return " ".join(words).encode()


def binary_pool(rng):
    """A megabyte of short random runs and copies from up to 30,000 bytes
    back, some overlapping themselves."""
    pool = bytearray()
    while len(pool) < LARGE_POOL:
        if len(pool) > 1000 and rng.random() < 0.5:
            distance, length = rng.randint(1, min(30000, len(pool) - 1)), rng.randint(3, 100)
            start = len(pool) - distance
            pool += (pool[start:start + length] if length <= distance
                     else (pool[start:] * (length // distance + 1))[:length])
        else:
            pool += rng.randbytes(rng.randint(1, 16))
    return bytes(pool)


def assembled(pool, size, rng):
    """`size` bytes of pieces of 4 to 64 KiB cut from the pool at random places."""
    pieces, total = [], 0
    while total < size:
        length = rng.randint(4096, 65536)
        start = rng.randrange(len(pool) - length)
        pieces.append(pool[start:start + length])
        total += length
    return b"".join(pieces)[:size]


def deflated(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, dictionary=b""):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy, **({"zdict": dictionary} if dictionary else {}))
    return packer.compress(data) + packer.flush()


def stored_among_dynamic(data, rng):
    """Runs of 1 to 3 MB deflated at level 6 and stored (level 0) in turn,
    each run's deflater given the 32 KiB before it as its dictionary (so
    that matches reach across the runs), each ended by a sync flush (a byte
    boundary, no final block) but the last."""
    out, at, stored = [], 0, False
    while at < len(data):
        end = min(len(data), at + rng.randint(1 << 20, 3 << 20))
        packer = zlib.compressobj(0 if stored else 6, zlib.DEFLATED, -15,
                                  **({"zdict": data[at - WINDOW:at]} if at else {}))
        out.append(packer.compress(data[at:end]))
        out.append(packer.flush(zlib.Z_FINISH if end == len(data) else zlib.Z_SYNC_FLUSH))
        at, stored = end, not stored
    return b"".join(out)


def large_stored_gif(pixels_of):
    """A stored-GIF stream of eight 4096 x 1024 images at eight bits per
    pixel, a grey-scale table, the pixels taken from `pixels_of` (32 MiB)."""
    table = b"".join(bytes((i, i, i, 0)) for i in range(256))
    header = b"QEL000" + struct.pack("<HHHHh", 4096, 8192, 8, 0, 256) + table
    images = []
    for index in range(8):
        descriptor = struct.pack("<HHHHHHH", 0, 1024 * index, 4096, 1024, 0, 8, 0) + bytes(1024)
        images.append(b"\x01" + descriptor + pixels_of[index << 22:(index + 1) << 22])
    return header + b"".join(images) + b"\x03"


def changed(stream, at, count=8):
    """The stream with `count` bytes from `at` on changed."""
    return stream[:at] + bytes(b ^ 0x5A for b in stream[at:at + count]) + stream[at + count:]


def large_archives(work):
    """(label, archive file) of the large members, written below `work`."""
    os.makedirs(work, exist_ok=True)
    rng = random.Random(20270105)
    text = assembled(text_pool(rng), LARGE_TEXT, rng)
    binary = assembled(binary_pool(rng), LARGE_BINARY, rng)
    packed_binary = deflated(binary)
    packed_text = deflated(text)
    # The member in front leaves its last 32 KiB as the window; the large
    # member after it starts with pieces of them and is deflated against them.
    front = text[-(1 << 20):][::-1]
    reaching = front[-20000:-8000] + front[-30000:-25000] + text[:40 << 20]
    packed_reaching = deflated(reaching, dictionary=front[-WINDOW:])
    length = len(packed_text)
    mixed = text[:40 << 20]
    packed_mixed = stored_among_dynamic(mixed, rng)
    made = [
        ("text", [("big.txt", text, packed_text)]),
        ("binary", [("big.bin", binary, packed_binary)]),
        ("fixed blocks only", [("fixed.txt", text[:40 << 20], deflated(text[:40 << 20], 6, zlib.Z_FIXED))]),
        ("stored among dynamic", [("mixed.txt", mixed, packed_mixed)]),
        ("reaching into the window before", [("front.txt", front, deflated(front)),
                                             ("reach.txt", reaching, packed_reaching)]),
        ("GIF", [("big.gif", large_stored_gif(text), None)]),
        ("byte changed early", [("big.txt", text, changed(packed_text, 3000))]),
        ("byte changed in the middle", [("big.txt", text, changed(packed_text, length // 2))]),
        ("byte changed in the last stretch", [("big.txt", text, changed(packed_text, length - 3000))]),
        # The first member of its archive: its first matches copy from before
        # its start, out of a window without the bytes it was made against.
        ("distance too far back", [("reach.txt", reaching, packed_reaching)]),
        ("binary, byte changed in the middle",
         [("big.bin", binary, changed(packed_binary, len(packed_binary) // 2, 1))]),
        # Still well past the threshold when cut: the stream half stored.
        ("cut in the middle", [("mixed.txt", mixed, packed_mixed[:len(packed_mixed) // 2])]),
        ("cut in the last stretch", [("big.txt", text, packed_text[:length - 3000])]),
    ]
    archives = []
    for index, (label, members) in enumerate(made):
        members = [(name, data, deflated(data) if packed is None else packed) for name, data, packed in members]
        path = os.path.join(work, "large-%02d.qel" % index)
        with open(path, "wb") as out:
            out.write(deflated_archive(members))
        archives.append((label, path))
    return archives


def large_member_cases(work):
    """Each large member tested, written to standard output and extracted,
    quietly: as a single member this large is decoded (on several threads
    when there are), with its faults where they stand."""
    cases = []
    for label, path in large_archives(work):
        tree = [("f", "big.qel", ("copy", path), 0o644, FIXED_TIME * NS)]
        for what, options in (("-t -q", [b"-t", b"-q"]), ("-c -q", [b"-c", b"-q"]), ("-o -q", [b"-o", b"-q"])):
            cases.append(Case("large %s %s" % (label, what), [b"unqel"] + options + [b"big.qel"],
                              env=list(BASE_ENV), tree=tree))
    return cases


# ---------------------------------------------------------------- qelpack

def pack_tree():
    t = FIXED_TIME * NS
    text = b"".join(b"%d: a line of text to pack\n" % i for i in range(300))
    entries = [
        ("d", "src", 0o755, t),
        ("f", "src/a.txt", text, 0o644, t),
        ("f", "src/b.TXT", b"short\n", 0o644, (FIXED_TIME + 3) * NS),
        ("f", "src/empty.txt", b"", 0o644, t),
        ("f", "src/ro.txt", b"read-only\n", 0o444, t),
        ("f", "src/bad.gif", b"GIF89a but not really a picture\n", 0o644, t),
        ("d", "src/sub", 0o755, t),
        ("f", "src/sub/c.txt", text[:500], 0o644, t),
        ("d", "src/sub/deeper", 0o755, t),
        ("f", "src/sub/deeper/d.bin", bytes(range(256)) * 8, 0o644, t),
        ("d", "src/emptydir", 0o755, t),
        ("d", "src/pics", 0o755, t),
    ]
    pictures = os.path.join(SOURCE, "tests", "pack", "gifs")
    for name in sorted(os.listdir(pictures)):
        entries.append(("f", "src/pics/" + name, ("copy", os.path.join(pictures, name)), 0o644, t))
    return entries


def pack_cases():
    tree = pack_tree()
    with_archive = tree + [("f", "a.qel", b"an archive already here\n", 0o644, FIXED_TIME * NS)]
    epoch = [b"SOURCE_DATE_EPOCH=1000000000"]
    table = [
        ("default", [], tree, epoch),
        ("-0", ["-0"], tree, epoch),
        ("-1", ["-1"], tree, epoch),
        ("-9", ["-9"], tree, epoch),
        ("-M", ["-M"], tree, epoch),
        ("-q", ["-q"], tree, epoch),
        ("-k", ["-k"], tree, epoch),
        ("-x", ["-x", "*.txt", "--exclude=pics"], tree, epoch),
        ("-z", ["-z", "a comment", "-t", "2001-02-03T04:05:06"], tree, epoch),
        ("-t @seconds", ["--time=@1234567890"], tree, []),
        ("file times", [], tree, []),
        ("existing archive", [], with_archive, epoch),
        ("existing archive -f", ["-f"], with_archive, epoch),
        ("bad option", ["-Y"], tree, epoch),
        ("-h", ["-h"], tree, epoch),
        ("-V", ["-V"], tree, epoch),
    ]
    cases = []
    for what, options, layout, env in table:
        argv = [b"qelpack"] + [o.encode() for o in options] + [b"a.qel", b"src"]
        cases.append(Case("qelpack " + what, argv, program="qelpack", env=BASE_ENV + env, tree=layout))
    cases.append(Case("qelpack missing input", [b"qelpack", b"a.qel", b"src/a.txt", b"nothing"],
                      program="qelpack", env=BASE_ENV + epoch, tree=tree))
    cases.append(Case("qelpack single files", [b"qelpack", b"-q", b"b.qel", b"src/pics/node.gif", b"src/a.txt"],
                      program="qelpack", env=BASE_ENV + epoch, tree=tree))
    return cases


# ---------------------------------------------------------------- limits

def limits_archive(qelpack, work):
    """Members of several sizes and both methods, a picture among them."""
    rng = random.Random(7)
    text = b"".join(b"%06d a line of a large member\n" % i for i in range(10000))
    noise = bytes(rng.getrandbits(8) for _ in range(100000))
    S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    members = [("one.txt", text[:2000], D), ("big.txt", text, D), ("two.txt", b"two\n", S),
               ("stored.bin", noise, S)]
    try:
        streams, _ = stored_gif_streams(qelpack, work)
        name = sorted(streams)[0]
        members.append(("pic.gif", streams[name], D))
    except (OSError, subprocess.CalledProcessError, zipfile.BadZipFile):
        pass
    members.append(("three.txt", b"three\n", D))
    return zipfile_archive(members)


# Run through the shell, which sets the limit and ignores the signal that
# would otherwise end the program at the first write past it.
FILE_SIZE_LIMIT = b"trap '' XFSZ; ulimit -f 100; exec @UNQEL@ "


def understated_archive():
    """Forty small members, then one whose recorded size (local and central)
    is a thousandth of its 300,000 bytes, then forty more."""
    text = b"".join(b"%06d a line of a large member\n" % i for i in range(10000))
    small = [("s%02d.txt" % i, b"small member %d\n" % i * (i + 1), zipfile.ZIP_DEFLATED) for i in range(80)]
    members = small[:40] + [("large.txt", text, zipfile.ZIP_DEFLATED)] + small[40:]
    data = bytearray(zipfile_archive(members))
    real = len(text).to_bytes(4, "little")
    told = (len(text) // 1000).to_bytes(4, "little")
    for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = 0
        while (at := data.find(signature, at)) >= 0:
            if data[at + offset:at + offset + 4] == real:
                data[at + offset:at + offset + 4] = told
            at += 4
    return bytes(data)


# A file system of 256 KiB at fs, the run inside it, its tree copied to
# kept (times and modes with it), the status kept.
FULL_DISK = (b"mkdir fs && mount -t tmpfs -o size=256k tmpfs fs && cd fs && @UNQEL@ ../%s; s=$?; "
             b"cd .. && cp -a fs/. kept && umount fs; exit $s")


def small_file_system_works(work):
    """Whether this machine lets a run mount a small file system of its own."""
    probe = os.path.join(work, "mount-probe")
    os.makedirs(probe, exist_ok=True)
    try:
        done = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs ."], cwd=probe,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


def limits_cases(qelpack, work):
    data = limits_archive(qelpack, work)
    plain = [archive_entry("l.qel", data)]
    cases = []
    answers = [("yes", b"y\n" * 8), ("no", b"n\n"), ("yes then no", b"y\nn\n"), ("end of input", b"")]
    for options in (b"", b"-o ", b"-q "):
        for what, stdin in answers:
            cases.append(Case("limits file-size limit %sanswers %s" % (options.decode(), what),
                              [b"sh", b"-c", FILE_SIZE_LIMIT + options + b"l.qel"], program="/bin/sh",
                              env=list(BASE_ENV), stdin=stdin, tree=plain))
    cases.append(Case("limits file-size limit -t", [b"sh", b"-c", FILE_SIZE_LIMIT + b"-t l.qel"],
                      program="/bin/sh", env=list(BASE_ENV), tree=plain))
    cases.append(Case("limits file-size limit -o over existing", [b"sh", b"-c", FILE_SIZE_LIMIT + b"-o l.qel"],
                      program="/bin/sh", env=list(BASE_ENV), stdin=b"y\n" * 8,
                      tree=plain + existing_files(member_names(data))))
    # A member whose headers understate its size passes the size check the
    # workers are given members by; its write fails past the limit all the
    # same, among many small members written at the same time.
    crowded = [archive_entry("c.qel", understated_archive())]
    for what, stdin in answers:
        cases.append(Case("limits understated size, answers %s" % what,
                          [b"sh", b"-c", FILE_SIZE_LIMIT + b"c.qel"], program="/bin/sh",
                          env=list(BASE_ENV), stdin=stdin, tree=crowded))
    # A full disk: a small file system of its own, in a mount namespace of
    # the run's own, copied out for the comparison before it goes.
    if small_file_system_works(work):
        for what, stdin in answers:
            for archive in ("l.qel", "c.qel"):
                cases.append(Case("limits full disk %s, answers %s" % (archive, what),
                                  [b"unshare", b"-m", b"sh", b"-c", FULL_DISK % archive.encode()],
                                  program="/usr/bin/unshare", env=list(BASE_ENV), stdin=stdin,
                                  tree=plain + crowded))
    # No case writes into a device: unqel replaces whatever is not a regular
    # file at a member's name, so a member extracted onto /dev/full by the
    # superuser would take the device's place. The file-size limit above
    # stands for the full disk.
    # A signal while a question waits: the tree shows what was made before it.
    existing = plain + existing_files(["two.txt", "three.txt"])
    question = b"%s already exist overwrite (y/n/A/N/r)?"
    for number, stdin, awaited in (
            (signal.SIGINT, b"", question % b"two.txt"),
            (signal.SIGTERM, b"y\n", question % b"three.txt"),
            (signal.SIGINT, b"r\nrenamed.txt\n", question % b"three.txt")):
        cases.append(Case("limits %s at the question for %s" % (signal.Signals(number).name,
                                                                 awaited.split()[0].decode()),
                          [b"unqel", b"l.qel"], env=list(BASE_ENV), stdin=stdin, tree=existing,
                          keep_stdin_open=True, signal=(number, 0, awaited), timeout=10))
    return cases
