#!/bin/sh
# Removes what `make install` (cmake --install) put below DESTDIR and
# PREFIX, and nothing else:
#   sh scripts/uninstall.sh BUILD_DIR DESTDIR PREFIX
# It learns the set by staging the build's own install rules in a scratch
# directory, so it needs the build (the Makefile makes it first), not a
# record of an earlier run; `make clean` in between does no harm. A file
# is removed only while it is still as the build installs it (a link with
# the same target, a file with the same bytes): one changed or put there
# since stays, and is named. The pieces of the name ii, installed only when
# asked for, stay silently: the same names belong to another program then.
# The bytecode caches Python made for the module's files go with them.
# Directories left empty are removed when they are unqel's own
# (share/doc/unqel and the like) or the installation made them: it
# records those in DOCDIR/installed-directories (the directories it was to
# put files in, or above them, that were not there yet), and a directory
# that was there before is never removed, empty or not. Without that record
# (an installation by an earlier version) those left empty that lie in a
# staged tree (DESTDIR given) go as well; others are named, and left in place.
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

# True when the installed path is still what the build installs there.
as_installed() {
    if [ -L "$2" ]; then
        [ -L "$1" ] && [ "$(readlink "$1")" = "$(readlink "$2")" ]
    else
        [ -f "$1" ] && [ ! -L "$1" ] && cmp -s "$1" "$2"
    fi
}

# The record of the directories the installation made, as the staged
# installation names it: read, then removed with the files.
record_path=$(cd "$stage/all" && find . -name installed-directories -path '*/doc/*' ! -type d | head -n 1)
record_path=${record_path#./}
record=
made=
if [ -n "$record_path" ] && [ -f "$destdir/$record_path" ] && [ ! -L "$destdir/$record_path" ]; then
    record=$destdir/$record_path
    made=$(cat "$record")
fi

removed=0
for path in $( (cd "$stage/all" && find . ! -type d; cd "$stage/ii" && find . ! -type d) | sort -u); do
    path=${path#./}
    [ "$path" != "$record_path" ] || continue
    installed=$destdir/$path
    if [ -e "$stage/ii/$path" ] || [ -L "$stage/ii/$path" ]; then
        ours=$stage/ii/$path
        own_name=
    else
        ours=$stage/all/$path
        own_name=yes
    fi
    [ -e "$installed" ] || [ -L "$installed" ] || continue
    if ! as_installed "$installed" "$ours"; then
        [ -z "$own_name" ] || echo "uninstall: $installed is not as it was installed; left in place"
        continue
    fi
    rm -f "$installed"
    removed=$((removed + 1))
    # What Python compiled from a module file: __pycache__/NAME.*.pyc.
    case $path in
    *.py)
        cache=$(dirname "$installed")/__pycache__
        stem=$(basename "$path" .py)
        for compiled in "$cache/$stem".*.pyc; do
            [ -f "$compiled" ] && [ ! -L "$compiled" ] || continue
            rm -f "$compiled"
            removed=$((removed + 1))
        done
        [ -d "$cache" ] && [ ! -L "$cache" ] && [ -z "$(ls -A "$cache")" ] && rmdir "$cache"
        ;;
    esac
done

if [ -n "$record" ]; then
    rm -f "$record"
    removed=$((removed + 1))
fi

# True when the installation recorded the directory (below DESTDIR) as made by it.
made_by_install() {
    printf '%s\n' "$made" | grep -q -x -F -e "/$1"
}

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
        if [ -n "$record" ]; then
            if made_by_install "$path"; then rmdir "$directory"; fi
            continue
        fi
        if [ -n "$destdir" ]; then
            rmdir "$directory"
        else
            echo "uninstall: $directory is empty now; left in place"
        fi
        ;;
    esac
done
echo "uninstall: removed $removed files below $destdir$prefix"
