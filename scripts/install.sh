#!/bin/sh
# Installs a built unqel below a prefix:
#   PREFIX/bin/unqel               the program
#   PREFIX/bin/vistrel, ii         links to it (the name chooses Vistrel mode)
#   PREFIX/share/man/man1/unqel.1  the manual, with vistrel.1 and ii.1 linked to it
#   PREFIX/bin/qelpack             the packer, built beside unqel
#   PREFIX/share/man/man1/qelpack.1  its manual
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
packer="$(dirname "$binary")/qelpack"
packer_manual="$source_dir/doc/qelpack.1"

if [ ! -f "$binary" ] || [ ! -x "$binary" ]; then
    echo "install.sh: no built program at $binary (run make first)" >&2
    exit 1
fi
if [ ! -f "$packer" ] || [ ! -x "$packer" ]; then
    echo "install.sh: no built program at $packer (run make first)" >&2
    exit 1
fi
for page in "$manual" "$packer_manual"; do
    if [ ! -f "$page" ]; then
        echo "install.sh: manual page $page is missing" >&2
        exit 1
    fi
done

bin_dir="$prefix/bin"
man_dir="$prefix/share/man/man1"
mkdir -p "$bin_dir" "$man_dir"

# Copy under a temporary name and rename, so that a running program is
# never overwritten in place.
install_program() {
    cp "$1" "$bin_dir/.$2.new"
    chmod 755 "$bin_dir/.$2.new"
    mv -f "$bin_dir/.$2.new" "$bin_dir/$2"
}
install_program "$binary" unqel
install_program "$packer" qelpack

# Relative links keep working when the tree is staged with DESTDIR and
# moved into place later.
for name in vistrel ii; do
    rm -f "$bin_dir/$name"
    ln -s unqel "$bin_dir/$name"
done

cp "$manual" "$man_dir/unqel.1"
chmod 644 "$man_dir/unqel.1"
cp "$packer_manual" "$man_dir/qelpack.1"
chmod 644 "$man_dir/qelpack.1"
for name in vistrel ii; do
    rm -f "$man_dir/$name.1"
    ln -s unqel.1 "$man_dir/$name.1"
done

echo "installed unqel, vistrel, ii and qelpack in $bin_dir, manuals in $man_dir"
