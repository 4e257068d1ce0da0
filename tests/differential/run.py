#!/usr/bin/python3
"""The differential test of the whole programs: every case is run twice and
the two results (exit status, standard output, the error stream and the
tree left in the working directory) must be the same.

Two ways to run a case twice:

  before and after: two builds, the same case
      tests/differential/run.py --a ../before/build --b build
  one build, two environments (what the multi-core work is held to)
      tests/differential/run.py --a build --env-a UNQEL_THREADS=1 --env-b UNQEL_THREADS=8

--a and --b name a directory holding `unqel` and `qelpack`, or the unqel
binary itself (qelpack then beside it, or given with --a-qelpack). Vistrel
mode is unqel started under the name `vistrel` (or `ii`, or with -Z).
Without --b, side b uses side a's binaries.

The cases (harness.py says what is compared, cases.py what is run):
fixture archives under a table of modes, existing files and answers; the
end-to-end tests' requests (--e2e DIR: a dump made by running e2e_tests with
UNQEL_CASE_DUMP=DIR); mutated archives (--mutations N, --seed S); GIF
members whose reassembly fails after a good CRC (gifs); archives of one
large deflated member each, whole and with faults (large); qelpack over a
small tree; failed writes and signals at a question (limits).
--families picks some of them.

It prints the first differences (the case, the stream or path, an excerpt)
and exits with 1 when any case differs, 0 otherwise; 2 on a usage error.
"""

import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases as case_families  # noqa: E402
from harness import Side, compare_results, remove_tree, run  # noqa: E402

FAMILIES = ("fixtures", "e2e", "mutated", "gifs", "large", "pack", "limits")


def side_of(label, where, qelpack, env):
    if os.path.isdir(where):
        unqel, packer = os.path.join(where, "unqel"), os.path.join(where, "qelpack")
    else:
        unqel, packer = where, os.path.join(os.path.dirname(where), "qelpack")
    packer = qelpack or packer
    for path in (unqel, packer):
        if not os.access(path, os.X_OK):
            sys.exit("%s: %s is not an executable program" % (label, path))
    entries = []
    for entry in env:
        if "=" not in entry:
            sys.exit("%s: the environment entry %r has no '='" % (label, entry))
        entries.append(os.fsencode(entry))
    return Side(label, os.path.abspath(unqel), os.path.abspath(packer), entries)


def describe(side):
    extra = " ".join(e.decode(errors="replace") for e in side.env)
    return "%s (%s%s)" % (side.unqel, "qelpack %s" % side.qelpack, ", " + extra if extra else "")


def collect(options, side_a, work):
    chosen = options.families.split(",") if options.families else list(FAMILIES)
    for family in chosen:
        if family not in FAMILIES:
            sys.exit("unknown family %r (the families: %s)" % (family, ", ".join(FAMILIES)))
    found, skipped = [], {}
    if "fixtures" in chosen:
        found += case_families.fixture_cases()
    if "e2e" in chosen:
        if options.e2e:
            dumped, skipped = case_families.e2e_cases(options.e2e)
            if not dumped:
                sys.exit("no end-to-end cases in %s (run e2e_tests with UNQEL_CASE_DUMP=%s)"
                         % (options.e2e, options.e2e))
            found += dumped
        elif options.families:
            sys.exit("the e2e family needs --e2e DIR")
        else:
            print("left out: the end-to-end requests (--e2e DIR, after UNQEL_CASE_DUMP=DIR build/tests/e2e_tests)")
    if "mutated" in chosen:
        found += case_families.mutated_cases(options.mutations, options.seed, side_a.qelpack, work)
    if "gifs" in chosen:
        found += case_families.refused_gif_cases()
    if "large" in chosen:
        found += case_families.large_member_cases(os.path.join(work, "large"))
    if "pack" in chosen:
        found += case_families.pack_cases()
    if "limits" in chosen:
        found += case_families.limits_cases(side_a.qelpack, work)
    if options.match:
        found = [c for c in found if options.match in c.name]
    return found, skipped


def run_both(case, sides):
    side_a, side_b, runs = sides
    result_a = run(case, side_a, runs)
    return result_a.status, compare_results(result_a, run(case, side_b, runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--a", required=True, help="side a: a build directory or the unqel binary")
    parser.add_argument("--b", help="side b (default: side a's binaries)")
    parser.add_argument("--a-qelpack", help="side a's qelpack, when not beside unqel")
    parser.add_argument("--b-qelpack", help="side b's qelpack")
    parser.add_argument("--env-a", action="append", default=[], metavar="NAME=VALUE",
                        help="in every case's environment on side a, in place of an entry of the same name "
                        "(repeatable)")
    parser.add_argument("--env-b", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--families", help="comma-separated: " + ", ".join(FAMILIES) + " (default: all; "
                        "e2e only with --e2e)")
    parser.add_argument("--e2e", metavar="DIR", help="the dumped end-to-end requests")
    parser.add_argument("--mutations", type=int, default=300, help="mutated archives (each run 3 ways)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--match", help="only the cases whose name holds this text")
    # Twice the CPUs: a run spends much of its time waiting for its files.
    parser.add_argument("--jobs", type=int, default=min(8, 2 * len(os.sched_getaffinity(0))))
    parser.add_argument("--show", type=int, default=10, help="differing cases shown in full")
    parser.add_argument("--list", action="store_true", help="list the case names and stop")
    options = parser.parse_args()

    side_a = side_of("a", options.a, options.a_qelpack, options.env_a)
    side_b = side_of("b", options.b or options.a, options.b_qelpack or (None if options.b else options.a_qelpack),
                     options.env_b)
    os.umask(0o022)
    work = tempfile.mkdtemp(prefix="unqel-diff-")
    try:
        all_cases, skipped = collect(options, side_a, os.path.join(work, "corpus"))
        if options.list:
            for case in all_cases:
                print(case.name)
            return 0
        print("a: %s\nb: %s" % (describe(side_a), describe(side_b)))
        runs = os.path.join(work, "runs")
        os.mkdir(runs)
        started = time.monotonic()

        differing, notes, statuses = [], 0, {}
        # Processes, not threads: laying out, reading and hashing the trees is
        # Python's own work. The cases with the most files go out first, so
        # that the longest does not come last; results are taken in order.
        with concurrent.futures.ProcessPoolExecutor(max(1, options.jobs)) as pool:
            futures = {}
            for index in sorted(range(len(all_cases)), key=lambda i: -len(all_cases[i].tree)):
                futures[index] = pool.submit(run_both, all_cases[index], (side_a, side_b, runs))
            for index, case in enumerate(all_cases):
                status, (differences, case_notes) = futures.pop(index).result()
                family = case.name.split(" ", 1)[0]
                statuses.setdefault(family, {})
                statuses[family][status] = statuses[family].get(status, 0) + 1
                notes += len(case_notes)
                if differences:
                    differing.append(case.name)
                    if len(differing) <= options.show:
                        print("\nDIFFERENT: %s" % case.name)
                        print("  argv: %s" % b" ".join(case.argv).decode(errors="replace"))
                        if case.stdin:
                            print("  stdin: %r" % case.stdin[:80])
                        for line in differences[:8]:
                            print("  " + line)
                        if len(differences) > 8:
                            print("  ... and %d more" % (len(differences) - 8))
                for note in case_notes:
                    print("note: %s: %s" % (case.name, note))
        elapsed = time.monotonic() - started
        print("\n%d cases, %d runs, %.1f s; exit statuses on side a:" % (len(all_cases), 2 * len(all_cases), elapsed))
        for family, counts in sorted(statuses.items()):
            print("  %-8s %4d cases: %s" % (family, sum(counts.values()), ", ".join(
                "%s x%d" % item for item in sorted(counts.items(), key=lambda item: str(item[0])))))
        for reason, count in sorted(skipped.items()):
            print("left out: %d dumped requests: %s" % (count, reason))
        if notes:
            print("%d notes (temporary GIF names)" % notes)
        if differing:
            if len(differing) > options.show:
                print("... %d more differing cases:" % (len(differing) - options.show))
                for name in differing[options.show:options.show + 30]:
                    print("  " + name)
            print("DIFFERENT: %d of %d cases" % (len(differing), len(all_cases)))
            return 1
        print("no difference")
        return 0
    finally:
        remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
