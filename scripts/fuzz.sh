#!/usr/bin/env bash
# Builds the fuzzers (tests/fuzz: clang, libFuzzer, address and
# undefined-behaviour sanitizers) and runs each in turn on its seeds.
#   bash scripts/fuzz.sh                  long run: each fuzzer 10 million inputs or 30 minutes
#   bash scripts/fuzz.sh SECONDS          at most SECONDS in all, shared out by the weights below
#                                         (the test command uses 100: 30 s, 17 s, 17 s, 18 s, 18 s)
#   bash scripts/fuzz.sh SECONDS NAME...  only the named fuzzers, SECONDS shared among them
# Each fuzzer ends with a line "NAME: N inputs"; the run fails when any
# fuzzer fails (the others still run). An input that takes longer than 30 s
# (a hang: inputs are a few KB) fails the run like a crash.
# New inputs go to build-fuzz/runs/NAME/corpus, a failing input to
# build-fuzz/NAME-crash-* (or -timeout-*), each fuzzer's log to
# build-fuzz/runs/NAME/fuzz.log; the seeds under tests/fuzz (the hand-written
# ones, and those kept from long runs, minimised with -merge=1) stay as
# they are.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seeds="$repo/tests/fuzz"
build="$repo/build-fuzz"

# The fuzzers: target (tests/fuzz/CMakeLists.txt), weight in a timed run,
# seed folders under tests/fuzz (written by hand, kept from runs), options.
# Another fuzzer: a line here and a vistaro_fuzzer() line in
# tests/fuzz/CMakeLists.txt.
fuzzers=(
    "guide_fuzzer             30  corpus                   found                   -dict=$seeds/guide.dict -max_len=4096"
    "ts_stream_index_fuzzer   17  ts_stream_index/corpus   ts_stream_index/found   -max_len=8192"
    "key_frame_cache_fuzzer   17  key_frame_cache/corpus   key_frame_cache/found   -max_len=2048"
    "guide_threads_fuzzer     18  guide_threads/corpus     guide_threads/found     -dict=$seeds/guide.dict -max_len=65536"
    "timeshift_reader_fuzzer  18  timeshift_reader/corpus  timeshift_reader/found  -max_len=1024"
)

seconds="${1:-}"
[ $# -gt 0 ] && shift
chosen=()
for line in "${fuzzers[@]}"; do
    read -r name _ <<<"$line"
    if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then chosen+=("$line"); fi
done
[ ${#chosen[@]} -gt 0 ] || { echo "no fuzzer named $*" >&2; exit 2; }
weights=0
for line in "${chosen[@]}"; do
    read -r _ weight _ <<<"$line"
    weights=$((weights + weight))
done

cmake -S "$seeds" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for line in "${chosen[@]}"; do read -r name _ <<<"$line"; targets+=("$name"); done
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

status=0
summary=()
for line in "${chosen[@]}"; do
    read -r name weight handWritten kept options <<<"$line"
    if [ -n "$seconds" ]; then
        share=$((seconds * weight / weights))
        limit=(-max_total_time=$((share > 0 ? share : 1)) -runs=-1) # 0 would be no limit
    else
        limit=(-max_total_time=1800 -runs=10000000)
    fi
    run="$build/runs/$name"
    mkdir -p "$run/corpus" "$seeds/$kept"
    echo "--- $name"
    set +e
    # shellcheck disable=SC2086 # the options are words
    ASAN_OPTIONS=detect_leaks=1 "$build/$name" "$run/corpus" "$seeds/$handWritten" "$seeds/$kept" \
        $options -timeout=30 "${limit[@]}" -print_final_stats=1 -artifact_prefix="$build/$name-" \
        >"$run/fuzz.log" 2>&1
    fuzzer_status=$?
    set -e
    grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|DIFFERENCE|[A-Z ]+ FAULT|==[0-9]+== ?ERROR|Done|SUMMARY)' "$run/fuzz.log" || true
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/fuzz.log" | tail -n 1)"
    summary+=("$name: ${runs:-?} inputs")
    echo "$name: ${runs:-?} inputs"
    if [ "$fuzzer_status" -ne 0 ]; then
        echo "$name failed (exit $fuzzer_status); the input is in build-fuzz/ ($name-*), the log in build-fuzz/runs/$name/fuzz.log" >&2
        status=$fuzzer_status
    fi
done
[ ${#summary[@]} -lt 2 ] || printf '%s\n' "--- all" "${summary[@]}"
exit "$status"
