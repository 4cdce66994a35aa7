#!/usr/bin/env bash
# Programme guide view benchmark: writes the reference guide (1000 channels
# x 14 days, about 110 MB) when it is missing and runs guide_view_bench on
# it in a 1280x720 window on an X server of its own (Xvfb, so that Qt
# Quick's default scene graph draws with Mesa's llvmpipe), BENCH_RUNS times
# (default 3), printing each run's figures.
#
# Usage: bash bench/guide/run.sh [build dir]        (default: build/)
# Environment: BENCH_RUNS (default 3), BENCH_GUIDE (the guide file, default
# /tmp/vistaro-guide-bench.xml; written when missing), BENCH_CPUS: keeps the
# X server and the benchmark on that many cores (the first ones), and gives
# llvmpipe as many threads, to measure a two-core machine on a bigger one.
set -euo pipefail

cpus="${BENCH_CPUS:-}"
if [ -n "$cpus" ] && [ -z "${BENCH_PINNED:-}" ]; then
    command -v taskset >/dev/null || { echo "missing taskset: run scripts/setup.sh" >&2; exit 1; }
    export LP_NUM_THREADS="$cpus"
    BENCH_PINNED=1 exec taskset -c "0-$((cpus - 1))" bash "$0" "$@"
fi

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
runs="${BENCH_RUNS:-3}"
guide="${BENCH_GUIDE:-/tmp/vistaro-guide-bench.xml}"

for f in "$build/bench/guide/guide_view_bench" "$build/bench/epg/epg_guide_generator"; do
    [ -x "$f" ] || { echo "missing $f: scripts/build.sh guide_view_bench epg_guide_generator" >&2; exit 1; }
done
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools Xvfb xdpyinfo setpriv || exit 1
work="$(mktemp -d /tmp/vistaro-guide-bench.XXXXXX)"
cleanup() {
    set +e
    session_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The generator starts the guide at today's midnight: a guide of an earlier
# day does not cover the present.
if [ ! -s "$guide" ] || [ "$(date -r "$guide" +%F)" != "$(date +%F)" ]; then
    "$build/bench/epg/epg_guide_generator" "$guide"
fi

session_start_x "$work/xvfb.log" 140 199
for run in $(seq 1 "$runs"); do
    echo "== run $run of $runs${cpus:+, on $cpus cores}"
    DISPLAY="$session_display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" \
        "$build/bench/guide/guide_view_bench" "$guide"
done
