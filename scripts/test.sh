#!/usr/bin/env bash
# Builds the player and runs every test; builds it again with sanitizers and
# runs every test but the end-to-end ones (scripts/sanitize.sh); runs the
# guide fuzzer for a minute (scripts/fuzz.sh). Fails when any stage fails.
# The end-to-end tests start their own X server, sound server and head-end.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"

# The normal tests mostly wait on servers, streams and timers: the sanitizer
# build runs beside them at low priority, and the fuzzer beside the
# sanitizer tests. A stage's output is shown when it ends.
logs="$repo/build/stage-logs"
mkdir -p "$logs"
nice -n 10 bash "$repo/scripts/sanitize.sh" --build-only >"$logs/sanitizer-build.log" 2>&1 &
sanitizer_build=$!

cd "$repo/build"
set +e
ctest --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" "$@"
status=$?
echo "normal build and tests: ${SECONDS}s"

stage_start=$SECONDS
wait "$sanitizer_build"
build_status=$?
nice -n 10 bash "$repo/scripts/fuzz.sh" 60 >"$logs/fuzzer.log" 2>&1 &
fuzzer=$!
if [ "$build_status" -ne 0 ]; then
    tail -n 60 "$logs/sanitizer-build.log"
    echo "sanitizer build failed" >&2
    status=$((status ? status : build_status))
else
    bash "$repo/scripts/sanitize.sh" --test-only "$@" || status=$((status ? status : $?))
fi
echo "sanitizer tests (built beside the normal tests): $((SECONDS - stage_start))s"

stage_start=$SECONDS
wait "$fuzzer"
fuzz_status=$?
cat "$logs/fuzzer.log"
[ "$fuzz_status" -eq 0 ] || status=$((status ? status : 1))
echo "guide fuzzer (beside the sanitizer tests), waited for: $((SECONDS - stage_start))s"
echo "all stages: ${SECONDS}s"
exit $status
