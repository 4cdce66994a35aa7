#!/usr/bin/env bash
# Do the prepared neighbours starve the playing channel on a small link?
# Five live MPEG-TS channels (1280x720 at 25 frames a second, H.264 with a
# key frame every 2 s, about 3.5 Mbit/s, made with ffmpeg here) are served
# on 127.0.0.1 by the tests' live server; the real player and channel
# navigation play channel 1 with 0, 1 and 2 prepared neighbours on each
# side, without and with the neighbour guard (bench_link_share). Each link
# is loopback in a network namespace of its own (unshare -n), limited with
# a token bucket to a multiple of the stream's rate, so nothing outside it
# is throttled. Printed per link and case: the playing channel's pictures
# per second and their ratio to the 0-neighbour case on the same link,
# its stalls (more than 0.5 s without a picture) and the longest, the
# kbit/s each neighbour takes, and the guard's suspensions with the
# pictures per second from the first one on.
#
# Needs: root (a network namespace and tc), util-linux (unshare), iproute2
# (ip, tc) with the kernel's tbf qdisc, ffmpeg, pulseaudio; the built
# bench_link_share (scripts/build.sh bench_link_share).
#
# Usage: sudo bash bench/media/link_share.sh [build dir]   (default: build/)
# Environment: LINK_FACTORS (link rates as multiples of the stream's rate,
# default "1.5 2.5 4 6": 4 carries the playing channel with one neighbour
# on each side, 6 with two), LINK_WARMUP (s, default 5), LINK_WINDOW (s,
# default 20), BENCH_KEEP=1 keeps the work folder.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
tool="$build/bench/media/bench_link_share"
factors="${LINK_FACTORS:-1.5 2.5 4 6}"
warmup="${LINK_WARMUP:-5}"
window="${LINK_WINDOW:-20}"
loop_seconds=20

[ -x "$tool" ] || { echo "missing $tool: build it first (scripts/build.sh bench_link_share)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root: a network namespace of its own and tc on its loopback" >&2; exit 1; }
for t in unshare ip tc ffmpeg pulseaudio; do
    command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

work="$(mktemp -d /tmp/vistaro-link-share.XXXXXX)"
cleanup() { if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

echo "== making five ${loop_seconds} s 720p25 channels (2 s GOP, about 3.5 Mbit/s)" >&2
colours=(blue red green yellow magenta)
for i in 1 2 3 4 5; do
    # Moving noise gives the encoder real work, so the stream keeps its
    # rate; the mux pads to a constant rate, as head-ends send.
    ffmpeg -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "color=c=${colours[i - 1]}:size=1280x720:rate=25,noise=alls=12:allf=t" \
        -f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=48000" -t "$loop_seconds" \
        -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 \
        -b:v 3M -maxrate 3M -bufsize 3M -c:a aac -b:a 96k -muxrate 3500k -f mpegts "$work/channel$i.ts"
done
# The stream's rate: the largest of the five (they differ by their padding only).
stream_bits="$(for i in 1 2 3 4 5; do stat -c %s "$work/channel$i.ts"; done |
    sort -n | tail -n 1 | awk -v s="$loop_seconds" '{ printf "%.0f", $1 * 8 / s }')"

echo
echo "Prepared neighbours on a limited link: $(uname -m), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Stream: 1280x720 25 fps H.264, 2 s GOP, $(awk -v b="$stream_bits" 'BEGIN { printf "%.2f", b / 1e6 }') Mbit/s;" \
    "playing channel 1 of 5 by its address; ${warmup} s warm-up, ${window} s measured per case"
for factor in $factors; do
    rate="$(awk -v b="$stream_bits" -v f="$factor" 'BEGIN { printf "%.0f", b * f }')"
    echo
    echo "Link ${factor}x the stream: $(awk -v r="$rate" 'BEGIN { printf "%.2f", r / 1e6 }') Mbit/s"
    # lo with an Ethernet-sized MTU, so that the bucket meters packets as on
    # a real link; the queue holds 50 ms.
    XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen \
        unshare -n -- sh -c 'ip link set lo mtu 1500 up &&
            tc qdisc add dev lo root tbf rate "$1"bit burst 32kb latency 50ms && shift && exec "$@"' \
        sh "$rate" "$tool" "$work" "$loop_seconds" "$warmup" "$window" 2>"$work/link-$factor.log" || {
        echo "the run on this link failed; its log:" >&2
        tail -n 20 "$work/link-$factor.log" >&2
    }
done
echo
echo "pics/s: the playing channel's pictures per second; ratio: against 0 neighbours on the same link;"
echo "stalls: gaps of more than 0.5 s between pictures; after: pics/s from the guard's first suspension to the end;"
echo "suspensions: of the neighbours by the guard (first: seconds after the first picture)"
