#!/usr/bin/env bash
# Live channel switching benchmark: Up to the new channel's picture on live
# MPEG-TS channels as a head-end sends them (endless streams that every
# client joins where they are, a key frame every 2 s, 1280x720 at about
# 4 Mbit/s, served on 127.0.0.1), for
#   1. the program with the channels beside the playing one kept ready (one
#      on each side, the build's default),
#   2. the program with none kept ready (every channel opened by its address),
#   3. the engine's own player (cvlc with the same engine arguments) zapping
#      the same channels in its playlist ("next" on its rc interface; its
#      picture seen by polling the X screen, which adds up to a poll to it),
#   4. the program on the demo head-end's HLS channels (not kept ready: their
#      segments start with a key frame),
# and the cost of the channels kept ready: CPU seconds per second and the
# bytes per second their connections receive while one channel plays, with
# and without them.
# Each channel plays DWELL ms before the next Up: a viewer who looks at a
# channel for a moment, long enough for its neighbours to hold a key frame.
#
# Usage: bash bench/media/live_zap.sh [build dir]     (default: build/)
# Environment: BENCH_SWITCHES (default 20), BENCH_DWELL (ms, default 3000),
# BENCH_CPU_SECONDS (default 20), BENCH_ROUNDS (CPU rounds, default 3).
# VLC refuses to run as root: as root, it runs as the user "vistaro-bench".
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
tools="$build/bench/media"
switches="${BENCH_SWITCHES:-20}"
dwell="${BENCH_DWELL:-3000}"
cpu_seconds="${BENCH_CPU_SECONDS:-20}"
rounds="${BENCH_ROUNDS:-3}"
colours=(red blue green yellow)
loop_seconds=60

for f in "$tools/bench_live_zap" "$tools/bench_media"; do
    [ -x "$f" ] || { echo "missing $f: build the project first (scripts/build.sh)" >&2; exit 1; }
done
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools cvlc Xvfb xdpyinfo pulseaudio ffmpeg nginx setpriv flock || exit 1
work="$(mktemp -d /tmp/vistaro-live-zap.XXXXXX)"
chmod 755 "$work" # the engine's player runs as another user and needs the sound socket in here
pids=()
cleanup() {
    set +e
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    session_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { echo "== $*" >&2; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (!NR) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -n | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
times_of() { sed -n 's/^switch //p' "$1"; }

engine_user=()
vlc_home="$work/vlc-home"
mkdir -p "$vlc_home"
if [ "$(id -u)" -eq 0 ]; then
    id vistaro-bench >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin vistaro-bench
    chown vistaro-bench: "$vlc_home"
    engine_user=(setpriv --reuid=vistaro-bench --regid=vistaro-bench --init-groups --)
fi

session_start_x "$work/xvfb.log" 140 199 -ac
session_start_sound "$work/pulse"
mkdir -p "$work/run" && chmod 700 "$work/run"
in_session=(env DISPLAY="$session_display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run")

say "making ${#colours[@]} live channels: 1280x720, 25 fps, a key frame every 2 s, ${loop_seconds} s loops"
mkdir -p "$work/streams"
urls=()
for c in "${colours[@]}"; do
    ffmpeg -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "color=c=$c:size=1280x720:rate=25,noise=alls=12:allf=t" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$loop_seconds" \
        -c:v libx264 -preset ultrafast -tune zerolatency -g 50 -keyint_min 50 -sc_threshold 0 \
        -b:v 4M -maxrate 4M -bufsize 4M -pix_fmt yuv420p -c:a aac -b:a 96k -f mpegts "$work/streams/$c.ts"
done
"$tools/bench_media" --serve "$work/streams" "$loop_seconds" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/server.out")"
[ -n "$port" ] || { echo "the stream server did not start" >&2; exit 1; }
for c in "${colours[@]}"; do urls+=("http://127.0.0.1:$port/$c.ts"); done
bitrate="$(awk -v b="$(stat -c %s "$work/streams/red.ts")" -v s="$loop_seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1e6 }')"

say "the program, one channel kept ready on each side: $switches switches"
"${in_session[@]}" "$tools/bench_live_zap" --ours 1 "$dwell" "$switches" "${urls[@]}" >"$work/prepared.out" 2>"$work/prepared.log"
say "the program, none kept ready: $switches switches"
"${in_session[@]}" "$tools/bench_live_zap" --ours 0 "$dwell" "$switches" "${urls[@]}" >"$work/address.out" 2>"$work/address.log"

say "the engine's own player (cvlc): $switches switches"
read -r -a engine_args <<<"$("$tools/bench_media" --engine-arguments 2>/dev/null)"
rc_port=$((20000 + RANDOM % 20000))
"${engine_user[@]}" env -i PATH=/usr/bin:/bin HOME="$vlc_home" DISPLAY="$session_display" PULSE_SERVER="$PULSE_SERVER" \
    cvlc --no-dbus --no-video-title-show --no-osd --extraintf rc --rc-host "127.0.0.1:$rc_port" "${engine_args[@]}" \
    "${urls[@]}" >"$work/vlc.log" 2>&1 &
vlc_pid=$!
pids+=("$vlc_pid")
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$rc_port") 2>/dev/null && break; sleep 0.1; done
"${in_session[@]}" "$tools/bench_live_zap" --engine "$rc_port" "$dwell" "$switches" "${colours[@]}" >"$work/engine.out" 2>"$work/engine.log" || true
kill "$vlc_pid" 2>/dev/null || true

say "cost of the channels kept ready: $rounds rounds of ${cpu_seconds} s with and without, taking turns"
for r in $(seq "$rounds"); do
    for n in 0 1; do
        "${in_session[@]}" "$tools/bench_live_zap" --cpu "$n" "$cpu_seconds" "${urls[@]}" 2>>"$work/cpu.log" |
            sed -n 's/^cpu //p' >>"$work/cpu-$n"
    done
done

say "the program on the demo head-end's HLS channels: $switches switches"
session_lock_ports
session_start_headend "$work/headend" --channels 4 --ts-channels 0 >"$work/headend.log" 2>&1 || {
    cat "$work/headend.log" >&2
    exit 1
}
hls=()
for i in 1 2 3 4; do hls+=("http://127.0.0.1:8090/live/$i/index.m3u8"); done
for _ in $(seq 300); do curl -sf "${hls[3]}" >/dev/null 2>&1 && break; sleep 0.1; done
"${in_session[@]}" "$tools/bench_live_zap" --ours 1 "$dwell" "$switches" "${hls[@]}" >"$work/hls.out" 2>"$work/hls.log"
session_stop_headend
session_unlock_ports

report() { # label, file
    local med max n
    med="$(times_of "$2" | median)"
    max="$(times_of "$2" | maximum)"
    n="$(times_of "$2" | wc -l)"
    printf '  %-44s median %7s ms  max %7s ms  (%s switches with a picture)\n' "$1" "$med" "${max:-n/a}" "$n"
}
engine_median="$(times_of "$work/engine.out" | median)"
echo
echo "Live channel switching: $(uname -m), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Live MPEG-TS over HTTP on 127.0.0.1: 1280x720 H.264 at ${bitrate} Mbit/s, a key frame every 2 s, joined mid-stream;"
echo "each channel watched ${dwell} ms before the next Up; window 1280x720 on Xvfb"
echo
echo "Up to the new channel's picture:"
report "program, channels kept ready" "$work/prepared.out"
report "program, none kept ready (opened by address)" "$work/address.out"
report "engine's own player (cvlc), playlist next" "$work/engine.out"
report "program on HLS (1 s segments)" "$work/hls.out"
printf '  ratios against the engine'"'"'s player: kept ready %s, by address %s\n' \
    "$(ratio "$(times_of "$work/prepared.out" | median)" "$engine_median")" \
    "$(ratio "$(times_of "$work/address.out" | median)" "$engine_median")"
echo "  goals: kept ready median <= 300 ms, max <= 500 ms, below the engine's player; HLS median <= 320 ms"
echo
cpu0="$(cut -d' ' -f1 "$work/cpu-0" | median)"
cpu1="$(cut -d' ' -f1 "$work/cpu-1" | median)"
bytes0="$(cut -d' ' -f2 "$work/cpu-0" | median)"
bytes1="$(cut -d' ' -f2 "$work/cpu-1" | median)"
echo "Playing one channel (median of $rounds rounds of ${cpu_seconds} s):"
printf '  CPU s/s: alone %s, with two channels kept ready %s, ratio %s (goal <= 1.10)\n' "$cpu0" "$cpu1" "$(ratio "$cpu1" "$cpu0")"
# rchar counts read() calls: the prepared connections' sockets, not the
# engine's own (it receives with recv).
printf '  received by the prepared connections: alone %s Mbit/s, with two kept ready %s Mbit/s\n' \
    "$(awk -v b="$bytes0" 'BEGIN { printf "%.1f", b * 8 / 1e6 }')" "$(awk -v b="$bytes1" 'BEGIN { printf "%.1f", b * 8 / 1e6 }')"
