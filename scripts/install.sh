#!/bin/sh
# Installs a built unqel below a prefix:
#   PREFIX/bin/unqel               the program
#   PREFIX/bin/vistrel, ii         links to it (the name chooses Vistrel mode)
#   PREFIX/share/man/man1/unqel.1  the manual, with vistrel.1 and ii.1 linked to it
# Usage: sh scripts/install.sh BUILT_BINARY DEST_PREFIX
# (the Makefile passes $(DESTDIR)$(PREFIX) as DEST_PREFIX). Running it again
# replaces what an earlier run installed.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: sh scripts/install.sh BUILT_BINARY DEST_PREFIX" >&2
    exit 2
fi
binary=$1
prefix=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
manual="$source_dir/doc/unqel.1"

if [ ! -f "$binary" ] || [ ! -x "$binary" ]; then
    echo "install.sh: no built program at $binary (run make first)" >&2
    exit 1
fi
if [ ! -f "$manual" ]; then
    echo "install.sh: manual page $manual is missing" >&2
    exit 1
fi

bin_dir="$prefix/bin"
man_dir="$prefix/share/man/man1"
mkdir -p "$bin_dir" "$man_dir"

# Copy under a temporary name and rename, so that a running unqel is never
# overwritten in place.
cp "$binary" "$bin_dir/.unqel.new"
chmod 755 "$bin_dir/.unqel.new"
mv -f "$bin_dir/.unqel.new" "$bin_dir/unqel"

# Relative links keep working when the tree is staged with DESTDIR and
# moved into place later.
for name in vistrel ii; do
    rm -f "$bin_dir/$name"
    ln -s unqel "$bin_dir/$name"
done

cp "$manual" "$man_dir/unqel.1"
chmod 644 "$man_dir/unqel.1"
for name in vistrel ii; do
    rm -f "$man_dir/$name.1"
    ln -s unqel.1 "$man_dir/$name.1"
done

echo "installed unqel, vistrel and ii in $bin_dir, manual in $man_dir"
