#!/bin/sh
# qelpack against the ZIP makers of the same GIFs, in one run: sizes by kind
# of picture (and the GIFs' own size), the time to pack at the default level
# against bsdtar, unqel's time to test and extract what qelpack made, and
# qelpack's peak memory on large members and on the whole set; then the
# thread-count curve: qelpack's time at each -j on three trees (many small
# files, a copy of /usr/share/doc; a few large files; GIFs, the test set of
# tests/pack/gifs many times over), with the default it chooses.
#
#   sh bench/pack_bench.sh [build dir with qelpack and unqel] [threads]
#
# With "threads" only the thread-count curve is run (THREAD_COUNTS lists the -j
# values, default "1 2 3 4 6 8 10 12 15"; RUNS the runs of each, default 7).
#
# Needs /usr/bin/python3 with Pillow, bsdtar, 7zz, farm-bench (times whole
# commands; the timing part is skipped without it) and GNU time.
set -eu

BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$(pwd)/$BUILD" ;; esac
QELPACK="$BUILD/qelpack"
UNQEL="$BUILD/unqel"
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$QELPACK" ] && [ -x "$UNQEL" ] || { echo "no qelpack or unqel in $BUILD" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qelpack-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"
PART=${2:-all}

# The thread-count curve: farm-bench's median wall time of qelpack -q -f at
# each -j and without one (the default), on each tree.
thread_curve() {
    mkdir -p trees/small trees/large trees/gifs
    cp -r /usr/share/doc trees/small/doc 2>/dev/null || true
    /usr/bin/python3 - trees/large <<'PY'
import os, random, sys
random.seed(2)
words = [b"member ", b"archive ", b"picture ", b"stored ", b"pixels ", b"the ", b"of ", b"\n"]
piece = b"".join(random.choice(words) for _ in range(400000))[: 1 << 20]
noise = random.randbytes(1 << 20)
for n in range(8):
    with open(os.path.join(sys.argv[1], "large%d.bin" % n), "wb") as f:
        for k in range(24):
            f.write(noise if (k + n) % 4 == 0 else piece)
PY
    for n in $(seq 1 300); do cp -r "$SOURCE/tests/pack/gifs" "trees/gifs/set$n"; done
    echo "## Thread count: median wall seconds of qelpack -q -f at each -j (farm-bench -n ${RUNS:-7})"
    echo
    for tree in small large gifs; do
        echo "- $tree: $(find "trees/$tree" -type f | wc -l) files, $(du -sm "trees/$tree" | cut -f1) MB"
    done
    echo
    line="| tree |"
    rule="|---|"
    for j in ${THREAD_COUNTS:-1 2 3 4 6 8 10 12 15} default; do line="$line -j$j |"; rule="$rule---|"; done
    echo "$line" | sed 's/-jdefault/default/'
    echo "$rule"
    for tree in small large gifs; do
        line="| $tree |"
        for j in ${THREAD_COUNTS:-1 2 3 4 6 8 10 12 15} default; do
            if [ "$j" = default ]; then set --; else set -- -j "$j"; fi
            (cd trees && farm-bench -n "${RUNS:-7}" --timeout 600 -- "$QELPACK" -q -f "$@" ../curve.qel "$tree") \
                >"$WORK/fb.out" 2>&1
            median=$(awk '/wall/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.]+$/) { n++; if (n == 2) { print $i; exit } } }' "$WORK/fb.out")
            line="$line ${median:-?} |"
        done
        echo "$line"
    done
    echo
    rm -rf trees curve.qel
}

if [ "$PART" = threads ]; then
    command -v farm-bench >/dev/null 2>&1 || { echo "the thread-count curve needs farm-bench" >&2; exit 2; }
    thread_curve
    exit 0
fi
/usr/bin/python3 "$SOURCE/bench/make_bench_gifs.py" gifs
# A real picture of the machine set that qelpack cannot pack goes into no archive.
for f in gifs/machine/*.gif; do
    "$QELPACK" -q "$WORK/check.qel" "$f" 2>/dev/null || rm -f "$f"
    rm -f "$WORK/check.qel"
done
KINDS="photo drawing animation machine"

size() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "## Sizes (bytes, and ratio to the GIFs' own size)"
echo
echo "| kind | files | GIFs | qelpack | qelpack -9 | qelpack -M | bsdtar | 7-Zip | 7-Zip -mx=9 | zipfile -9 |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for kind in $KINDS all; do
    if [ "$kind" = all ]; then set -- $KINDS; else set -- "$kind"; fi
    files=$(cd gifs && find "$@" -type f | wc -l)
    gifs=$(cd gifs && find "$@" -type f -exec cat {} + | wc -c)
    rm -f out.*
    (cd gifs && "$QELPACK" -q ../out.default.qel "$@" && "$QELPACK" -q -9 ../out.nine.qel "$@" &&
        "$QELPACK" -q -M ../out.max.qel "$@" && bsdtar --format zip -cf ../out.bsdtar.zip "$@" &&
        7zz a -tzip ../out.7z.zip "$@" >/dev/null && 7zz a -tzip -mx=9 ../out.7z9.zip "$@" >/dev/null &&
        /usr/bin/python3 -c "
import sys, zipfile, os
with zipfile.ZipFile('../out.py.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for top in sys.argv[1:]:
        for d, _, fs in sorted(os.walk(top)):
            for f in sorted(fs): z.write(os.path.join(d, f))
" "$@")
    line="| $kind | $files | $gifs"
    for archive in out.default.qel out.nine.qel out.max.qel out.bsdtar.zip out.7z.zip out.7z9.zip out.py.zip; do
        line="$line | $(size $archive) ($(ratio "$(size $archive)" "$gifs"))"
    done
    echo "$line |"
done
echo

if command -v farm-bench >/dev/null 2>&1; then
    echo "## Time to pack at the default level against bsdtar (farm-bench medians, ratio qelpack / bsdtar)"
    echo
    for kind in $KINDS all; do
        if [ "$kind" = all ]; then set -- $KINDS; else set -- "$kind"; fi
        (cd gifs && farm-bench -n 9 --vs "bsdtar --format zip -cf ../t.zip $*" -- "$QELPACK" -q -f ../t.qel "$@") \
            >"$WORK/fb.out" 2>&1
        echo "- $kind:"
        grep -E 'wall' "$WORK/fb.out" | sed 's/^/      /'

    done
    echo
    echo "## unqel on the archive qelpack made of everything (default level)"
    echo
    (cd gifs && "$QELPACK" -q -f ../all.qel $KINDS)
    members=$(cd gifs && "$QELPACK" -q -0 -f ../stored.qel $KINDS && cd .. && size stored.qel)
    "$UNQEL" -t -qq all.qel >/dev/null 2>&1 || echo "unqel -t failed on all.qel"
    farm-bench -n 5 -- "$UNQEL" -t -qq all.qel >"$WORK/fb.out" 2>&1
    echo "- test (-t): $(grep -E '^A wall' "$WORK/fb.out") for $members bytes of members"
    mkdir -p x
    farm-bench -n 5 -- sh -c "cd '$WORK/x' && exec '$UNQEL' -o -qq ../all.qel" >"$WORK/fb.out" 2>&1
    echo "- extraction with GIF reassembly: $(grep -E '^A wall' "$WORK/fb.out")"
    echo
fi

echo "## Peak memory (GNU time, kB)"
echo
mkdir -p big
/usr/bin/python3 - big <<'PY'
import os, random, sys
random.seed(1)
words = [b"member ", b"archive ", b"picture ", b"stored ", b"pixels ", b"the ", b"of "]
piece = b"".join(random.choice(words) for _ in range(200000))[: 1 << 20]
with open(os.path.join(sys.argv[1], "text.bin"), "wb") as f:
    for _ in range(200):
        f.write(piece)
sys.path.insert(0, os.path.join(os.environ.get("SOURCE", "."), "tests", "pack"))
PY
SOURCE="$SOURCE" /usr/bin/python3 -c "
import sys; sys.path.insert(0, '$SOURCE/tests/pack')
import make_gif_corpus as c
c.save_indexed(c.photo(4800, 4000, 5), 'big/large.gif', 256, True)
"
for setting in "" -M; do
    for input in big/text.bin big/large.gif; do
        /usr/bin/time -f "%M" -o mem.out "$QELPACK" -q $setting -f mem.qel "$input"
        echo "- qelpack ${setting:-(default)} $input ($(size "$input") bytes): $(cat mem.out) kB"
    done
done
for setting in "" -M; do
    (cd gifs && /usr/bin/time -f "%M" -o ../mem.out "$QELPACK" -q $setting -f ../mem.qel $KINDS)
    echo "- qelpack ${setting:-(default)} on the whole set above: $(cat mem.out) kB"
done

if command -v farm-bench >/dev/null 2>&1; then thread_curve; fi
