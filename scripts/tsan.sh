#!/usr/bin/env bash
# Thread stage of the test command: the tests of the code that runs on
# threads of its own (live source, key-frame cache and reader, time-shift
# buffer with its writer thread, background tasks, guide loading with its
# worker threads, the settings writer, the guide refresh that frees the old
# guide on a worker), built with clang and ThreadSanitizer into build-tsan/
# and run there. Only those tests and what they link are built. Any report
# fails the test it comes from; tests/sanitizers/tsan.supp lets through
# what TSan reports inside Qt, whose own synchronisation it cannot see
# (Debian's Qt is not instrumented).
# Arguments go to ctest.
#   scripts/tsan.sh [--build-only | --test-only] [ctest arguments]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
tests=(tst_live_source tst_key_frame_cache tst_timeshift_buffer tst_background_task tst_guide_loading tst_preference_store tst_guide_refresh)
build=1 test=1
case "${1:-}" in
    --build-only) test=0; shift ;;
    --test-only) build=0; shift ;;
esac
started=$SECONDS
if [ "$build" = 1 ]; then
    # -O1 with line tables, as the ASan build: the reports name file and line.
    cmake -S "$repo" -B "$repo/build-tsan" -DVISTARO_TSAN=ON -DCMAKE_BUILD_TYPE=Tsan \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_TSAN="-O1 -g1" -DVISTARO_GUIDE_HOST=localhost >/dev/null
    cmake --build "$repo/build-tsan" -j"$jobs" --target "${tests[@]}"
    echo "ThreadSanitizer build: $((SECONDS - started))s"
fi
[ "$test" = 1 ] || exit 0
started=$SECONDS

# halt_on_error: the first report ends the test, which then fails.
# ignore_noninstrumented_modules: what Qt and libc touch through malloc,
# free, memcpy and the like is not checked, as the rest of their memory
# accesses cannot be; only our own code's accesses are (tsan.supp says why).
# second_deadlock_stack names both lock orders of a deadlock report.
export TSAN_OPTIONS="suppressions=$repo/tests/sanitizers/tsan.supp:halt_on_error=1:ignore_noninstrumented_modules=1:second_deadlock_stack=1:print_suppressions=0"
cd "$repo/build-tsan"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
status=0
ctest --output-on-failure -j"$jobs" -R "$regex" "$@" || status=$?
echo "ThreadSanitizer tests: $((SECONDS - started))s"
exit "$status"
