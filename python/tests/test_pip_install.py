"""`pip install .` of the source tree into a new virtual environment, offline,
with the distribution's setuptools (--no-build-isolation): the module builds
for the venv's interpreter, imports from the venv and reads an archive as
zipfile does. The tree is copied first (without its build directories), so
the build writes nothing into the source tree, which is checked too.

Run by ctest with QEL_TEST_SOURCE_DIR set to the source tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["QEL_TEST_SOURCE_DIR"]

# What the copy leaves out: build directories, the repository, byte code.
LEFT_OUT = ("build", ".git", "qel.egg-info", "__pycache__", "stage", "demo-out")


def left_out(directory, names):
    top = os.path.abspath(directory) == os.path.abspath(SOURCE)
    return [n for n in names if n == "__pycache__" or (top and n.startswith(LEFT_OUT))]


def listing(root):
    """Every file below `root` but those left out, with its size and time."""
    found = {}
    for top, directories, files in os.walk(root):
        directories[:] = [d for d in directories if d not in left_out(top, [d])]
        for name in files:
            if name in left_out(top, [name]):
                continue
            path = os.path.join(top, name)
            status = os.lstat(path)
            found[os.path.relpath(path, root)] = (status.st_size, status.st_mtime_ns)
    return found


CHECK = r"""
import os, sys, zipfile
import qel
venv = sys.argv[1]
assert os.path.realpath(qel.__file__).startswith(os.path.realpath(venv) + os.sep), qel.__file__
path = sys.argv[2]
with qel.QelFile(path) as archive, zipfile.ZipFile(path) as model:
    assert archive.namelist() == model.namelist()
    for info in model.infolist():
        if not info.is_dir():
            # A GIF member's stored bytes are what zipfile reads.
            raw = info.filename.lower().endswith(".gif")
            assert archive.read(info.filename, raw=raw) == model.read(info), info.filename
    print("read", len(archive.namelist()), "members with", qel.__file__)
"""


class PipInstall(unittest.TestCase):
    def test_pip_installs_the_tree_into_a_venv(self):
        before = listing(SOURCE)
        with tempfile.TemporaryDirectory(prefix="qel-pip-") as d:
            tree, venv = os.path.join(d, "tree"), os.path.join(d, "venv")
            shutil.copytree(SOURCE, tree, ignore=left_out, symlinks=True)
            # The venv sees the system's setuptools and wheel.
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
            python = os.path.join(venv, "bin", "python")
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("PYTHONPATH", "PYTHONHOME", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")}
            environment.update(TMPDIR=d, QEL_BUILD_JOBS="4", PIP_DISABLE_PIP_VERSION_CHECK="1",
                               PYTHONDONTWRITEBYTECODE="1")
            done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                                   "--no-deps", "--no-cache-dir", tree],
                                  cwd=d, env=environment, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            sample = os.path.join(SOURCE, "sample", "sample.qel")
            done = subprocess.run([python, "-c", CHECK, venv, sample], cwd=d, env=environment,
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("read", done.stdout)
        self.assertEqual(listing(SOURCE), before)


if __name__ == "__main__":
    unittest.main()
