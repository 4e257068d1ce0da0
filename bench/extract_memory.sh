#!/bin/sh
# Peak memory of whole runs over one large member: extracting, testing and
# piping a 200 MB member, stored and deflated. The program's memory is fixed
# (two start-up buffers, the 32 KiB window, the decoder's tables), so the
# peak resident set must not grow with the member; the limit is 8 MB. Then
# the extraction of a 4 MB picture member, reassembled into a GIF, within
# 4 MB.
#
#   sh bench/extract_memory.sh [path/to/unqel] [size in MB]
#
# Needs /usr/bin/time (GNU time) and /usr/bin/python3 to build the archives.
set -eu

UNQEL=${1:-build/unqel}
MEGABYTES=${2:-200}
LIMIT_KB=8192

case "$UNQEL" in /*) ;; *) UNQEL="$(pwd)/$UNQEL" ;; esac
[ -x "$UNQEL" ] || { echo "no program at $UNQEL" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time at /usr/bin/time" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/unqel-memory-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

# Two archives of one member each, written in 1 MB pieces so that building
# them does not need the member in memory either. The data is text-like
# (compresses about 3:1) with a random tail on every line.
/usr/bin/python3 - "$WORK" "$MEGABYTES" <<'EOF'
import os, random, sys, zipfile
work, megabytes = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [b"window ", b"member ", b"archive ", b"stored ", b"deflate ", b"block ", b"the ", b"of "]
def piece():
    out = bytearray()
    while len(out) < 1 << 20:
        out += b"".join(random.choice(words) for _ in range(8)) + b"%08x\n" % random.getrandbits(32)
    return bytes(out[:1 << 20])
pieces = [piece() for _ in range(8)]
for name, method in (("stored.qel", zipfile.ZIP_STORED), ("deflated.qel", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(os.path.join(work, name), "w", compression=method, allowZip64=False) as z:
        with z.open("big.txt", "w", force_zip64=False) as member:
            for i in range(megabytes):
                member.write(pieces[i % len(pieces)])
EOF

failed=0
peak() {
    # Peak resident set of one run, in kB; the run's own output is dropped.
    label=$1
    shift
    ( cd "$WORK" && /usr/bin/time -f "%M %e" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/err.out" ) || {
        echo "$label: run failed" >&2
        cat "$WORK/err.out" >&2
        failed=1
    }
    read -r kb seconds <"$WORK/time.out"
    if [ -f "$WORK/big.txt" ]; then
        size=$(wc -c <"$WORK/big.txt")
        [ "$size" -eq $((MEGABYTES * 1048576)) ] || { echo "$label: wrote $size bytes" >&2; failed=1; }
    fi
    verdict=ok
    [ "$kb" -lt "$LIMIT_KB" ] || { verdict="OVER ${LIMIT_KB} kB"; failed=1; }
    printf '%-28s peak RSS %6s kB  %6ss  %s\n' "$label" "$kb" "$seconds" "$verdict"
    rm -f "$WORK/big.txt"
}

echo "member: ${MEGABYTES} MB ($(wc -c <"$WORK/deflated.qel") bytes deflated)"
for archive in stored deflated; do
    peak "extract $archive" "$UNQEL" -oq "$archive.qel"
    peak "test $archive" "$UNQEL" -tq "$archive.qel"
    peak "pipe $archive" "$UNQEL" -cq "$archive.qel"
done

# A picture member, 2048 x 2048 pixels of 8 bits like a photograph (gradients
# and noise, so the LZW string table fills and is cleared all the time),
# extracted and reassembled into a GIF: the encoder's table and buffers come
# on top of the extraction's, and the whole run stays below 4 MB.
/usr/bin/python3 - "$WORK" <<'EOF'
import os, random, struct, sys, zipfile
work, side = sys.argv[1], 2048
random.seed(2)
header = b"QEL000" + struct.pack("<5H", side, side, 8, 0, 256) + bytes(c for i in range(256) for c in (i, i, i, 0))
image = b"\x01" + struct.pack("<7H", 0, 0, side, side, 0, 8, 0) + bytes(1024)
rows = bytearray()
for y in range(side):
    noise = random.randbytes(side)
    rows += bytes(((x * 3 + y * 2) // 29 + ((x // 97 + y // 61) % 7) * 17 + noise[x] % 5) & 255 for x in range(side))
with zipfile.ZipFile(os.path.join(work, "picture.qel"), "w", compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr("picture.gif", header + image + bytes(rows) + b"\x03")
EOF
LIMIT_KB=4096
peak "extract picture.gif" "$UNQEL" -oq picture.qel
[ "$(head -c 6 "$WORK/picture.gif")" = GIF89a ] || { echo "picture.gif: not reassembled" >&2; failed=1; }
exit $failed
