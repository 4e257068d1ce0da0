#!/bin/sh
# Packs the GIF files of this machine and the test pictures, and checks that
# each comes back frame for frame: qelpack ends with status 0 and says
# nothing, unqel tests the archive clean and extracts it, and for every
# picture
#   - the stored-GIF stream packed from the copy is the one packed from the
#     original (pixels, colour tables, places, every extension byte for byte:
#     delays, disposal, transparency, loop counts, comments), and
#   - Pillow shows the same frames (tests/pack/compare_gifs.py).
# Prints the figures; the exit status is 0 when every picture came back.
#
#   sh tests/pack/real_gifs_roundtrip.sh [BUILD_DIR [FOLDER ...]]
#
# BUILD_DIR holds qelpack and unqel (default build); the folders searched
# for *.gif and *.GIF default to the test pictures, /usr/share, /usr/lib,
# /usr/local/share, /opt and the home directory (with its Python trees).
# Files with the same bytes count once.
set -eu

SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$(pwd)/$BUILD" ;; esac
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- "$SOURCE/tests/pack/gifs" /usr/share /usr/lib /usr/local/share /opt "$HOME"
QELPACK="$BUILD/qelpack"
UNQEL="$BUILD/unqel"
[ -x "$QELPACK" ] && [ -x "$UNQEL" ] || { echo "no qelpack or unqel in $BUILD" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/real-gifs-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir "$WORK/in"

# One copy of each distinct file, named by its place in the list.
found=0
find "$@" -type f \( -name '*.gif' -o -name '*.GIF' \) 2>/dev/null | sort >"$WORK/found"
while IFS= read -r path; do
    found=$((found + 1))
    sum=$(md5sum <"$path" | cut -c1-32)
    grep -q "^$sum\$" "$WORK/sums" 2>/dev/null && continue
    echo "$sum" >>"$WORK/sums"
    # Only letters, digits, '_' and '-' before the suffix: names unqel
    # writes as they are.
    name=$(basename "$path")
    stem=$(printf '%s' "${name%.*}" | tr -c 'A-Za-z0-9_-' '_')
    cp "$path" "$WORK/in/$(printf '%04d' "$found")-$stem.${name##*.}"
done <"$WORK/found"
cd "$WORK"
pictures=$(ls in | wc -l)
bytes=$(cat in/* | wc -c)
echo "GIF files found: $found, distinct: $pictures, $bytes bytes"

failed=0
if "$QELPACK" -q all.qel in 2>pack.err; then status=0; else status=$?; fi
echo "qelpack status: $status, messages: $(wc -l <pack.err)"
[ "$status" -eq 0 ] && [ ! -s pack.err ] || { cat pack.err; failed=1; }
if "$UNQEL" -tqq all.qel >test.out 2>&1; then status=0; else status=$?; fi
echo "unqel -t status: $status"
[ "$status" -eq 0 ] || { cat test.out; failed=1; }
mkdir out
(cd out && "$UNQEL" -qq ../all.qel >/dev/null) || failed=1
echo "archive: $(stat -c %s all.qel) bytes ($(awk -v a="$(stat -c %s all.qel)" -v b="$bytes" \
    'BEGIN { printf "%.3f", a / b }') of the GIFs)"

# The stored-GIF streams of the originals and of the copies, side by side.
"$QELPACK" -q -0 original.qel in
(cd out && "$QELPACK" -q -0 ../copy.qel in)
/usr/bin/python3 - original.qel copy.qel <<'PY' || failed=1
import sys, zipfile

def written_back(stream):
    # An image without a local table records its LZW code size as its bits
    # per pixel, and the extractor writes a code size of at least 2.
    s = bytearray(stream)
    at = 1040
    while at < len(s):
        tag = s[at]
        at += 1
        if tag == 3:
            break
        if tag == 2:
            at += 4 + int.from_bytes(s[at:at + 4], "little")
        elif tag == 1:
            if s[at + 12] == 0 and s[at + 13] == 0 and s[at + 10] == 1 and s[at + 11] == 0:
                s[at + 10] = 2
            at += 1038 + int.from_bytes(s[at + 4:at + 6], "little") * int.from_bytes(s[at + 6:at + 8], "little")
    return bytes(s)

original, copy = (zipfile.ZipFile(name) for name in sys.argv[1:3])
names = [n for n in original.namelist() if not n.endswith("/")]
same = sum(1 for n in names if written_back(original.read(n)) == copy.read(n))
print("stored-GIF streams the same after the round trip: %d of %d" % (same, len(names)))
for n in names:
    if written_back(original.read(n)) != copy.read(n):
        print("  differs: " + n)
sys.exit(0 if same == len(names) and len(copy.namelist()) == len(original.namelist()) else 1)
PY

pairs=$WORK/pairs
: >"$pairs"
for f in in/*; do printf '%s\n%s\n' "$f" "out/$f" >>"$pairs"; done
if tr '\n' '\0' <"$pairs" | xargs -0 /usr/bin/python3 "$SOURCE/tests/pack/compare_gifs.py" >pillow.out; then
    echo "Pillow: every frame the same in all $pictures pictures"
else
    cat pillow.out
    echo "Pillow: $(wc -l <pillow.out) differences"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "all $pictures pictures came back frame for frame"
exit "$failed"
