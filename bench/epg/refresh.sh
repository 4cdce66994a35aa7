#!/usr/bin/env bash
# Guide refresh benchmark: writes the reference guide (1000 channels x 14
# days, about 110 MB) when it is missing, then runs epg_refresh_bench: its
# memory (no window), then the playing channel's frames around each swap in
# the program's root component in a 1280x720 window on an X server of its
# own (Xvfb) with a private PulseAudio, without and with the programme
# guide open.
#
# Usage: bash bench/epg/refresh.sh [build dir]        (default: build/)
# Environment: BENCH_REFRESHES (default 5), BENCH_GUIDE (the guide file,
# default /tmp/vistaro-guide-bench.xml; written when missing or older than
# today), BENCH_CPUS: keeps everything on that many cores (the first ones).
set -euo pipefail

cpus="${BENCH_CPUS:-}"
if [ -n "$cpus" ] && [ -z "${BENCH_PINNED:-}" ]; then
    command -v taskset >/dev/null || { echo "missing taskset: run scripts/setup.sh" >&2; exit 1; }
    export LP_NUM_THREADS="$cpus"
    BENCH_PINNED=1 exec taskset -c "0-$((cpus - 1))" bash "$0" "$@"
fi

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
refreshes="${BENCH_REFRESHES:-5}"
guide="${BENCH_GUIDE:-/tmp/vistaro-guide-bench.xml}"

for f in "$build/bench/epg/epg_refresh_bench" "$build/bench/epg/epg_guide_generator"; do
    [ -x "$f" ] || { echo "missing $f: scripts/build.sh epg_refresh_bench epg_guide_generator" >&2; exit 1; }
done
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools Xvfb xdpyinfo setpriv ffmpeg openssl || exit 1
work="$(mktemp -d /tmp/vistaro-refresh-bench.XXXXXX)"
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

status=0
echo "== memory (${refreshes} refreshes${cpus:+, on $cpus cores})"
"$build/bench/epg/epg_refresh_bench" --memory "$guide" "$refreshes" 2>/dev/null || status=$?

session_start_x "$work/xvfb.log" 140 199
session_start_sound "$work/pulse"
session_program_env "$work/program"
for mode in --frames --frames-guide; do
    echo "== frames around the swap (${refreshes} refreshes${cpus:+, on $cpus cores})"
    env DISPLAY="$session_display" QT_QPA_PLATFORM=xcb HOME="$work/program/home" \
        XDG_DATA_HOME="$work/program/data" XDG_RUNTIME_DIR="$work/program/run" \
        "$build/bench/epg/epg_refresh_bench" "$mode" "$guide" "$refreshes" 2>"$work/frames.log" || status=$?
done
exit "$status"
