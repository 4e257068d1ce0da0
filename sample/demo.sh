#!/bin/sh
# The demo of `make demo`: lists the sample archive, tests it, extracts it
# into a fresh demo-out/ and shows what came out.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
unqel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$top"

echo "\$ unqel -v sample/sample.qel"
"$unqel" -v sample/sample.qel
echo
echo "\$ unqel -t sample/sample.qel"
"$unqel" -t sample/sample.qel
echo
rm -rf demo-out
echo "\$ unqel sample/sample.qel -d demo-out"
"$unqel" sample/sample.qel -d demo-out
echo
echo "Extracted into demo-out/:"
find demo-out -type f | sort | while read -r f; do
    kind=$(head -c 6 "$f")
    case "$kind" in
    GIF89a) printf '  %-32s %6s bytes  GIF89a picture\n' "$f" "$(wc -c <"$f" | tr -d ' ')" ;;
    *) printf '  %-32s %6s bytes  text\n' "$f" "$(wc -c <"$f" | tr -d ' ')" ;;
    esac
done
