#!/usr/bin/env bash
# Second stage of the test command: the program and every test but the
# end-to-end one, built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and run there. Any report (leaks included) fails the test
# it comes from; tests/sanitizers/lsan.supp lists the leaks of the system's
# libraries that are not ours to fix. Arguments go to ctest.
#   scripts/sanitize.sh [--build-only | --test-only] [ctest arguments]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
build=1 test=1
case "${1:-}" in
    --build-only) test=0; shift ;;
    --test-only) build=0; shift ;;
esac
if [ "$build" = 1 ]; then
    # -O1 with line tables: quicker to build than the normal build, and the
    # reports still name file and line.
    cmake -S "$repo" -B "$repo/build-asan" -DVISTARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Sanitize \
        -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" -DVISTARO_GUIDE_HOST=localhost >/dev/null
    cmake --build "$repo/build-asan" -j"$jobs"
fi
[ "$test" = 1 ] || exit 0

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$repo/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$repo/build-asan"
ctest --output-on-failure -j"$jobs" -LE e2e "$@"
