#!/usr/bin/env bash
# Memory benchmark: the resident memory of the real program playing a local
# 1080p25 H.264 stream (about 6 Mbit/s, served live on 127.0.0.1) against
# the engine's own desktop player (VLC with its Qt interface) on the same
# stream, both on one X server (Xvfb, Mesa's llvmpipe draws for both) and
# one private PulseAudio server, in the same run:
#   1. VmRSS after BENCH_PLAY seconds of playback and its peak (VmHWM, or
#      higher, sampled ten times a second from the start), for
#      the program with a guide of 1 channel (no neighbours kept ready) and
#      of 3 (one on each side: two kept ready), and, when BENCH_PROGRAM_TWO
#      names a build with VISTARO_PREPARED_NEIGHBOURS=2, with a guide of 5
#      (four kept ready); the median of BENCH_ROUNDS rounds in which the
#      players take turns, with ratios against VLC;
#   2. where the program's memory lies by kind of mapping (smaps_split.awk);
#   3. the reference guide (about 110 MB): resident memory a few seconds
#      after the first picture, with it against a small guide, above the
#      small guide's start, as a share of the guide's size.
#   4. a heap profile of one playback with one neighbour on each side
#      (heaptrack; BENCH_PROFILE=0 skips it): what the heap held at its
#      peak, by part of the player (heap_split.awk).
# VLC refuses to run as root: as root, it runs as the user "vistaro-bench",
# created when missing.
#
# Usage: bash bench/memory/run.sh [build dir]        (default: build/)
# Environment: BENCH_ROUNDS (default 3), BENCH_PLAY (s of playback before
# the reading, default 25), BENCH_GOP (pictures between key frames, default
# 50: 2 s), BENCH_PROGRAM (the program binary instead of <build>/src/vistaro),
# BENCH_PROGRAM_TWO (a build of it with two neighbours on each side),
# BENCH_BEFORE and BENCH_BEFORE_TWO (another build of each, e.g. before a
# change, measured in the same rounds and printed as "before"),
# BENCH_BIG_GUIDE=0 skips part 3, BENCH_KEEP=1 keeps the work folder.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
app="${BENCH_PROGRAM:-$build/src/vistaro}"
app_two="${BENCH_PROGRAM_TWO:-}"
app_before="${BENCH_BEFORE:-}"
app_two_before="${BENCH_BEFORE_TWO:-}"
tools="$build/bench/media"
rounds="${BENCH_ROUNDS:-3}"
play="${BENCH_PLAY:-25}"
gop="${BENCH_GOP:-50}"
stream_seconds=60

for f in "$app" "$tools/bench_media" "$tools/bench_first_picture" "$build/bench/epg/epg_guide_generator"; do
    [ -x "$f" ] || { echo "missing $f: build the project first (scripts/build.sh)" >&2; exit 1; }
done
for f in "$app_two" "$app_before" "$app_two_before"; do
    [ -z "$f" ] || [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }
done
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools vlc Xvfb xdpyinfo pulseaudio pactl ffmpeg nginx curl setpriv flock || exit 1
[ -e /usr/lib/x86_64-linux-gnu/vlc/plugins/gui/libqt_plugin.so ] ||
    { echo "VLC's Qt interface is missing: bash scripts/setup.sh (vlc-plugin-qt)" >&2; exit 1; }
ca_file="$(session_local_headend_ca "$build")" || exit 1
work="$(mktemp -d /tmp/vistaro-memory.XXXXXX)"
chmod 755 "$work" # the engine's player runs as another user and needs the sound socket in here
server_pid=""
player_pid=""
cleanup() {
    set +e
    [ -n "$player_pid" ] && stop_process "$player_pid"
    session_stop_headend
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    session_stop
    if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "== $*" >&2; }
alive() { kill -0 "$1" 2>/dev/null; }
stop_process() { # SIGTERM, then SIGKILL after 10 s
    kill -TERM "$1" 2>/dev/null || return 0
    local i
    for i in $(seq 100); do alive "$1" || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null
    for i in $(seq 20); do alive "$1" || return 0; sleep 0.1; done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (!NR) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "rss hwm" in MiB
memory_of() { awk '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { printf "%.1f %.1f\n", r / 1024, h / 1024 }' "/proc/$1/status"; }

# --- The user the engine's player runs as ----------------------------------
engine_user=()
vlc_home="$work/vlc-home"
mkdir -p "$vlc_home"
if [ "$(id -u)" -eq 0 ]; then
    if ! id vistaro-bench >/dev/null 2>&1; then
        say "creating the user vistaro-bench for VLC (it refuses to run as root)"
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin vistaro-bench
    fi
    chown vistaro-bench: "$vlc_home"
    engine_user=(setpriv --reuid=vistaro-bench --regid=vistaro-bench --init-groups --)
fi

# --- X server, sound server, streams -----------------------------------------
session_start_x "$work/xvfb.log" 140 199 -ac # -ac: the engine's player runs as another user
display="$session_display"
session_start_sound "$work/pulse"

say "making a ${stream_seconds} s 1080p25 H.264 stream (about 6 Mbit/s, a key frame every $gop pictures)"
mkdir -p "$work/streams"
ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$stream_seconds" -c:v libx264 -preset ultrafast -tune zerolatency -g "$gop" -pix_fmt yuv420p \
    -b:v 6M -maxrate 6M -bufsize 6M -c:a aac -b:a 96k -f mpegts "$work/streams/live.ts"
# Each channel has an address of its own (the player keeps one connection
# per address), all sending the same file, each joined where it is.
for n in 1 2 3 4 5; do ln "$work/streams/live.ts" "$work/streams/$n.ts"; done
"$tools/bench_media" --serve "$work/streams" "$stream_seconds" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/server.out")"
[ -n "$port" ] || { echo "the stream server did not start" >&2; exit 1; }
url_of() { echo "http://127.0.0.1:$port/$1.ts"; }

session_program_env "$work"
read -r -a engine_args <<<"$("$tools/bench_media" --engine-arguments 2>/dev/null)"
# The Qt interface as a user sees it, without its first-start questions; the
# video scaled to 1280x720 like the program's window; no D-Bus (there is no
# session bus here).
# The baseline is VLC as it comes; a second row gives it the program's engine
# arguments, so that what the engine's settings save shows apart from the rest.
vlc_cmd=("${engine_user[@]}" env -i PATH=/usr/bin:/bin HOME="$vlc_home" DISPLAY="$display"
    PULSE_SERVER="$PULSE_SERVER" vlc -I qt --no-qt-privacy-ask --no-qt-error-dialogs
    --no-qt-recentplay --no-dbus --no-video-title-show --zoom 0.6667)
first_picture() { # log file, -- command...
    local log="$1"
    shift
    DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" \
        "$tools/bench_first_picture" --log "$log" --timeout 60 --keep "$@"
}

# --- The head-end's guide ---------------------------------------------------------
session_lock_ports
say "starting the head-end's guide server (HTTPS on 8443)"
session_start_headend "$work/headend" --ca-dir "$(dirname "$ca_file")" --channels 0 >"$work/headend.log" 2>&1 || {
    cat "$work/headend.log" >&2
    exit 1
}
guide_file="$work/headend/www/iptv/epg.xml"
# A guide of <count> channels, channel n on the address n.ts; the stored
# last channel is the middle one, so that it has neighbours on both sides.
use_guide() { # count
    local count="$1" names=() n
    for ((n = 1; n <= count; n++)); do names+=("Kanal $n||"); done
    bash "$repo/headend/make_guide.sh" "$count" "${names[@]}" >"$work/guide.xml"
    sed -i -E "s|http://127.0.0.1:8090/live/([0-9]+)/index.m3u8|http://127.0.0.1:$port/\\1.ts|" "$work/guide.xml"
    mv "$work/guide.xml" "$guide_file"
    rm -rf "$work/data/Vistaro"
    mkdir -p "$work/data/Vistaro"
    printf '{"format":"vistaro-preferences","version":1,"entries":[{"key":"last_channel","type":"int","value":"%d"}]}\n' \
        $(((count + 1) / 2)) >"$work/data/Vistaro/preferences.json"
}

# The resident memory in KiB, or nothing once the process is gone.
rss_of() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

# Plays, reads the memory after the playback time; writes <name>.mem ("rss
# hwm peak" in MiB), <name>.smaps (kinds of mappings), <name>.threads.
# The kernel's VmHWM misses peaks that malloc gives back with madvise, so
# the peak is also sampled ten times a second, from the start on.
measure() { # name, -- command...
    local name="$1" finder child="" peak=0 rss i
    shift
    first_picture "$work/$name.log" "$@" >"$work/$name.first" &
    finder=$!
    while alive "$finder"; do
        [ -n "$child" ] || child="$(pgrep -P "$finder" | head -n 1)" || true
        if [ -n "$child" ]; then
            rss="$(rss_of "$child")"
            [ -n "$rss" ] && [ "$rss" -gt "$peak" ] && peak="$rss"
        fi
        sleep 0.1
    done
    wait "$finder" || {
        echo "$name showed no picture; its log:" >&2
        tail -n 30 "$work/$name.log" >&2
        exit 1
    }
    player_pid="$(cut -d' ' -f2 "$work/$name.first")"
    for ((i = 0; i < play * 10; i++)); do
        rss="$(rss_of "$player_pid")"
        [ -n "$rss" ] || break
        [ "$rss" -gt "$peak" ] && peak="$rss"
        sleep 0.1
    done
    alive "$player_pid" || { echo "$name ended during playback" >&2; exit 1; }
    # "rss hwm peak", the peak being the higher of the kernel's and the sampled
    memory_of "$player_pid" | awk -v p="$peak" '{ s = p / 1024; printf "%s %s %.1f\n", $1, $2, (s > $2 ? s : $2) }' >"$work/$name.mem"
    awk -f "$repo/bench/memory/smaps_split.awk" "/proc/$player_pid/smaps" >"$work/$name.smaps" 2>/dev/null || true
    ls "/proc/$player_pid/task" | wc -l >"$work/$name.threads"
    stop_process "$player_pid"
    player_pid=""
    say "$name: VmRSS $(cut -d' ' -f1 "$work/$name.mem") MiB, VmHWM $(cut -d' ' -f2 "$work/$name.mem") MiB, peak $(cut -d' ' -f3 "$work/$name.mem") MiB, $(cat "$work/$name.threads") threads"
}

# "name:per side:channels:binary"
cases=("program-0:0:1:$app" "program-1:1:3:$app")
[ -n "$app_two" ] && cases+=("program-2:2:5:$app_two")
if [ -n "$app_before" ]; then
    cases+=("before-0:0:1:$app_before" "before-1:1:3:$app_before")
    [ -n "$app_two_before" ] && cases+=("before-2:2:5:$app_two_before")
fi
say "playback: $rounds rounds of ${play} s each, the players taking turns"
for round in $(seq "$rounds"); do
    for c in "${cases[@]}"; do
        IFS=: read -r name _ count binary <<<"$c"
        use_guide "$count"
        measure "$name-$round" "${session_env[@]}" "$binary"
    done
    measure "vlc-$round" "${vlc_cmd[@]}" "$(url_of live)"
    measure "vlcargs-$round" "${vlc_cmd[@]}" "${engine_args[@]}" "$(url_of live)"
done

# --- 2. A heap profile: what the heap held at its peak, by part -------------------
heap_split=""
if [ "${BENCH_PROFILE:-1}" = 1 ] && command -v heaptrack >/dev/null; then
    say "heap profile: the program with one neighbour on each side under heaptrack, ${play} s after its first picture"
    use_guide 3
    "${session_env[@]}" heaptrack -o "$work/heap" "$app" >"$work/heap.log" 2>&1 &
    profiler=$!
    # Slower under the profiler: the playback time counts from the first picture.
    for _ in $(seq 1200); do grep -q 'delivered=[1-9]' "$work/heap.log" 2>/dev/null && break; sleep 0.1; done
    sleep "$play"
    for child in $(pgrep -P "$profiler"); do
        [ "$(readlink "/proc/$child/exe")" = "$(readlink -f "$app")" ] && stop_process "$child"
    done
    wait "$profiler" || true
    grep -q 'delivered=[1-9]' "$work/heap.log" || say "the profiled program showed no picture: see $work/heap.log"
    heap_split="$(heaptrack_print -f "$(ls "$work"/heap*.zst | head -n 1)" -p -n 5000 -s 200 -a 0 -T 0 2>/dev/null |
        awk -f "$repo/bench/memory/heap_split.awk" | sort -rn)"
    heap_peak="$(heaptrack_print -f "$(ls "$work"/heap*.zst | head -n 1)" -p -n 1 -s 0 -a 0 -T 0 2>/dev/null | sed -n 's/^peak heap memory consumption: //p')"
fi

# --- 3. The reference guide ---------------------------------------------------------
big_line=""
if [ "${BENCH_BIG_GUIDE:-1}" = 1 ]; then
    say "the reference guide: writing it, and a small one of the same form (3 channels, 1 day)"
    "$build/bench/epg/epg_guide_generator" "$work/reference.xml" >&2
    "$build/bench/epg/epg_guide_generator" "$work/small.xml" 3 1 >&2
    big_bytes="$(stat -c %s "$work/reference.xml")"
    # Channel 1 plays (stored as the last one), on the benchmark's stream;
    # the others, its neighbours too, are refused by the head-end (404) in both.
    for g in small reference; do
        sed -i "s|http://127.0.0.1:8090/live/1.ts<|$(url_of live)<|" "$work/$g.xml"
    done
    for round in $(seq "$rounds"); do
        for g in small reference; do
            rm -rf "$work/data/Vistaro"
            mkdir -p "$work/data/Vistaro"
            printf '{"format":"vistaro-preferences","version":1,"entries":[{"key":"last_channel","type":"int","value":"1"}]}\n' \
                >"$work/data/Vistaro/preferences.json"
            cp "$work/$g.xml" "$guide_file"
            measure "guide-$g-$round" "${session_env[@]}" "$app"
            [ -z "$app_before" ] && continue
            rm -rf "$work/data/Vistaro"
            mkdir -p "$work/data/Vistaro"
            printf '{"format":"vistaro-preferences","version":1,"entries":[{"key":"last_channel","type":"int","value":"1"}]}\n' \
                >"$work/data/Vistaro/preferences.json"
            measure "before-guide-$g-$round" "${session_env[@]}" "$app_before"
        done
    done
fi
session_stop_headend
session_unlock_ports

# --- Report -------------------------------------------------------------------------
column_median() { # name prefix, column
    for r in $(seq "$rounds"); do cut -d' ' -f"$2" "$work/$1-$r.mem"; done | median
}
echo
echo "Memory benchmark: $(uname -m), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Stream: 1080p25 H.264, about 6 Mbit/s, a key frame every $gop pictures, live from 127.0.0.1; Xvfb 1280x720;"
echo "baseline: VLC $(dpkg-query -W -f='${Version}' vlc-bin 2>/dev/null) with its Qt interface and its own settings; ${play} s of playback, median of $rounds rounds"
echo "the program's engine arguments: ${engine_args[*]}"
echo
e_rss="$(column_median vlc 1)"
e_hwm="$(column_median vlc 3)"
printf '  %-34s %9s %9s %9s %9s\n' "" "VmRSS" "ratio" "peak" "ratio"
printf '  %-34s %9s %9s %9s %9s\n' "VLC (Qt interface)" "$e_rss" "" "$e_hwm" ""
a_rss="$(column_median vlcargs 1)"
a_hwm="$(column_median vlcargs 3)"
printf '  %-34s %9s %9s %9s %9s\n' "VLC with the program's arguments" "$a_rss" "$(ratio "$a_rss" "$e_rss")" "$a_hwm" "$(ratio "$a_hwm" "$e_hwm")"
for c in "${cases[@]}"; do
    IFS=: read -r name per_side _ _ <<<"$c"
    rss="$(column_median "$name" 1)"
    hwm="$(column_median "$name" 3)"
    goal=""
    [ "$per_side" = 0 ] && goal="(goal <= 0.85)"
    [ "$per_side" = 1 ] && goal="(goal <= 1.0)"
    printf '  %-34s %9s %9s %9s %9s %s\n' "${name%-*}, $per_side per side ($((2 * per_side)) ready)" \
        "$rss" "$(ratio "$rss" "$e_rss")" "$hwm" "$(ratio "$hwm" "$e_hwm")" "$goal"
done
printf '  each round (VmRSS MiB):'
for r in $(seq "$rounds"); do
    printf ' ['
    for c in "${cases[@]}"; do printf '%s ' "$(cut -d' ' -f1 "$work/${c%%:*}-$r.mem")"; done
    printf 'vlc %s, %s]' "$(cut -d' ' -f1 "$work/vlc-$r.mem")" "$(cut -d' ' -f1 "$work/vlcargs-$r.mem")"
done
echo
echo
echo "By kind of mapping, MiB resident (round 1; smaps_split.awk):"
kinds="heap stacks code data shared other"
printf '  %-34s' ""
for k in $kinds; do printf ' %8s' "$k"; done
echo
split_row() { # label, name
    printf '  %-34s' "$1"
    for k in $kinds; do printf ' %8s' "$(awk -v k="$k" '$1 == k { print $2 }' "$work/$2.smaps")"; done
    echo
}
split_row "VLC (Qt interface)" vlc-1
split_row "VLC with the program's arguments" vlcargs-1
for c in "${cases[@]}"; do
    IFS=: read -r name per_side _ _ <<<"$c"
    split_row "${name%-*}, $per_side per side" "$name-1"
done
printf '  threads: VLC %s' "$(cat "$work/vlc-1.threads")"
for c in "${cases[@]}"; do printf ', %s %s' "${c%%:*}" "$(cat "$work/${c%%:*}-1.threads")"; done
echo
if [ -n "$heap_split" ]; then
    echo
    echo "The heap at its peak ($heap_peak allocated, not all of it resident), MiB by part (heaptrack, 1 per side; heap_split.awk):"
    echo "$heap_split" | sed 's/^/  /'
fi
if [ "${BENCH_BIG_GUIDE:-1}" = 1 ]; then
    mb="$(awk -v b="$big_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')"
    echo
    echo "The reference guide ($mb MiB), ${play} s after the first picture (median of $rounds):"
    guide_rows() { # label, name prefix
        local small_rss big_rss small_peak big_peak
        small_rss="$(column_median "${2}guide-small" 1)"
        big_rss="$(column_median "${2}guide-reference" 1)"
        small_peak="$(column_median "${2}guide-small" 3)"
        big_peak="$(column_median "${2}guide-reference" 3)"
        printf '  %s VmRSS: small guide %s MiB, reference guide %s MiB: %s MiB above, %s x the guide (goal <= 1.5)\n' "$1" \
            "$small_rss" "$big_rss" "$(awk -v a="$big_rss" -v b="$small_rss" 'BEGIN { printf "%.1f", a - b }')" \
            "$(awk -v a="$big_rss" -v b="$small_rss" -v g="$mb" 'BEGIN { printf "%.2f", (a - b) / g }')"
        printf '  %s peak: small guide %s MiB, reference guide %s MiB: %s x the guide above\n' "$1" \
            "$small_peak" "$big_peak" "$(awk -v a="$big_peak" -v b="$small_peak" -v g="$mb" 'BEGIN { printf "%.2f", (a - b) / g }')"
    }
    guide_rows program ""
    [ -n "$app_before" ] && guide_rows before before-
    split_row "small guide" guide-small-1
    split_row "reference guide" guide-reference-1
fi
