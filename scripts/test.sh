#!/usr/bin/env bash
# Builds the player and runs every test; builds it again with sanitizers and
# runs every test but the end-to-end ones (scripts/sanitize.sh); builds the
# tests of the code with threads of its own with ThreadSanitizer and runs
# them (scripts/tsan.sh); runs each fuzzer for a short while
# (scripts/fuzz.sh 100: the guide 30 s, the stream index and the key-frame
# cache 17 s each, the guide with worker threads and the time-shift reader
# 18 s each). Fails when any stage fails.
# The end-to-end tests start their own X server, sound server and head-end.
#
# No stage can hang the command: each has a time limit, at least twice
# what it takes on a two-core machine busy with other builds, at which its
# whole process group gets SIGTERM and, 30 s later, SIGKILL; it then fails.
# .ci/run ends the whole after 80 minutes, under CI's 90, whatever hangs.
# Ctrl-C (or SIGTERM) ends the stages that run in the background as well.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

limit_setup=10m           # packages on a fresh machine; seconds when installed
limit_build=30m           # about 6 minutes from a clean clone, 13 beside another build
limit_tests=20m           # about 3.5 minutes; each test has a time-out of its own
limit_sanitizer_build=40m # about 8 minutes, beside the tests at low priority; 20 when busy
limit_sanitizer_tests=15m # about 2 minutes
limit_thread=10m          # ThreadSanitizer build and tests: 57 s on two cores (build 47 s with -j2,
                          # tests 10 s), 84 s beside another build; starts after the tests, at low priority
limit_fuzzer=10m          # their build and a 100-second run, beside the sanitizer tests

# --- Stages ---------------------------------------------------------------------
# A stage runs in the background in a process group of its own (timeout(1)
# makes one), so that this script can end the whole group, and can act on
# Ctrl-C while it waits. The process ids of the running stages, which are
# their groups' ids:
running=()

# start_stage <limit> <log file, or - for the terminal> <command...>: the
# stage's process id goes into stage_pid.
start_stage() {
    local limit="$1" log="$2"
    shift 2
    if [ "$log" = - ]; then
        timeout --kill-after=30 "$limit" "$@" &
    else
        timeout --kill-after=30 "$limit" "$@" >"$log" 2>&1 &
    fi
    stage_pid=$!
    running+=("$stage_pid")
}

# finish_stage <pid> <name> <limit>: waits for the stage and returns its
# exit status; says so when its time ran out.
finish_stage() {
    local pid="$1" name="$2" limit="$3" status=0 p
    wait "$pid" || status=$?
    local still=()
    for p in "${running[@]}"; do [ "$p" = "$pid" ] || still+=("$p"); done
    running=(${still[@]+"${still[@]}"})
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "$name did not end within its limit of $limit and was stopped" >&2
    fi
    return "$status"
}

# On Ctrl-C or SIGTERM: SIGTERM to every running stage's whole group, then
# wait for them (timeout(1) follows up with SIGKILL after 30 s).
stop_stages() {
    trap - INT TERM HUP
    if [ ${#running[@]} -gt 0 ]; then
        echo "stopping the running stages" >&2
        local pid
        for pid in "${running[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
        wait || true
    fi
    exit "$1"
}
trap 'stop_stages 130' INT
trap 'stop_stages 143' TERM
trap 'stop_stages 129' HUP

# --- Setup and the normal build ---------------------------------------------------
# In the foreground: apt may ask for a sudo password on the terminal.
timeout --foreground --kill-after=30 "$limit_setup" bash "$repo/scripts/setup.sh" || {
    status=$?
    [ "$status" = 124 ] && echo "setup did not end within its limit of $limit_setup" >&2
    exit "$status"
}
start_stage "$limit_build" - bash "$repo/scripts/build.sh"
finish_stage "$stage_pid" "the build" "$limit_build"

# The normal tests mostly wait on servers, streams and timers: the sanitizer
# build runs beside them at low priority, and the fuzzers beside the
# sanitizer tests. A stage's output is shown when it ends.
logs="$repo/build/stage-logs"
mkdir -p "$logs"
start_stage "$limit_sanitizer_build" "$logs/sanitizer-build.log" \
    nice -n 10 bash "$repo/scripts/sanitize.sh" --build-only
sanitizer_build=$stage_pid

status=0
start_stage "$limit_tests" - ctest --test-dir "$repo/build" --output-on-failure -j"$jobs" "$@"
finish_stage "$stage_pid" "the tests" "$limit_tests" || status=$?
echo "normal build and tests: ${SECONDS}s"

# The thread stage builds little and its tests are short: it runs whole
# beside the rest of the sanitizer build and the sanitizer tests.
start_stage "$limit_thread" "$logs/thread.log" nice -n 10 bash "$repo/scripts/tsan.sh" "$@"
thread=$stage_pid

stage_start=$SECONDS
build_status=0
finish_stage "$sanitizer_build" "the sanitizer build" "$limit_sanitizer_build" || build_status=$?
start_stage "$limit_fuzzer" "$logs/fuzzer.log" nice -n 10 bash "$repo/scripts/fuzz.sh" 100
fuzzer=$stage_pid
if [ "$build_status" -ne 0 ]; then
    tail -n 60 "$logs/sanitizer-build.log"
    echo "sanitizer build failed" >&2
    status=$((status ? status : build_status))
else
    start_stage "$limit_sanitizer_tests" - bash "$repo/scripts/sanitize.sh" --test-only "$@"
    finish_stage "$stage_pid" "the sanitizer tests" "$limit_sanitizer_tests" || status=$((status ? status : $?))
fi
echo "sanitizer tests (built beside the normal tests): $((SECONDS - stage_start))s"

stage_start=$SECONDS
thread_status=0
finish_stage "$thread" "the ThreadSanitizer stage" "$limit_thread" || thread_status=$?
cat "$logs/thread.log"
[ "$thread_status" -eq 0 ] || status=$((status ? status : 1))
echo "ThreadSanitizer stage (beside the sanitizer build and tests), waited for: $((SECONDS - stage_start))s"

stage_start=$SECONDS
fuzz_status=0
finish_stage "$fuzzer" "the fuzzers" "$limit_fuzzer" || fuzz_status=$?
cat "$logs/fuzzer.log"
[ "$fuzz_status" -eq 0 ] || status=$((status ? status : 1))
echo "fuzzers (beside the sanitizer tests), waited for: $((SECONDS - stage_start))s"
echo "all stages: ${SECONDS}s"
exit $status
