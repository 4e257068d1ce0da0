"""qel's read() against zipfile's on large members.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/read_bench.py [--size MIB] [--repetitions N]

Makes (in a temporary directory, from fixed seeds) archives with zipfile of
one large member each: text-like bytes deflated at levels 6 and 9,
binary-like bytes deflated at level 6, and noise stored. For each it times,
in alternating rounds, zipfile's and qel's read(), the two streams read in
64 KiB pieces (ZipFile.open, QelFile.open), and read() of two such archives
on two threads at once; it prints the median rates in MB/s (10^6 bytes of
member data a second) and qel's as a ratio of zipfile's.

Then, over archives of many small members (--members of them, text-like,
200 bytes to 40 KiB, deflated at level 6), and of a twelfth as many of
16 KiB to 256 KiB, it times: every
member's open() read in 64 KiB pieces; every member's read() on one
thread; eight such archives on eight threads, one QelFile each; and one
QelFile shared by eight threads, each reading every member. Each of the
threaded figures is given beside the same module's one-thread figure of
the same work, as a ratio (the scaling)."""
import argparse
import os
import random
import statistics
import sys
import tempfile
import threading
import time
import zipfile

import qel


def text_like(size, seed):
    """Pseudo-English prose from a skewed vocabulary in 72-column lines."""
    pick = random.Random(seed)
    vocabulary = ["".join(pick.choice("etaoinshrdlucmfwypvbgkqjxz"[:pick.randint(6, 26)])
                          for _ in range(pick.randint(1, 10))) for _ in range(4000)]
    weights = [1 / (rank + 1) for rank in range(len(vocabulary))]
    out, line = [], 0
    total = 0
    while total < size:
        for word in pick.choices(vocabulary, weights, k=4096):
            piece = word + (", " if pick.random() < 0.08 else ". " if pick.random() < 0.05 else " ")
            line += len(piece)
            if line > 72:
                piece += "\n"
                line = 0
            out.append(piece)
            total += len(piece)
    return "".join(out).encode()[:size]


def binary_like(size, seed):
    """Instruction-like byte runs, tables of counters and a little noise."""
    pick = random.Random(seed)
    motifs = [pick.randbytes(pick.randint(2, 8)) for _ in range(300)]
    out = bytearray()
    counter = 0
    while len(out) < size:
        kind = pick.random()
        if kind < 0.6:
            out += pick.choice(motifs) + bytes([pick.randrange(16)])
        elif kind < 0.9:
            counter += pick.randint(1, 40)
            out += counter.to_bytes(4, "little")
        else:
            out += pick.randbytes(3)
    return bytes(out[:size])


def make_archives(directory, size):
    cases = [
        ("text, deflated -6", lambda s: text_like(size, s), zipfile.ZIP_DEFLATED, 6),
        ("text, deflated -9", lambda s: text_like(size, s), zipfile.ZIP_DEFLATED, 9),
        ("binary, deflated -6", lambda s: binary_like(size, s), zipfile.ZIP_DEFLATED, 6),
        ("noise, stored", lambda s: random.Random(s).randbytes(size), zipfile.ZIP_STORED, None),
    ]
    made = []
    for number, (what, data_of, method, level) in enumerate(cases):
        paths = []
        # Two archives a case (different seeds), for the two threads.
        for seed in (number * 2 + 1, number * 2 + 2):
            path = os.path.join(directory, f"case{number}-{seed}.qel")
            with zipfile.ZipFile(path, "w", method, compresslevel=level) as archive:
                archive.writestr("member", data_of(seed))
            paths.append(path)
        made.append((what, paths))
    return made


def time_of(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def read_whole(kind, path):
    with kind(path) as archive:
        return archive.read("member")


def read_streamed(kind, path):
    with kind(path) as archive, archive.open("member") as member:
        while member.read(65536):
            pass


def read_on_two_threads(kind, paths):
    threads = [threading.Thread(target=read_whole, args=(kind, p)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def make_small_archives(directory, members, count, smallest=200, largest=40960):
    """`count` archives of `members` text-like members each, of sizes from
    `smallest` to `largest` bytes, evenly spread on a log scale."""
    paths = []
    for number in range(count):
        pick = random.Random(1000 + number)
        path = os.path.join(directory, f"many-{members}-{number}.qel")
        text = text_like(1 << 20, 2000 + number)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
            for i in range(members):
                size = int(smallest * (largest / smallest) ** pick.random())
                start = pick.randrange(len(text) - size)
                archive.writestr(f"dir{i % 37}/member{i}.txt", text[start:start + size])
        paths.append(path)
    return paths


def stream_every_member(kind, path):
    with kind(path) as archive:
        for name in archive.namelist():
            with archive.open(name) as member:
                while member.read(65536):
                    pass


def read_every_member(archive):
    for name in archive.namelist():
        archive.read(name)


def read_every_member_of(kind, path):
    with kind(path) as archive:
        read_every_member(archive)


def on_threads(work, arguments):
    threads = [threading.Thread(target=work, args=a) for a in arguments]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def shared_by_threads(kind, path, threads):
    with kind(path) as archive:
        on_threads(read_every_member, [(archive,)] * threads)


def small_members(directory, options, kinds, members, smallest, largest):
    paths = make_small_archives(directory, members, 8, smallest, largest)
    with zipfile.ZipFile(paths[0]) as archive:
        data = sum(info.file_size for info in archive.infolist())
    print(f"\n{members} members an archive of {smallest} bytes to {largest >> 10} KiB, {data / 1e6:.1f} MB "
          f"of member data; wall seconds "
          f"(median of {options.repetitions}); scaling: one thread's time for the same work / the threads' time")
    print(f"{'way':44} {'zipfile':>9} {'qel':>9} {'ratio':>7}")
    ways = [
        ("open() by 64 KiB, every member", lambda kind: stream_every_member(kind, paths[0]), None),
        ("read(), every member, 1 thread", lambda kind: read_every_member_of(kind, paths[0]), None),
        ("read(), 8 archives on 8 threads", lambda kind: on_threads(read_every_member_of,
                                                                    [(kind, p) for p in paths]), 8),
        ("read(), 1 QelFile shared by 8 threads", lambda kind: shared_by_threads(kind, paths[0], 8), 8),
    ]
    for kind in kinds:
        read_every_member_of(kind[1], paths[0])
    one_thread = {}
    for way, work, threads in ways:
        times = {name: [] for name, _ in kinds}
        for _ in range(options.repetitions):
            for name, kind in kinds:
                times[name].append(time_of(lambda: work(kind)))
        medians = {name: statistics.median(t) for name, t in times.items()}
        print(f"{way:44} {medians['zipfile']:8.3f}s {medians['qel']:8.3f}s "
              f"{medians['zipfile'] / medians['qel']:6.2f}x")
        if threads is None:
            one_thread = medians
        else:
            scaling = {name: threads * one_thread[name] / medians[name] for name in medians}
            print(f"{'  scaling over 1 thread':44} {scaling['zipfile']:8.2f}x {scaling['qel']:8.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=32, help="MiB in each member (default 32)")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--members", type=int, default=4835, help="members of each small-member archive (default 4835)")
    parser.add_argument("--only", choices=["large", "small"], help="only the large or the small members")
    options = parser.parse_args()
    size = options.size << 20
    kinds = [("zipfile", zipfile.ZipFile), ("qel", qel.QelFile)]
    ways = [
        ("read()", lambda kind, paths: read_whole(kind, paths[0]), 1),
        ("open() by 64 KiB", lambda kind, paths: read_streamed(kind, paths[0]), 1),
        ("read() x2 threads", read_on_two_threads, 2),
    ]
    print(f"qel {qel.__version__}, Python {sys.version.split()[0]}, members of {options.size} MiB, "
          f"median of {options.repetitions}; MB/s of member data")
    with tempfile.TemporaryDirectory(prefix="qel-bench-") as directory:
        if options.only != "small":
            large_members(directory, size, options, kinds, ways)
        if options.only != "large":
            small_members(directory, options, kinds, options.members, 200, 40960)
            small_members(directory, options, kinds, max(1, options.members // 12), 16384, 262144)


def large_members(directory, size, options, kinds, ways):
    print(f"{'member':22} {'way':20} {'zipfile':>9} {'qel':>9} {'ratio':>7}")
    for what, paths in make_archives(directory, size):
        for _, kind in kinds:
            read_whole(kind, paths[0])   # warm: the file in the page cache
        for way, work, members in ways:
            times = {name: [] for name, _ in kinds}
            for _ in range(options.repetitions):
                for name, kind in kinds:
                    times[name].append(time_of(lambda: work(kind, paths)))
            rates = {name: members * size / statistics.median(t) / 1e6 for name, t in times.items()}
            print(f"{what:22} {way:20} {rates['zipfile']:9.0f} {rates['qel']:9.0f} "
                  f"{rates['qel'] / rates['zipfile']:6.2f}x")


if __name__ == "__main__":
    main()
