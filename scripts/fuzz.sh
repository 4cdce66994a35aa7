#!/usr/bin/env bash
# Builds the guide fuzzer (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs it against expat.
#   bash scripts/fuzz.sh            long run: 10 million inputs or 30 minutes
#   bash scripts/fuzz.sh SECONDS    a run of at most SECONDS (the test command uses 60)
# An input that takes longer than 30 s (a hang: inputs are at most 4 KB)
# fails the run like a crash, kept as build-fuzz/timeout-*.
# New inputs go to build-fuzz/corpus, a failing input to build-fuzz/crash-*;
# the seeds in tests/fuzz/corpus (written by hand) and tests/fuzz/found (kept
# from a long run, minimised with -merge=1) stay as they are.
# Then guide_threads_fuzzer (the parser with and without its worker threads)
# runs for 20 s, seeds in tests/fuzz/threads_corpus, new inputs in
# build-fuzz/corpus-threads, a failing one in build-fuzz/threads-crash-*.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-1800}"
runs=-1
[ $# -eq 0 ] && runs=10000000

cmake -S "$repo/tests/fuzz" -B "$repo/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build-fuzz" -j"$(nproc 2>/dev/null || echo 2)"

mkdir -p "$repo/build-fuzz/corpus"
cd "$repo/build-fuzz"
set +e
ASAN_OPTIONS=detect_leaks=1 ./guide_fuzzer corpus "$repo/tests/fuzz/corpus" "$repo/tests/fuzz/found" \
    -dict="$repo/tests/fuzz/guide.dict" -max_len=4096 -timeout=30 -max_total_time="$seconds" -runs="$runs" \
    -print_final_stats=1 -artifact_prefix="$repo/build-fuzz/" 2>&1 | tee fuzz.log \
    | grep --line-buffered -E '^(#[0-9]+ +(INITED|DONE|pulse)|DIFFERENCE|==[0-9]+== ?ERROR|Done|stat::number_of_executed_units|SUMMARY)'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    echo "guide fuzzer failed (exit $status); the input is in build-fuzz/, the log in build-fuzz/fuzz.log" >&2
    exit "$status"
fi

mkdir -p "$repo/build-fuzz/corpus-threads"
set +e
ASAN_OPTIONS=detect_leaks=1 ./guide_threads_fuzzer corpus-threads "$repo/tests/fuzz/threads_corpus" \
    -dict="$repo/tests/fuzz/guide.dict" -max_len=65536 -timeout=30 -max_total_time=20 \
    -print_final_stats=1 -artifact_prefix="$repo/build-fuzz/threads-" 2>&1 | tee fuzz-threads.log \
    | grep --line-buffered -E '^(#[0-9]+ +(INITED|DONE)|DIFFERENCE|==[0-9]+== ?ERROR|stat::number_of_executed_units|SUMMARY)'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    echo "guide threads fuzzer failed (exit $status); the input is in build-fuzz/, the log in build-fuzz/fuzz-threads.log" >&2
    exit "$status"
fi
