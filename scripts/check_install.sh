#!/bin/sh
# Installs from a fresh copy of the source tree as a packager would, and
# checks the installation:
#   - make install DESTDIR=... PREFIX=/usr, then make uninstall with the
#     same settings, leaves nothing behind, files or directories;
#   - into a tree where some of the directories were there before, make
#     uninstall removes the directories the installation made and keeps
#     exactly those others;
#   - a plain CMake build's cmake --install installs the same files and
#     directories;
#   - no installed path is a file of the distribution's ii package (the
#     known clash), nor of any package installed here (dpkg -S);
#   - WITH_II=1 adds ii and nothing else, uninstall takes it away again,
#     and another package's ii put in its place is left alone.
# Usage: sh scripts/check_install.sh SOURCE_DIR [JOBS]
# Builds the programs twice (about half a minute on 2 cores).
set -eu

source_dir=$1
jobs=${2:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/unqel-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
faults=0
fault() {
    echo "FAULT: $*"
    faults=$((faults + 1))
}
# Every entry below a directory, one a line: path, type, link target.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P %y %l\n' | sort); }
# Every directory below a directory, one a line.
directories() { (cd "$1" && find . -mindepth 1 -type d -printf '%P\n' | sort); }

# A fresh copy: the tracked tree without builds, as a clone has it.
mkdir "$work/tree"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./demo-out --exclude=./stage -cf - . |
    tar -C "$work/tree" -xf -

make -s -C "$work/tree" install DESTDIR="$work/make" PREFIX=/usr JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; echo "FAULT: make install failed"; exit 1; }
listing "$work/make" >"$work/make.list"
directories "$work/make" >"$work/make.dirs"
for expected in usr/bin/unqel usr/bin/qelpack "usr/bin/vistrel l unqel" usr/share/man/man1/unqel.1 \
    usr/share/man/man1/qelpack.1 "usr/share/man/man1/vistrel.1 l unqel.1" \
    usr/share/bash-completion/completions/unqel usr/share/bash-completion/completions/qelpack \
    usr/share/zsh/vendor-completions/_unqel usr/share/zsh/vendor-completions/_qelpack usr/share/doc/unqel/LICENSE; do
    grep -q "^$expected" "$work/make.list" || fault "make install did not install $expected"
done

# The distribution's ii package (1.8-3, as dpkg -c lists it): man pages are
# compressed there, so a page is compared without its .gz.
for taken in usr/bin/ii usr/share/man/man1/ii.1 usr/share/doc/ii/README usr/share/doc/ii/copyright; do
    if grep -q "^$taken\(\.gz\)\? " "$work/make.list"; then fault "$taken belongs to the ii package"; fi
done
if command -v dpkg >/dev/null 2>&1; then
    while read -r path type target; do
        owner=$(dpkg -S "/$path" 2>/dev/null || true)
        [ -z "$owner" ] || fault "/$path belongs to an installed package: $owner"
    done <"$work/make.list"
fi

make -s -C "$work/tree" uninstall DESTDIR="$work/make" PREFIX=/usr JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make uninstall failed"; }
left=$(cd "$work/make" && find . -mindepth 1)
[ -z "$left" ] || fault "make uninstall left: $left"

# Some of the directories there before: those stay, and only those.
mkdir -p "$work/before/usr/bin" "$work/before/usr/share/man/man1" "$work/before/usr/share/zsh"
directories "$work/before" >"$work/before.dirs"
make -s -C "$work/tree" install DESTDIR="$work/before" PREFIX=/usr JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make install over directories there before failed"; }
directories "$work/before" >"$work/before.installed"
cmp -s "$work/before.installed" "$work/make.dirs" ||
    { fault "make install made other directories over some there before:"; diff "$work/make.dirs" "$work/before.installed" || true; }
make -s -C "$work/tree" uninstall DESTDIR="$work/before" PREFIX=/usr JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make uninstall over directories there before failed"; }
grep -q "left in place" "$work/log" && { fault "make uninstall left something in place:"; cat "$work/log"; }
left=$(cd "$work/before" && find . -mindepth 1 ! -type d)
[ -z "$left" ] || fault "make uninstall over directories there before left files: $left"
directories "$work/before" >"$work/before.left"
cmp -s "$work/before.left" "$work/before.dirs" ||
    { fault "make uninstall did not keep exactly the directories there before:"; diff "$work/before.dirs" "$work/before.left" || true; }

# Plain CMake, as the README shows it, into a second staging tree.
cmake -S "$work/tree" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release -DUNQEL_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >"$work/log" 2>&1 &&
    cmake --build "$work/cmake-build" -j "$jobs" >>"$work/log" 2>&1 &&
    DESTDIR="$work/cmake" cmake --install "$work/cmake-build" >>"$work/log" 2>&1 ||
    { cat "$work/log"; echo "FAULT: the CMake build or its install failed"; exit 1; }
listing "$work/cmake" >"$work/cmake.list"
if ! cmp -s "$work/make.list" "$work/cmake.list"; then
    fault "make install and cmake --install differ:"
    diff "$work/make.list" "$work/cmake.list" || true
fi
directories "$work/cmake" >"$work/cmake.dirs"
if ! cmp -s "$work/make.dirs" "$work/cmake.dirs"; then
    fault "make install and cmake --install make different directories:"
    diff "$work/make.dirs" "$work/cmake.dirs" || true
fi

# The name ii when asked for; a foreign ii, installed over ours or beside
# it, survives uninstalling.
make -s -C "$work/tree" install DESTDIR="$work/ii" PREFIX=/usr WITH_II=1 JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make install WITH_II=1 failed"; }
listing "$work/ii" | grep -v -x -F -f "$work/make.list" >"$work/ii.list" || true
printf '%s\n' "usr/bin/ii l unqel" "usr/share/bash-completion/completions/ii f " "usr/share/man/man1/ii.1 l unqel.1" \
    "usr/share/zsh/vendor-completions/_ii f " >"$work/ii.expected"
cmp -s "$work/ii.list" "$work/ii.expected" || { fault "WITH_II=1 added other than ii's four names:"; cat "$work/ii.list"; }
make -s -C "$work/tree" uninstall DESTDIR="$work/ii" PREFIX=/usr JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make uninstall after WITH_II=1 failed"; }
left=$(cd "$work/ii" && find . -mindepth 1)
[ -z "$left" ] || fault "make uninstall after WITH_II=1 left: $left"
# Another package's ii put in place of ours after we installed it.
make -s -C "$work/tree" install DESTDIR="$work/foreign" PREFIX=/usr WITH_II=1 JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make install WITH_II=1 failed"; }
rm -f "$work/foreign/usr/bin/ii" "$work/foreign/usr/share/man/man1/ii.1"
echo "an IRC client" >"$work/foreign/usr/bin/ii"
echo ".TH II 1" >"$work/foreign/usr/share/man/man1/ii.1"
make -s -C "$work/tree" uninstall DESTDIR="$work/foreign" PREFIX=/usr JOBS="$jobs" >"$work/log" 2>&1 ||
    { cat "$work/log"; fault "make uninstall under a foreign ii failed"; }
left=$(cd "$work/foreign" && find . -mindepth 1 ! -type d | sort | tr '\n' ' ')
[ "$left" = "./usr/bin/ii ./usr/share/man/man1/ii.1 " ] && [ "$(cat "$work/foreign/usr/bin/ii")" = "an IRC client" ] ||
    fault "the foreign ii did not survive alone: $left"

if [ "$faults" -ne 0 ]; then
    echo "install check: $faults faults"
    exit 1
fi
echo "install check: make install and cmake --install install the same $(wc -l <"$work/make.list") files in $(wc -l <"$work/make.dirs") directories; uninstall leaves nothing, and keeps the directories there before"
