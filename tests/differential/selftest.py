#!/usr/bin/python3
"""Checks that the differential test can fail: the comparer on trees and
results that differ in each way it looks at, and whole runs of the harness
whose two sides are made to differ (another time zone, another option in
the environment, an answer missing on standard input).

    tests/differential/selftest.py BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cases  # noqa: E402
from harness import (FIXED_TIME, Case, Result, Side, compare_results, compare_trees, lay_out,  # noqa: E402
                     remove_tree, run, snapshot, with_side_env)

BUILD = None
T = FIXED_TIME * 10**9


def side(label, env=()):
    return Side(label, os.path.join(BUILD, "unqel"), os.path.join(BUILD, "qelpack"), [os.fsencode(e) for e in env])


class Trees(unittest.TestCase):
    """Two trees laid out on disk, snapshot and compared."""

    BASE = [
        ("d", ".", 0o755, T),
        ("f", "a.txt", b"the same bytes\n", 0o644, T),
        ("d", "sub", 0o755, T),
        ("f", "sub/b.bin", bytes(range(256)) * 40, 0o644, T),
        ("l", "link", "a.txt", T),
    ]

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="unqel-diff-selftest-")

    def tearDown(self):
        remove_tree(self.base)

    def snapshot_of(self, entries, name):
        root = tempfile.mkdtemp(prefix=name, dir=self.base)
        lay_out(root, entries)
        return snapshot(root)

    def differences(self, changed):
        return compare_trees(self.snapshot_of(self.BASE, "a"), self.snapshot_of(changed, "b"))

    def replaced(self, path, entry):
        return [entry if e[1] == path else e for e in self.BASE]

    def test_the_same_tree_twice_compares_equal(self):
        self.assertEqual(self.differences(list(self.BASE)), ([], []))

    def test_each_kind_of_difference_is_found_and_named(self):
        table = [
            ("bytes", self.replaced("a.txt", ("f", "a.txt", b"the same bytez\n", 0o644, T)),
             "tree: a.txt: bytes differs at byte 13"),
            ("bytes deep in a file", self.replaced("sub/b.bin", ("f", "sub/b.bin", bytes(range(256)) * 39 + b"x" * 256,
                                                                 0o644, T)), "tree: sub/b.bin: bytes differs at byte 9984"),
            ("mode", self.replaced("a.txt", ("f", "a.txt", b"the same bytes\n", 0o444, T)),
             "tree: a.txt: mode a: 0644, b: 0444"),
            ("mtime", self.replaced("a.txt", ("f", "a.txt", b"the same bytes\n", 0o644, T + 2 * 10**9)),
             "tree: a.txt: mtime a: 2001-02-03 04:05:06 UTC"),
            ("directory time", self.replaced("sub", ("d", "sub", 0o755, T + 10**9)), "tree: sub: mtime"),
            ("type", self.replaced("link", ("f", "link", b"a.txt", 0o644, T)), "tree: link: type a: 'link', b: 'file'"),
            ("link target", self.replaced("link", ("l", "link", "sub", T)), "tree: link: link target a: b'a.txt', b: b'sub'"),
            ("a file more", self.BASE + [("f", "sub/new", b"", 0o644, T)], "tree: sub/new: only in b (file)"),
            ("a file less", [e for e in self.BASE if e[1] != "sub/b.bin"], "tree: sub/b.bin: only in a (file)"),
        ]
        for what, changed, expected in table:
            with self.subTest(what):
                differences, notes = self.differences(changed)
                self.assertEqual(notes, [])
                self.assertTrue(any(line.startswith(expected) for line in differences), differences)

    def test_temporary_gif_names_alone_are_a_note(self):
        a = self.snapshot_of(self.BASE + [("f", "sub/GAB12CD", b"GIF89a...", 0o644, T)], "a")
        b = self.snapshot_of(self.BASE + [("f", "sub/GZZ99XY", b"GIF89a...", 0o644, T)], "b")
        differences, notes = compare_trees(a, b)
        self.assertEqual(differences, [])
        self.assertEqual(len(notes), 1)
        self.assertIn("sub/GAB12CD", notes[0])

    def test_temporary_gif_files_that_differ_otherwise_are_a_difference(self):
        a = self.snapshot_of(self.BASE + [("f", "GAB12CD", b"GIF89a one", 0o644, T)], "a")
        b = self.snapshot_of(self.BASE + [("f", "GZZ99XY", b"GIF89a two", 0o644, T)], "b")
        differences, _ = compare_trees(a, b)
        self.assertIn("tree: GAB12CD: only in a (file)", differences)
        self.assertIn("tree: GZZ99XY: only in b (file)", differences)
        c = self.snapshot_of(self.BASE + [("f", "GAB12CD", b"GIF89a one", 0o644, T),
                                          ("f", "GAB12CE", b"GIF89a one", 0o644, T)], "c")
        differences, _ = compare_trees(a, c)
        self.assertEqual(differences, ["tree: temporary GIF files: 1 in a, 2 in b", "tree: GAB12CE: only in b (file)"])

    def test_one_temporary_gif_file_more_is_a_difference_whatever_the_names(self):
        # As a failed reassembly leaves them: the stream's GIF as far as it was
        # written, under a random name; one side leaves a second one.
        left = ("f", "sub/GAB12CD", b"GIF89a so far", 0o644, T)
        a = self.snapshot_of(self.BASE + [left], "a")
        b = self.snapshot_of(self.BASE + [("f", "sub/GZZ99XY", b"GIF89a so far", 0o644, T),
                                          ("f", "sub/GQQ11AA", b"GIF89a so far", 0o644, T)], "b")
        differences, notes = compare_trees(a, b)
        self.assertEqual(differences[0], "tree: temporary GIF files: 1 in a, 2 in b")
        self.assertEqual(len(differences), 2)
        self.assertRegex(differences[1], r"^tree: sub/G(ZZ99XY|QQ11AA): only in b \(file\)$")
        self.assertEqual(len(notes), 1)
        differences, notes = compare_trees(b, a)
        self.assertEqual(differences[0], "tree: temporary GIF files: 2 in a, 1 in b")

    def test_times_within_the_run_compare_as_such(self):
        root = os.path.join(self.base, "now")
        os.mkdir(root)
        lay_out(root, self.BASE)
        started = time.time_ns()
        with open(os.path.join(root, "made"), "wb") as out:
            out.write(b"x")
        shot = snapshot(root, started, time.time_ns())
        self.assertEqual(shot[b"made"][2], "during the run")
        self.assertEqual(shot[b"a.txt"][2], T)

    def test_a_sparse_file_compares_by_its_bytes(self):
        root = os.path.join(self.base, "sparse")
        os.mkdir(root)
        with open(os.path.join(root, "holes"), "wb") as out:
            out.truncate(80 << 20)
            out.seek(70 << 20)
            out.write(b"data in the middle")
        with open(os.path.join(root, "dense"), "wb") as out:
            for _ in range(70):
                out.write(bytes(1 << 20))
            out.write(b"data in the middle")
            out.write(bytes((10 << 20) - len(b"data in the middle")))
        shot = snapshot(root)
        self.assertEqual(shot[b"holes"][4], shot[b"dense"][4])
        with open(os.path.join(root, "dense"), "r+b") as out:
            out.seek(3 << 20)
            out.write(b"!")
        self.assertNotEqual(snapshot(root)[b"dense"][4], shot[b"dense"][4])


class Results(unittest.TestCase):
    def test_status_and_each_stream_are_named(self):
        tree = {b".": ("dir", 0o755, T, None, None, None, None)}
        a = Result(0, b"UNQEL v0.1\nsame\n", b"", tree)
        self.assertEqual(compare_results(a, Result(0, a.out, a.err, dict(tree))), ([], []))
        differences, _ = compare_results(a, Result(2, b"UNQEL v0.1\nsane\n", b"error", tree))
        self.assertEqual(differences[0], "exit status: a 0, b 2")
        self.assertTrue(differences[1].startswith("stdout differs at byte 13 (a: 16 bytes, b: 16 bytes)"))
        self.assertTrue(differences[2].startswith("stderr differs at byte 0 (a: 0 bytes, b: 5 bytes)"))

    def test_a_hang_or_a_sanitizer_report_fails_even_on_both_sides(self):
        tree = {b".": ("dir", 0o755, T, None, None, None, None)}
        for what, result, expected in (
                ("timeout", Result("timeout", b"", b"", tree), "side a: timeout"),
                ("asan", Result(1, b"", b"==1==ERROR: AddressSanitizer: heap-buffer-overflow", tree),
                 "side a: a sanitizer report: "),
                ("ubsan", Result(1, b"", b"x.cpp:3:5: runtime error: shift exponent", tree),
                 "side a: a sanitizer report: ")):
            with self.subTest(what):
                differences, _ = compare_results(result, result)
                self.assertEqual(len(differences), 2, differences)
                self.assertTrue(differences[0].startswith(expected), differences)

    def test_a_side_environment_takes_the_place_of_the_case_entry(self):
        self.assertEqual(with_side_env([b"TZ=UTC0", b"PATH=/bin", b"TZ=x"], [b"TZ=JST-9", b"UNQEL_THREADS=8"]),
                         [b"TZ=JST-9", b"PATH=/bin", b"UNQEL_THREADS=8"])


class Runs(unittest.TestCase):
    """The harness over the built programs, with sides made to differ."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="unqel-diff-selftest-")

    def tearDown(self):
        remove_tree(self.base)

    def sample_case(self, what):
        return next(c for c in cases.fixture_cases() if c.name == "fixture sample/sample.qel " + what)

    def test_the_same_side_twice_gives_the_same_result(self):
        for what in ("extract", "extract over existing, answers rename", "-c", "hostile tree, answers yes"):
            with self.subTest(what):
                case = self.sample_case(what)
                self.assertEqual(compare_results(run(case, side("a"), self.base), run(case, side("b"), self.base)),
                                 ([], []))

    def test_another_time_zone_moves_the_extracted_times(self):
        case = self.sample_case("extract")
        differences, _ = compare_results(run(case, side("a", ["TZ=UTC0"]), self.base),
                                         run(case, side("b", ["TZ=JST-9"]), self.base))
        self.assertIn("tree: README.TXT: mtime a: 2026-12-01 10:30:00 UTC", "\n".join(differences))

    def test_a_missing_answer_changes_streams_and_tree(self):
        case = self.sample_case("extract over existing, answers yes")
        unanswered = Case(case.name, case.argv, env=case.env, stdin=b"y\n", tree=case.tree)
        differences, _ = compare_results(run(case, side("a"), self.base), run(unanswered, side("b"), self.base))
        shown = "\n".join(differences)
        self.assertIn("stdout differs", shown)
        self.assertIn("stderr differs", shown)
        self.assertIn("tree: docs/notes.txt: bytes differs", shown)

    def test_the_command_fails_on_a_difference_and_passes_without(self):
        command = [sys.executable, os.path.join(HERE, "run.py"), "--a", BUILD, "--families", "fixtures",
                   "--match", "sample/sample.qel"]
        differing = subprocess.run(command + ["--env-a", "OPSEL=-q", "--env-b", "TZ=JST-9"], capture_output=True,
                                   text=True)
        self.assertEqual(differing.returncode, 1, differing.stdout + differing.stderr)
        self.assertIn("DIFFERENT: fixture sample/sample.qel -t", differing.stdout)
        self.assertIn("stdout differs", differing.stdout)
        self.assertIn("mtime", differing.stdout)
        same = subprocess.run(command + ["--env-a", "UNQEL_THREADS=1", "--env-b", "UNQEL_THREADS=8"],
                              capture_output=True, text=True)
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)
        self.assertIn("no difference", same.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    os.umask(0o022)
    unittest.main()
