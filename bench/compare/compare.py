#!/usr/bin/env python3
"""Whole-process comparison of unqel with bsdtar, 7-Zip and Python's zipfile.

Builds the archives of corpus.py into a temporary directory, runs every
program on every workload in interleaved rounds (after one untimed round
that warms the page cache and checks each program's output), and prints,
per workload, unqel's median time, the best peer's, the median of the
round-by-round ratios and unqel's peak resident set; then the cost per file
at two tree sizes; then the same as a Markdown table. It draws the ratios as
an SVG chart.

    python3 bench/compare/compare.py [--unqel build-program/unqel] [--quick]
        [--scale F] [--rounds N] [--svg PATH] [--keep DIR] [--only KEYS]

`make bench-compare` builds unqel and installs the peers first. The scale
(also UNQEL_COMPARE_SCALE) multiplies every size: --quick is --scale 0.1
--rounds 3. Times are wall-clock seconds of whole processes, from fork to
wait4, with the archive in the page cache; CPU time and peak RSS come from
wait4's resource usage.
"""
import argparse
import datetime
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True     # no __pycache__ beside the sources
import chart  # noqa: E402
import corpus  # noqa: E402

UNQEL = "unqel"
BSDTAR = "bsdtar"
SEVENZIP = "7-Zip"
PYTHON = "Python zipfile"
FLOOR = "libdeflate+giflib"
COLOURS = {UNQEL: "#1f4e9c", BSDTAR: "#e08a1e", SEVENZIP: "#3a9a4a", PYTHON: "#8c8c8c", FLOOR: "#8a4fb0"}
RSS_LIMIT_KB = 4096
RSS_PER_WORKER_KB = 1024
THREAD_CAP = 8      # unqel's own cap on the threads it takes by itself (src/cli/thread_count.h)
TIME = "/usr/bin/time"

PY_EXTRACT = "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall()"
PY_TEST = "import sys, zipfile\nsys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)"
PY_PIPE = ("import shutil, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
           "for n in z.namelist():\n    with z.open(n) as f: shutil.copyfileobj(f, sys.stdout.buffer, 1 << 20)")


# ---- programs ----------------------------------------------------------------------

def find_programs(unqel):
    """The command of each program; exits with a hint when a peer is missing."""
    sevenzip = shutil.which("7zz") or shutil.which("7z")
    bsdtar = shutil.which("bsdtar")
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
    missing = [name for name, path in (("bsdtar (libarchive-tools)", bsdtar), ("7zz (7zip)", sevenzip)) if not path]
    if not os.access(TIME, os.X_OK):
        missing.append("GNU time (time)")
    if missing:
        sys.exit("compare: missing %s; run: sh scripts/setup.sh compare" % ", ".join(missing))
    if not os.access(unqel, os.X_OK):
        sys.exit("compare: no unqel at %s (make program)" % unqel)
    return {UNQEL: os.path.abspath(unqel), BSDTAR: bsdtar, SEVENZIP: sevenzip, PYTHON: python}


def build_floor(work):
    source = os.path.join(HERE, "gif_floor.cpp")
    binary = os.path.join(work, "gif_floor")
    command = ["g++", "-std=c++20", "-O3", "-DNDEBUG", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror",
               source, "-o", binary, "-ldeflate", "-lgif"]
    if subprocess.run(command).returncode != 0:
        sys.exit("compare: can't build the GIF floor (needs libdeflate-dev, libgif-dev: sh scripts/setup.sh compare)")
    return binary


def versions(programs):
    def first_line(command):
        try:
            text = subprocess.run(command, capture_output=True, text=True, timeout=20).stdout
        except (OSError, subprocess.TimeoutExpired):
            return "?"
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        return lines[0] if lines else "?"
    return {
        BSDTAR: first_line([programs[BSDTAR], "--version"]),
        SEVENZIP: first_line([programs[SEVENZIP]]),
        PYTHON: "Python " + first_line([programs[PYTHON], "-c", "import platform; print(platform.python_version())"]),
        "g++": first_line(["g++", "--version"]),
    }


def commands(programs, floor, mode, archive):
    """{program: (argv, stdout path or None)} for one mode; None stdout means
    /dev/null, "OUT" a file in the run's directory."""
    u, b, s, p = programs[UNQEL], programs[BSDTAR], programs[SEVENZIP], programs[PYTHON]
    if mode == "extract":
        return {UNQEL: ([u, "-o", "-q", archive], None),
                # As root bsdtar would also give every file the archive's owner
                # (an fchown each); a user's run does not, and neither does unqel.
                BSDTAR: ([b, "-xf", archive, "--no-same-owner"], None),
                SEVENZIP: ([s, "x", "-y", "-bso0", "-bsp0", archive], None),
                PYTHON: ([p, "-c", PY_EXTRACT, archive], None)}
    if mode == "test":
        # bsdtar has no test mode: -x to standard output decodes every member
        # and checks its CRC-32, and /dev/null takes the bytes for free.
        return {UNQEL: ([u, "-t", "-q", archive], None),
                BSDTAR: ([b, "-xOf", archive], None),
                SEVENZIP: ([s, "t", "-bso0", "-bsp0", archive], None),
                PYTHON: ([p, "-c", PY_TEST, archive], None)}
    if mode == "pipe":
        return {UNQEL: ([u, "-c", "-q", archive], "OUT"),
                BSDTAR: ([b, "-xOf", archive], "OUT"),
                SEVENZIP: ([s, "x", "-so", archive], "OUT"),
                PYTHON: ([p, "-c", PY_PIPE, archive], "OUT")}
    if mode == "gif":
        return {UNQEL: ([u, "-o", "-q", archive], None),
                FLOOR: ([floor, archive], None)}
    raise ValueError(mode)


# ---- one timed run ------------------------------------------------------------------

def run_once(argv, cwd, stdout, env=None):
    """Runs argv in cwd (with `env` added to the environment); returns
    (seconds, cpu seconds, peak RSS in kB, status).

    The program is started by GNU time, which reports its peak resident set:
    Linux keeps a process's peak across fork and exec, so a program forked
    straight from this (much larger) Python process would report Python's.
    The seconds are this process's, from the fork to wait4, and the CPU time
    wait4's (GNU time's own share is a fraction of a millisecond).
    """
    rss_path = os.path.join(cwd, os.pardir, "rss.txt")
    command = [TIME, "-f", "%M", "-o", rss_path, "--"] + argv
    out = os.open(stdout or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    err = os.open(os.path.join(cwd, os.pardir, "stderr.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    nothing = os.open(os.devnull, os.O_RDONLY)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.environ.update(env or {})
            os.chdir(cwd)
            os.dup2(nothing, 0)
            os.dup2(out, 1)
            os.dup2(err, 2)
            os.execv(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    for fd in (out, err, nothing):
        os.close(fd)
    with open(rss_path) as f:
        lines = f.read().split()
    rss = int(lines[-1]) if lines and lines[-1].isdigit() else -1
    return seconds, usage.ru_utime + usage.ru_stime, rss, os.waitstatus_to_exitcode(status)


def tree_facts(root):
    files = 0
    size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, name))
    return files, size


def check_output(workload, program, run_dir, out_path):
    """What a program left after the warm-up run, against the archive's facts."""
    facts = workload["facts"]
    mode = workload["mode"]
    if mode == "extract":
        files, size = tree_facts(run_dir)
        if files != facts["files"] or size != facts["bytes"]:
            return "made %d files of %d bytes, expected %d of %d" % (files, size, facts["files"], facts["bytes"])
    elif mode == "pipe":
        size = os.path.getsize(out_path)
        if not 0 <= size - facts["bytes"] < 256:    # unqel's title line comes first
            return "wrote %d bytes, expected %d" % (size, facts["bytes"])
    elif mode == "gif":
        files, _ = tree_facts(run_dir)
        if files != facts["files"]:
            return "made %d files, expected %d" % (files, facts["files"])
        for folder, _, names in os.walk(run_dir):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    if f.read(6) != b"GIF89a":
                        return "%s is not a GIF89a file" % name
    return None


def measure(workload, runs, rounds, work, log, envs=None):
    """Interleaved rounds; returns {program: [(seconds, cpu, rss), ...]}.
    `envs`: {program: environment added for it}."""
    run_dir = os.path.join(work, "run")
    out_path = os.path.join(work, "pipe.out")
    results = {program: [] for program in runs}
    for round_no in range(rounds + 1):
        for program, (argv, stdout) in runs.items():
            shutil.rmtree(run_dir, ignore_errors=True)
            os.mkdir(run_dir)
            seconds, cpu, rss, status = run_once(argv, run_dir, out_path if stdout == "OUT" else None,
                                                 (envs or {}).get(program))
            if status != 0:
                with open(os.path.join(work, "stderr.txt"), errors="replace") as f:
                    tail = f.read()[-2000:]
                sys.exit("compare: %s on %s exited with %d\n%s" % (program, workload["key"], status, tail))
            if round_no == 0:
                problem = check_output(workload, program, run_dir, out_path)
                if problem:
                    sys.exit("compare: %s on %s: %s" % (program, workload["key"], problem))
            else:
                results[program].append((seconds, cpu, rss))
        shutil.rmtree(run_dir, ignore_errors=True)
        if os.path.exists(out_path):
            os.remove(out_path)
    for program, samples in results.items():
        log("  %-18s %s" % (program, " ".join("%.3f" % s for s, _, _ in samples)))
    return results


# ---- the workloads ---------------------------------------------------------------------

def workloads(archives):
    big, small, scaling, stored, gif = (archives[k][1] for k in ("big", "small", "small-5k", "stored", "gif"))
    mb = corpus.MB

    def tree(f):
        return "%s small deflated files in %s directories" % (format(f["files"], ","), format(f["dirs"], ","))
    member = "one %d MB deflated member" % round(big["bytes"] / mb)
    member_chart = "%d MB member" % round(big["bytes"] / mb)
    stored_text = "%d MB in %d stored members" % (round(stored["bytes"] / mb), stored["files"])
    gifs = "four %d x %d stored-GIF members, extracted with reassembly" % (gif["side"], gif["side"])
    table = [
        ("big-x", "big", "extract", 0.15, member + ", extracted", [member_chart, "extract"]),
        ("big-t", "big", "test", 0.12, member + ", tested", [member_chart, "test"]),
        ("big-c", "big", "pipe", 0.25, member + ", piped to a file", [member_chart, "pipe"]),
        ("small-x", "small", "extract", 0.15, tree(small) + ", extracted",
         ["%sk small files" % round(small["files"] / 1000), "extract"]),
        ("small-t", "small", "test", 0.12, tree(small) + ", tested",
         ["%sk small files" % round(small["files"] / 1000), "test"]),
        ("stored-x", "stored", "extract", 0.30, stored_text + ", extracted", ["stored members", "extract"]),
        ("stored-t", "stored", "test", 0.15, stored_text + ", tested", ["stored members", "test"]),
        ("gif-x", "gif", "gif", 0.20, gifs, ["GIF members", "vs floor"]),
        ("small5k-x", "small-5k", "extract", None, tree(scaling) + ", extracted", None),
        ("small5k-t", "small-5k", "test", None, tree(scaling) + ", tested", None),
    ]
    return [{"key": key, "archive": archives[name][0], "facts": archives[name][1], "mode": mode,
             "target": target, "label": label, "chart": chart_label}
            for key, name, mode, target, label, chart_label in table]


def summarise(results):
    """Medians, the best peer and the round-by-round ratios to it."""
    peers = [p for p in results if p != UNQEL]
    median = {p: statistics.median(s for s, _, _ in results[p]) for p in results}
    best = min(peers, key=lambda p: median[p])
    rounds = len(results[best])
    ratio_to_best = {p: statistics.median(results[p][i][0] / results[best][i][0] for i in range(rounds))
                     for p in results}
    return {
        "median": median,
        "cpu": {p: statistics.median(c for _, c, _ in results[p]) for p in results},
        "rss": {p: statistics.median(r for _, _, r in results[p]) for p in results},
        "best": best,
        "ratio": ratio_to_best[UNQEL],
        "ratio_to_best": ratio_to_best,
    }


# ---- threads --------------------------------------------------------------------------------

def thread_counts():
    """1, 2, 4, 8 and all the CPUs this process may use (fewer on a smaller machine)."""
    cpus = len(os.sched_getaffinity(0))
    return [n for n in (1, 2, 4, 8) if n < cpus] + [cpus]


def thread_label(n):
    return "%d thread%s" % (n, "" if n == 1 else "s")


def measure_threads(workload, programs, floor, rounds, work, log):
    """unqel alone under UNQEL_THREADS=n for each count, interleaved: {n: (median s, speed-up, RSS kB)}."""
    argv = commands(programs, floor, workload["mode"], workload["archive"])[UNQEL]
    counts = thread_counts()
    runs = {thread_label(n): argv for n in counts}
    envs = {thread_label(n): {"UNQEL_THREADS": str(n)} for n in counts}
    results = measure(workload, runs, rounds, work, log, envs)
    median = {n: statistics.median(x for x, _, _ in results[thread_label(n)]) for n in counts}
    return {n: (median[n], median[counts[0]] / median[n],
                statistics.median(r for _, _, r in results[thread_label(n)])) for n in counts}


def print_threads(threaded):
    print()
    print("unqel's speed-up over UNQEL_THREADS=1 (median seconds; peak RSS):")
    for w, by_count in threaded:
        print("  %s" % w["label"])
        print("    " + "   ".join("%s: x%.2f (%s, %d kB)" % (thread_label(n), up, seconds_text(t), rss)
                                  for n, (t, up, rss) in by_count.items()))


def threads_markdown(threaded):
    counts = list(threaded[0][1]) if threaded else []
    lines = ["| workload | " + " | ".join(thread_label(n) for n in counts) + " |", "|---|" + "---|" * len(counts)]
    for w, by_count in threaded:
        lines.append("| %s | %s |" % (w["label"], " | ".join(
            "x%.2f, %s, %.1f MB" % (up, seconds_text(t), rss / 1024) for t, up, rss in by_count.values())))
    return "\n".join(lines)


THREAD_COLOURS = ["#9ab7e0", "#6a93cf", "#3f6fb8", "#1f4e9c", "#0d2b5e"]


def draw_threads(path, threaded, when, machine):
    """The speed-up of every charted workload at each thread count, each bar
    with its peak RSS."""
    groups = [{"label": w["chart"], "target": None,
               "bars": [(thread_label(n), up, "%.1f MB" % (rss / 1024)) for n, (_, up, rss) in by.items()]}
              for w, by in threaded if w["chart"]]
    if not groups:
        return
    labels = [b[0] for b in groups[0]["bars"]]
    chart.write_svg(path, "unqel on several threads: speed-up over UNQEL_THREADS=1",
                    "%s, %s; whole-process medians; each bar: speed-up \u00b7 peak RSS" % (when, machine), groups,
                    {label: THREAD_COLOURS[i % len(THREAD_COLOURS)] for i, label in enumerate(labels)}, cap=16.0,
                    axis_label="speed-up over one thread (higher is better)", target_legend=False)


# ---- reports -----------------------------------------------------------------------------

def seconds_text(s):
    return "%.3f s" % s if s < 10 else "%.1f s" % s


def verdict(w, summary):
    if w["target"] is None:
        return ""
    return "met" if summary["ratio"] <= w["target"] else "MISSED"


def rss_limit(w):
    """4 MB, and 1 MB more for each worker a test or a quiet pipe starts by itself."""
    workers = min(len(os.sched_getaffinity(0)), THREAD_CAP) if w["mode"] in ("test", "pipe") else 0
    return RSS_LIMIT_KB + RSS_PER_WORKER_KB * (workers if workers > 1 else 0)


def print_tables(done, facts):
    print()
    print("%-62s %9s  %-27s %6s %7s %9s  %s" % ("workload", "unqel", "best peer", "ratio", "target", "peak RSS", ""))
    for w, s in done:
        target = "<= %.2f" % w["target"] if w["target"] is not None else ""
        rss = s["rss"][UNQEL]
        print("%-62s %9s  %-27s %6.2f %7s %6d kB  %s%s" % (
            w["label"], seconds_text(s["median"][UNQEL]),
            "%s %s" % (s["best"], seconds_text(s["median"][s["best"]])), s["ratio"], target, rss,
            verdict(w, s), "" if rss <= rss_limit(w) else " RSS over %d kB" % rss_limit(w)))
    print()
    print("every program, median seconds (CPU seconds) / peak RSS:")
    for w, s in done:
        print("  %s" % w["label"])
        for p in s["median"]:
            print("    %-18s %8.3f s (%7.3f s CPU) %8d kB  x%.2f of the best peer" % (
                p, s["median"][p], s["cpu"][p], s["rss"][p], s["ratio_to_best"][p]))
    scaling = scaling_rows(done, facts)
    if scaling:
        print()
        print("cost per small file (median time / files):")
        for row in scaling:
            print("  %-8s %7s files: unqel %6.1f us, best peer (%s) %6.1f us" % row)


def scaling_rows(done, facts):
    by_key = {w["key"]: (w, s) for w, s in done}
    rows = []
    for mode, keys in (("extract", ("small5k-x", "small-x")), ("test", ("small5k-t", "small-t"))):
        for key in keys:
            if key in by_key:
                w, s = by_key[key]
                files = w["facts"]["files"]
                rows.append((mode, format(files, ","), 1e6 * s["median"][UNQEL] / files, s["best"],
                             1e6 * s["median"][s["best"]] / files))
    return rows


def markdown(done, facts, when, machine):
    lines = ["Figures of %s (%s):" % (when, machine), "",
             "| workload | unqel | best peer | unqel / best peer | target | unqel peak RSS |",
             "|---|---|---|---|---|---|"]
    for w, s in done:
        target = "≤ %.2f (%s)" % (w["target"], verdict(w, s)) if w["target"] is not None else "—"
        lines.append("| %s | %s | %s, %s | %.2f | %s | %.1f MB |" % (
            w["label"], seconds_text(s["median"][UNQEL]), s["best"], seconds_text(s["median"][s["best"]]),
            s["ratio"], target, s["rss"][UNQEL] / 1024))
    rows = scaling_rows(done, facts)
    if rows:
        lines += ["", "| small files | files | unqel per file | best peer per file |", "|---|---|---|---|"]
        for mode, files, u, best, b in rows:
            lines.append("| %s | %s | %.1f µs | %.1f µs (%s) |" % (mode, files, u, b, best))
    lines += ["", "| workload | " + " | ".join(COLOURS) + " |", "|---|" + "---|" * len(COLOURS)]
    for w, s in done:
        cells = ["%s (%.2f)" % (seconds_text(s["median"][p]), s["ratio_to_best"][p]) if p in s["median"] else ""
                 for p in COLOURS]
        lines.append("| %s | %s |" % (w["label"], " | ".join(cells)))
    return "\n".join(lines)


def draw(path, done, when, machine):
    groups = []
    for w, s in done:
        if not w["chart"]:
            continue
        order = [UNQEL] + sorted((p for p in s["median"] if p != UNQEL), key=lambda p: list(COLOURS).index(p))
        groups.append({"label": w["chart"], "target": w["target"],
                       "bars": [(p, s["ratio_to_best"][p]) for p in order]})
    if not groups:
        return
    used = [p for p in COLOURS if any(p == b for g in groups for b, _ in g["bars"])]
    chart.write_svg(path, "unqel beside bsdtar, 7-Zip and Python's zipfile: whole-process time",
                    "%s, %s; medians of round-by-round ratios, best peer = 1" % (when, machine), groups,
                    {p: COLOURS[p] for p in used})


def machine_text():
    model = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores" % (model, len(os.sched_getaffinity(0)))


# ---- the run -------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--unqel", default=os.path.join(REPO, "build-program", "unqel"))
    parser.add_argument("--quick", action="store_true", help="--scale 0.1 --rounds 3")
    parser.add_argument("--scale", type=float, default=float(os.environ.get("UNQEL_COMPARE_SCALE", "1")))
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("UNQEL_COMPARE_ROUNDS", "5")))
    parser.add_argument("--svg", help="chart to write (default bench/compare.svg; build-compare/ when scaled)")
    parser.add_argument("--keep", metavar="DIR", help="build the corpus in DIR and keep it")
    parser.add_argument("--corpus-only", action="store_true", help="build the corpus and stop (with --keep)")
    parser.add_argument("--only", help="comma-separated workload keys (big-x,big-t,big-c,small-x,...)")
    parser.add_argument("--no-threads", action="store_true", help="leave out the runs at each thread count")
    args = parser.parse_args()
    if args.quick:
        args.scale = min(args.scale, 0.1)
        args.rounds = min(args.rounds, 3)
    if args.svg is None:
        full = args.scale == 1 and args.rounds >= 5 and not args.only
        args.svg = os.path.join(REPO, "bench", "compare.svg") if full else os.path.join(
            REPO, "build-compare", "compare.svg")

    programs = find_programs(args.unqel)
    started = time.monotonic()
    if args.keep:
        work = os.path.abspath(args.keep)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="unqel-compare-")
    # A termination signal unwinds through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    def log(text):
        print(text, flush=True)
    try:
        when = datetime.date.today().isoformat()
        machine = "%s, load average %.1f" % (machine_text(), os.getloadavg()[0])
        log("compare: work in %s, scale %g, %d rounds; %s" % (work, args.scale, args.rounds, machine))
        for name, version in versions(programs).items():
            log("compare: %s: %s" % (name, version))
        floor = build_floor(work)
        archives = corpus.build(work, args.scale, log=log)
        log("compare: corpus built in %.0f s" % (time.monotonic() - started))
        if args.corpus_only:
            return
        chosen = workloads(archives)
        if args.only:
            keys = set(args.only.split(","))
            chosen = [w for w in chosen if w["key"] in keys]
        done = []
        for w in chosen:
            log("%s: %s" % (w["key"], w["label"]))
            results = measure(w, commands(programs, floor, w["mode"], w["archive"]), args.rounds, work, log)
            done.append((w, summarise(results)))
        threaded = []
        if not args.no_threads:
            for w in chosen:
                log("%s: unqel at %s threads" % (w["key"], ", ".join(str(n) for n in thread_counts())))
                threaded.append((w, measure_threads(w, programs, floor, args.rounds, work, log)))
        print_tables(done, archives)
        if threaded:
            print_threads(threaded)
        print()
        print(markdown(done, archives, when, machine))
        if threaded:
            print()
            print(threads_markdown(threaded))
        os.makedirs(os.path.dirname(args.svg), exist_ok=True)
        draw(args.svg, done, when, machine)
        if threaded:
            draw_threads(args.svg.replace(".svg", "-threads.svg"), threaded, when, machine)
        log("\ncompare: chart in %s; %.0f s in all, load %.1f at the end" % (
            os.path.relpath(args.svg), time.monotonic() - started, os.getloadavg()[0]))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
