#!/bin/sh
# The shared library's ABI (its exported functions and the types of the
# public headers they take and return) compared with the one recorded for
# the release in packaging/abi/libunqel.abi: any difference fails, so that
# changing the ABI is a decision. After such a decision, record it anew:
#   sh scripts/check_abi.sh SOURCE_DIR LIBRARY --record
# Usage: check_abi.sh SOURCE_DIR LIBRARY [--record]
set -eu
source_dir=$(cd "$1" && pwd)
library=$2
recorded=$source_dir/packaging/abi/libunqel.abi
command -v abidw >/dev/null 2>&1 || { echo "abidw (abigail-tools) is missing"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --headers-dir "$source_dir/include/unqel" --drop-private-types \
    --out-file "$scratch/written.abi" "$library"
# Source paths relative to the tree, so that the record holds no machine's paths.
sed "s#$source_dir/##g" "$scratch/written.abi" >"$scratch/built.abi"
if [ "${3:-}" = "--record" ]; then
    mkdir -p "$(dirname "$recorded")"
    cp "$scratch/built.abi" "$recorded"
    echo "ABI recorded in $recorded"
    exit 0
fi
if abidiff --no-added-syms "$recorded" "$scratch/built.abi" >"$scratch/diff" 2>&1 &&
    abidiff "$recorded" "$scratch/built.abi" >"$scratch/diff" 2>&1; then
    echo "ABI: the same as recorded for the release"
    exit 0
fi
cat "$scratch/diff"
echo "ABI: the built library differs from packaging/abi/libunqel.abi (record it with --record if that is the decision)"
exit 1
