#!/bin/sh
# The documented example against the installed library: installs the build
# into a scratch prefix, builds doc/examples/qel_list.c with pkg-config's
# flags (shared and static), runs it on the sample archive and checks what it
# lists. Usage: check_example.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/usr" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$scratch/usr" -name unqel.pc | head -n 1)")
export PKG_CONFIG_PATH
cc -Wall -Werror -o "$scratch/qel_list" "$source_dir/doc/examples/qel_list.c" $(pkg-config --cflags --libs unqel)
cc -Wall -Werror -o "$scratch/qel_list_static" "$source_dir/doc/examples/qel_list.c" \
    $(pkg-config --cflags unqel) "$(pkg-config --variable=libdir unqel)/libunqel.a" $(pkg-config --libs-only-other --static unqel) -lstdc++ -lm
libdir=$(pkg-config --variable=libdir unqel)
for program in qel_list qel_list_static; do
    out=$(LD_LIBRARY_PATH=$libdir "$scratch/$program" "$source_dir/sample/sample.qel")
    echo "$out" | head -n 1 | grep -q "^unqel [0-9.]*: [0-9]* entries$" || { echo "$program: $out"; exit 1; }
    if echo "$out" | tail -n +2 | grep -v ' OK$' >/dev/null; then echo "$program: an entry failed:"; echo "$out"; exit 1; fi
    [ "$(echo "$out" | wc -l)" -gt 1 ] || { echo "$program listed nothing"; exit 1; }
done
echo "example: builds against the installed library and lists the sample"
