#!/bin/sh
# Installs what this machine lacks for a job, with apt-get, only when missing:
#   sh scripts/setup.sh program   the compiler, CMake, libdeflate, zlib and Zopfli for qelpack,
#                                 and Python's headers for the module qel (building the
#                                 programs, the library and the module; the demo)
#   sh scripts/setup.sh test      also GoogleTest, giflib, groff, Python with Pillow, venv,
#                                 pip, setuptools and wheel, bsdtar and 7-Zip (the test suite)
#   sh scripts/setup.sh bench     also Google Benchmark (the yardsticks)
#   sh scripts/setup.sh fuzz      also clang with libFuzzer and the sanitizers' runtime (make fuzz)
#   sh scripts/setup.sh compare   Python, GNU time, bsdtar, 7-Zip, libdeflate and giflib
#                                 (the whole-process comparison, make bench-compare)
# With --check first it installs nothing: it names what is missing in one
# line and fails (make, make install and make uninstall run it so).
set -eu
check_only=
if [ "${1:-}" = --check ]; then
    check_only=1
    shift
fi
job=${1:-program}

need=""
want_command() { command -v "$1" >/dev/null 2>&1 || need="$need $2"; }
want_file() { [ -e "$1" ] || need="$need $2"; }

want_command g++ g++
want_command cmake cmake
want_command make make
# qelpack compresses with libdeflate, and with zlib beyond its memory bound;
# with Zopfli at -M.
want_file /usr/include/libdeflate.h libdeflate-dev
want_file /usr/include/zlib.h zlib1g-dev
want_file /usr/include/zopfli/zopfli.h libzopfli-dev
# The Python module qel is built for Debian's own Python, with its headers.
if [ -x /usr/bin/python3 ]; then
    /usr/bin/python3 -c "import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_path('include'), 'Python.h')))" \
        >/dev/null 2>&1 || need="$need python3-dev"
else
    need="$need python3 python3-dev"
fi
case "$job" in
test | bench)
    want_file /usr/include/gtest/gtest.h libgtest-dev
    # The library's example is built against the installed library with
    # pkg-config's flags.
    want_command pkg-config pkg-config
    want_file /usr/include/gif_lib.h libgif-dev
    want_command groff groff
    want_command python3 python3
    # Pillow for Debian's own Python, which the tests run as /usr/bin/python3.
    /usr/bin/python3 -c "import PIL" >/dev/null 2>&1 || need="$need python3-pil"
    # pip install of the tree into a venv, offline, with the distribution's
    # build tools (python/tests/test_pip_install.py).
    /usr/bin/python3 -c "import ensurepip, venv" >/dev/null 2>&1 || need="$need python3-venv"
    /usr/bin/python3 -m pip --version >/dev/null 2>&1 || need="$need python3-pip"
    /usr/bin/python3 -c "import setuptools" >/dev/null 2>&1 || need="$need python3-setuptools"
    /usr/bin/python3 -c "import wheel" >/dev/null 2>&1 || need="$need python3-wheel"
    want_command bsdtar libarchive-tools
    want_command 7zz 7zip
    # The shared library's ABI check (scripts/check_abi.sh).
    want_command abidw abigail-tools
    # zsh parses and runs the zsh completion in its tests.
    want_command zsh zsh
    ;;
esac
case "$job" in
bench)
    want_file /usr/include/benchmark/benchmark.h libbenchmark-dev
    ;;
esac
case "$job" in
fuzz)
    # The distribution's clang and its runtime come as a matching pair of
    # default-version packages; a clang that is there but lacks the libFuzzer
    # runtime gets the runtime of its own version.
    if command -v clang++ >/dev/null 2>&1; then
        fuzzer_runtime=$(clang++ -print-file-name="libclang_rt.fuzzer-$(uname -m).a")
        [ -e "$fuzzer_runtime" ] || need="$need libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
    else
        need="$need clang libclang-rt-dev"
    fi
    ;;
compare)
    want_command python3 python3
    want_file /usr/bin/time time
    want_command bsdtar libarchive-tools
    command -v 7zz >/dev/null 2>&1 || command -v 7z >/dev/null 2>&1 || need="$need 7zip"
    want_file /usr/include/libdeflate.h libdeflate-dev
    want_file /usr/include/gif_lib.h libgif-dev
    ;;
esac

[ -z "$need" ] && exit 0
if [ -n "$check_only" ]; then
    echo "setup: missing:$need (Debian package names; README.md names those of other systems): install, then run make again" >&2
    exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "setup: missing packages:$need (install them, or run as root)" >&2
    exit 1
fi
echo "setup: installing$need" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $need
