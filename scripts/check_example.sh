#!/bin/sh
# The documented examples against the installed library: installs the build
# into a scratch prefix, builds doc/examples/qel_list.c with pkg-config's
# flags (shared and static) and doc/examples/qel_cat.cpp with the compiler's
# default C++ standard, then both again through the CMake package
# (doc/examples/CMakeLists.txt: the shared library and the static one), runs
# them on the sample archive and checks what they give.
# Usage: check_example.sh SOURCE_DIR BUILD_DIR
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
c++ -Wall -Werror -o "$scratch/qel_cat" "$source_dir/doc/examples/qel_cat.cpp" $(pkg-config --cflags --libs unqel)
cmake -S "$source_dir/doc/examples" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$scratch/usr" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
cp "$scratch/cmake-build/qel_list" "$scratch/qel_list_cmake"
cp "$scratch/cmake-build/qel_cat" "$scratch/qel_cat_cmake"
libdir=$(pkg-config --variable=libdir unqel)
# qel_cat gives the entry's bytes (checked against its CRC by the library):
# the text as it stands in the sample's tree, a GIF entry as a GIF89a file.
for program in qel_cat qel_cat_cmake; do
    LD_LIBRARY_PATH=$libdir "$scratch/$program" "$source_dir/sample/sample.qel" docs/short.txt >"$scratch/short.txt"
    [ -s "$scratch/short.txt" ] || { echo "$program gave nothing"; exit 1; }
    LD_LIBRARY_PATH=$libdir "$scratch/$program" "$source_dir/sample/sample.qel" pictures/gradient.gif | head -c 6 |
        grep -q '^GIF89a$' || { echo "$program: no GIF"; exit 1; }
    if LD_LIBRARY_PATH=$libdir "$scratch/$program" "$source_dir/sample/sample.qel" DOCS/SHORT.TXT 2>"$scratch/err"; then
        echo "$program found a name that is not stored"; exit 1
    fi
    grep -q "no entry named DOCS/SHORT.TXT" "$scratch/err" || { echo "$program: $(cat "$scratch/err")"; exit 1; }
done
for program in qel_list qel_list_static qel_list_cmake; do
    out=$(LD_LIBRARY_PATH=$libdir "$scratch/$program" "$source_dir/sample/sample.qel")
    echo "$out" | head -n 1 | grep -q "^unqel [0-9.]*: [0-9]* entries$" || { echo "$program: $out"; exit 1; }
    if echo "$out" | tail -n +2 | grep -v ' OK$' >/dev/null; then echo "$program: an entry failed:"; echo "$out"; exit 1; fi
    [ "$(echo "$out" | wc -l)" -gt 1 ] || { echo "$program listed nothing"; exit 1; }
done
echo "examples: build with pkg-config and with CMake against the installed library, list and read the sample"
