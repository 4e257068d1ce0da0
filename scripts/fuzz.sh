#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build (cmake -DUNQEL_FUZZ=ON, see
# `make fuzz`) for a while, several at once, and prints what each did.
#
#   bash scripts/fuzz.sh [BUILD_DIR]          default build-fuzz
#
# Settings, from the environment:
#   FUZZ_SECONDS    how long each harness runs (default 600)
#   FUZZ_JOBS       harnesses running at the same time (default: the number of
#                   cores; never more than that)
#   FUZZ_HARNESSES  which ones, by name, separated by spaces (default: all)
#   FUZZ_OUT        the folder of this run (default BUILD_DIR/runs/DATE-TIME)
#   FUZZ_FLAGS      further libFuzzer flags for every harness
#
# For each harness NAME the run folder gets NAME/corpus (a copy of
# fuzz/seeds/NAME, which the fuzzer then grows; the seeds themselves are never
# touched), NAME/findings (crash-*, leak-*, timeout-*, oom-*, slow-unit-*
# files), NAME/log (libFuzzer's output with any sanitizer report) and
# NAME/tmp (the harness's scratch files). summary.txt holds the table.
# The exit status is 0 without findings, 1 with findings, 2 when a harness
# could not be run.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$cores}
[ "$jobs" -gt "$cores" ] && jobs=$cores
[ "$jobs" -lt 1 ] && jobs=1
out=${FUZZ_OUT:-$build/runs/$(date +%Y%m%d-%H%M%S)}
dictionary=$here/fuzz/qel.dict

if [ -n "${FUZZ_HARNESSES:-}" ]; then
    read -r -a names <<<"$FUZZ_HARNESSES"
else
    names=()
    for source in "$here"/fuzz/*_fuzz.cpp; do
        names+=("$(basename "$source" .cpp)")
    done
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)

# The program installs its own SIGSEGV handler (exit status 3); the sanitizer
# keeps the signal, so that a wild access ends in its report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allow_user_segv_handler=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
    local name=$1 binary=$build/fuzz/$1 folder=$out/$1
    local seeds=$here/fuzz/seeds/${name%_fuzz}
    mkdir -p "$folder/corpus" "$folder/findings" "$folder/tmp"
    [ -d "$seeds" ] && cp -R "$seeds/." "$folder/corpus/"
    if [ ! -x "$binary" ]; then
        echo "fuzz: no harness $binary (build with make fuzz)" >"$folder/log"
        return 2
    fi
    # -close_fd_mask=3: the program's own output is discarded; libFuzzer's
    # counts and the sanitizers' reports go on to the log.
    # shellcheck disable=SC2086
    TMPDIR=$folder/tmp "$binary" -max_total_time="$seconds" -timeout=30 -dict="$dictionary" \
        -artifact_prefix="$folder/findings/" -close_fd_mask=3 -print_final_stats=1 ${FUZZ_FLAGS:-} \
        "$folder/corpus" >"$folder/log" 2>&1
}

echo "fuzz: harnesses: ${#names[@]}, ${seconds} s each, $jobs at a time; run folder $out"
running=0
for name in "${names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$name" &
    running=$((running + 1))
done
wait || true

# The last counts line libFuzzer printed ("#N DONE cov: C ft: F ...", or the
# last progress line before a finding stopped it).
field() {   # field LOG NAME
    grep -E '^#[0-9]+' "$1" | grep -oE "$2: [0-9]+" | tail -n 1 | grep -oE '[0-9]+$' || echo "-"
}
count() {   # count FOLDER PREFIX
    find "$1" -maxdepth 1 -type f -name "$2-*" | wc -l | tr -d ' '
}

status=0
{
    printf '%-20s %12s %7s %7s %6s %6s %8s %6s\n' harness executions cov ft crash leak timeout oom
    for name in "${names[@]}"; do
        folder=$out/$name
        log=$folder/log
        executions=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
        if [ -z "$executions" ]; then
            executions=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
        fi
        printf '%-20s %12s %7s %7s %6s %6s %8s %6s\n' "$name" "${executions:--}" "$(field "$log" cov)" \
            "$(field "$log" ft)" "$(count "$folder/findings" crash)" "$(count "$folder/findings" leak)" \
            "$(count "$folder/findings" timeout)" "$(count "$folder/findings" oom)"
    done
} | tee "$out/summary.txt"

for name in "${names[@]}"; do
    folder=$out/$name
    if ! grep -qE 'stat::number_of_executed_units|^#[0-9]+' "$folder/log"; then
        echo "fuzz: $name did not run; see $folder/log" >&2
        status=2
    elif [ -n "$(ls -A "$folder/findings")" ]; then
        [ "$status" -eq 0 ] && status=1
        echo "fuzz: $name findings in $folder/findings (report in $folder/log)"
    fi
done
[ "$status" -eq 0 ] && echo "fuzz: no findings; run folder $out"
exit "$status"
