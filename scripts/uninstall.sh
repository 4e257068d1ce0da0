#!/bin/sh
# Removes what `make install` (cmake --install) put below DESTDIR and
# PREFIX, and nothing else:
#   sh scripts/uninstall.sh BUILD_DIR DESTDIR PREFIX
# It learns the set by staging the build's own install rules in a scratch
# directory, so it needs the build (the Makefile makes it first), not a
# record of an earlier run; `make clean` in between does no harm. The
# pieces of the name ii, installed only when asked for, are removed only
# where they are still unqel's (a link to unqel, a file as unqel installs
# it): the same names belong to another program otherwise.
# Directories left empty are removed when they are unqel's own
# (share/doc/unqel and the like) or lie in a staged tree (DESTDIR given);
# other emptied directories (bin, share/man/man1 below a real prefix) are
# named, and left in place.
set -eu
# One path a line: prefixes may hold spaces.
IFS='
'

if [ $# -ne 3 ]; then
    echo "usage: sh scripts/uninstall.sh BUILD_DIR DESTDIR PREFIX" >&2
    exit 2
fi
build=$1
destdir=$2
prefix=$3
if [ ! -f "$build/cmake_install.cmake" ]; then
    echo "uninstall.sh: no build in $build (run make first)" >&2
    exit 1
fi

stage=$(mktemp -d "${TMPDIR:-/tmp}/unqel-uninstall.XXXXXX")
trap 'rm -rf "$stage"' EXIT
trap 'exit 1' INT TERM
DESTDIR=$stage/all cmake --install "$build" --prefix "$prefix" >/dev/null
DESTDIR=$stage/ii cmake --install "$build" --prefix "$prefix" --component ii >/dev/null

removed=0
for path in $(cd "$stage/all" && find . ! -type d | sort); do
    path=${path#./}
    [ -e "$stage/ii/$path" ] || [ -L "$stage/ii/$path" ] && continue
    if [ -e "$destdir/$path" ] || [ -L "$destdir/$path" ]; then
        rm -f "$destdir/$path"
        removed=$((removed + 1))
    fi
done
for path in $(cd "$stage/ii" && find . ! -type d | sort); do
    path=${path#./}
    installed=$destdir/$path
    ours=$stage/ii/$path
    if [ -L "$ours" ]; then
        [ -L "$installed" ] && [ "$(readlink "$installed")" = "$(readlink "$ours")" ] || continue
    else
        [ -f "$installed" ] && [ ! -L "$installed" ] && cmp -s "$installed" "$ours" || continue
    fi
    rm -f "$installed"
    removed=$((removed + 1))
done

# Deepest first, so that a directory emptied by its children goes too.
for path in $( (cd "$stage/all" && find . -mindepth 1 -type d; cd "$stage/ii" && find . -mindepth 1 -type d) |
    sort -u -r); do
    path=${path#./}
    directory=$destdir/$path
    [ -d "$directory" ] && [ ! -L "$directory" ] || continue
    [ -z "$(ls -A "$directory")" ] || continue
    # unqel's own directories are told by their names below the prefix.
    case /${path#"${prefix#/}"}/ in
    */unqel/* | */qel/*) rmdir "$directory" ;;
    *)
        if [ -n "$destdir" ]; then
            rmdir "$directory"
        else
            echo "uninstall: $directory is empty now; left in place"
        fi
        ;;
    esac
done
echo "uninstall: removed $removed files below $destdir$prefix"
