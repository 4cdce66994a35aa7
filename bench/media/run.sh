#!/usr/bin/env bash
# Media benchmark: the real program against the media engine's own player
# (VLC's cvlc), both in a 1280x720 window on one X server (Xvfb, so Mesa's
# llvmpipe draws for both), playing the same local 1080p25 H.264 stream
# (about 6 Mbit/s, made with ffmpeg with a key frame every 0.2 s, so that
# where a player joins the stream barely moves its start and switch times;
# served live on 127.0.0.1) into one private PulseAudio server. Figures, each against the baseline measured in
# this run:
#   1. start to first picture: the program with the local head-end (guide
#      over HTTPS, the stored last channel) against cvlc's cold start on the
#      same stream; "first picture" is seen the same way for both, by polling
#      the screen's pixels (bench_first_picture);
#   2. CPU seconds per second of playback over a window after a warm-up, from
#      /proc/<pid>/task/*/stat: total, Mesa's llvmpipe threads, the rest;
#      the X server's own share is printed besides; the median of several
#      rounds in which the two players take turns;
#   3. frame pacing over the window: the program's counts (its lines "video
#      frames so far" in "vistaro.video.pacing", once a second) against
#      VLC's own statistics (rc "stats");
#   4. channel switch time in-process against bare libVLC (bench_media --zap).
# VLC refuses to run as root: as root, it runs as the user "vistaro-bench",
# created when missing.
#
# Usage: bash bench/media/run.sh [build dir]        (default: build/)
# Environment: BENCH_STARTS (timed starts per player, default 5),
# BENCH_ROUNDS (measured playbacks per player, taking turns, default 3),
# BENCH_WARMUP (s, default 5), BENCH_WINDOW (s, default 20),
# BENCH_SWITCHES (default 20), BENCH_KEEP=1 keeps the work folder,
# BENCH_PROGRAM: the program binary to measure instead of <build>/src/vistaro
# (built with the same guide settings), e.g. to compare two versions.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
app="${BENCH_PROGRAM:-$build/src/vistaro}"
tools="$build/bench/media"
starts="${BENCH_STARTS:-5}"
rounds="${BENCH_ROUNDS:-3}"
warmup="${BENCH_WARMUP:-5}"
window="${BENCH_WINDOW:-20}"
switches="${BENCH_SWITCHES:-20}"
stream_seconds=60

for f in "$app" "$tools/bench_media" "$tools/bench_first_picture"; do
    [ -x "$f" ] || { echo "missing $f: build the project first (scripts/build.sh)" >&2; exit 1; }
done
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools cvlc Xvfb xdpyinfo pulseaudio pactl ffmpeg nginx curl setpriv flock || exit 1
ca_file="$(session_local_headend_ca "$build")" || exit 1
work="$(mktemp -d /tmp/vistaro-bench.XXXXXX)"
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
# SIGTERM, then SIGKILL after 10 s; waits until the process is gone.
stop_process() {
    kill -TERM "$1" 2>/dev/null || return 0
    local i
    for i in $(seq 100); do alive "$1" || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null
    for i in $(seq 20); do alive "$1" || return 0; sleep 0.1; done
}
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { if (!NR) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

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

# --- X server and sound server ---------------------------------------------
# -ac: the engine's player runs as another user.
session_start_x "$work/xvfb.log" 140 199 -ac
display="$session_display"
session_start_sound "$work/pulse" # anonymous access on its socket, for both users

# --- Streams ------------------------------------------------------------------
say "making two ${stream_seconds} s 1080p25 H.264 streams (about 6 Mbit/s)"
mkdir -p "$work/streams"
make_stream() { # file, tone, hue
    ffmpeg -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25,hue=h=$3" -f lavfi -i "sine=frequency=$2:sample_rate=48000" \
        -t "$stream_seconds" -c:v libx264 -preset ultrafast -tune zerolatency -g 5 -pix_fmt yuv420p \
        -b:v 6M -maxrate 6M -bufsize 6M -c:a aac -b:a 96k -f mpegts "$1"
}
make_stream "$work/streams/one.ts" 440 0
make_stream "$work/streams/two.ts" 660 90
"$tools/bench_media" --serve "$work/streams" "$stream_seconds" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/server.out")"
[ -n "$port" ] || { echo "the stream server did not start" >&2; exit 1; }
url_one="http://127.0.0.1:$port/one.ts"
url_two="http://127.0.0.1:$port/two.ts"
bitrate="$(awk -v b="$(stat -c %s "$work/streams/two.ts")" -v s="$stream_seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1e6 }')"

# --- The two players ------------------------------------------------------------
session_program_env "$work"
mkdir -p "$work/data/Vistaro"
# The channel played at start is the stored last one: channel 2, stream two.
printf '%s\n' '{"format":"vistaro-preferences","version":1,"entries":[{"key":"last_channel","type":"int","value":"2"}]}' \
    >"$work/data/Vistaro/preferences.json"
vistaro_cmd=("${session_env[@]}" "$app")
read -r -a engine_args <<<"$("$tools/bench_media" --engine-arguments 2>/dev/null)"
rc_port=$((20000 + RANDOM % 20000))
# The same engine arguments as the program; the window scaled to 1280x720;
# no D-Bus (there is no session bus here, and looking for one only costs).
vlc_cmd=("${engine_user[@]}" env -i PATH=/usr/bin:/bin HOME="$vlc_home" DISPLAY="$display"
    PULSE_SERVER="$PULSE_SERVER" cvlc --no-dbus --no-video-title-show --zoom 0.6667 "${engine_args[@]}")
first_picture() { # log file, extra options..., -- command...
    local log="$1"
    shift
    DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" \
        "$tools/bench_first_picture" --log "$log" --timeout 60 "$@"
}

# --- CPU time per thread ---------------------------------------------------------
clock_ticks="$(getconf CLK_TCK)"
# "total llvmpipe rest" in CPU seconds per second between two snapshots.
cpu_split() { # before, after, seconds
    awk -v s="$3" -v hz="$clock_ticks" '
        FNR == NR { before[$1] = $2; next }
        { d = $2 - ($1 in before ? before[$1] : 0); if ($3 ~ /^llvmpipe/) l += d; else r += d }
        END { printf "%.3f %.3f %.3f\n", (l + r) / hz / s, l / hz / s, r / hz / s }' "$1" "$2"
}
xserver_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$session_xvfb_pid/stat"; }

# Plays for the warm-up, then measures CPU (and the X server's) over the
# window. Writes <name>.cpu ("total llvmpipe rest xserver"). Between the
# snapshots the optional hook runs at both ends (VLC's statistics).
measure_playback() { # name, pid, hook
    local name="$1" pid="$2" hook="${3:-}"
    sleep "$warmup"
    [ -n "$hook" ] && "$hook" before
    session_cpu_snapshot "$pid" >"$work/$name.cpu0"
    local x0 t0 t1 x1
    x0="$(xserver_ticks)"
    t0="$(now)"
    sleep "$window"
    session_cpu_snapshot "$pid" >"$work/$name.cpu1"
    x1="$(xserver_ticks)"
    t1="$(now)"
    [ -n "$hook" ] && "$hook" after
    local seconds
    seconds="$(calc "$t1 - $t0" 3)"
    echo "$(cpu_split "$work/$name.cpu0" "$work/$name.cpu1" "$seconds") $(calc "($x1 - $x0) / $clock_ticks / $seconds" 3)" \
        >"$work/$name.cpu"
    alive "$pid" || { echo "$name ended during the measurement" >&2; exit 1; }
}

vlc_stats() { # before|after: frames displayed and lost so far, from VLC's rc interface
    local fd line out=""
    exec {fd}<>"/dev/tcp/127.0.0.1/$rc_port" || return 0
    printf 'stats\n' >&"$fd"
    while IFS= read -r -t 3 line <&"$fd"; do
        out+="$line"$'\n'
        [[ "$line" == *"end of statistical info"* ]] && break
    done
    printf 'logout\n' >&"$fd" 2>/dev/null || true
    exec {fd}>&-
    printf '%s' "$out" >"$work/vlc-stats-$round.$1"
}
vistaro_pacing() { # before|after: the program's latest counters so far
    grep -ao 'video frames so far: .*' "$work/vistaro-play-$round.log" | tail -n 1 >"$work/vistaro-pacing-$round.$1" || true
}
vlc_stat() { # file, label
    sed -n "s/.*$2[[:space:]]*:[[:space:]]*\([0-9]*\).*/\1/p" "$1" | head -n 1
}

# --- 1. Start to first picture, with the head-end ----------------------------
# The guide server uses the fixed ports 8443/8090: hold the ports lock while it runs.
session_lock_ports
say "starting the head-end's guide server (HTTPS on 8443)"
session_start_headend "$work/headend" --ca-dir "$(dirname "$ca_file")" --channels 0 >"$work/headend.log" 2>&1 || {
    cat "$work/headend.log" >&2
    exit 1
}
# Its guide, with three channels on the benchmark's streams.
bash "$repo/headend/make_guide.sh" 3 "Eins||" "Zwei||" "Drei||" |
    sed -e "s|http://127.0.0.1:8090/live/1/index.m3u8|$url_one|" \
        -e "s|http://127.0.0.1:8090/live/2/index.m3u8|$url_two|" \
        -e "s|http://127.0.0.1:8090/live/3/index.m3u8|$url_one|" >"$work/headend/www/iptv/epg.xml"

say "start to first picture: $starts timed starts of each (after one untimed), taking turns"
vistaro_starts=()
vlc_starts=()
for i in $(seq 0 "$starts"); do
    out="$(first_picture "$work/vistaro-start-$i.log" -- "${vistaro_cmd[@]}")" || {
        echo "the program showed no picture; its log:" >&2
        tail -n 30 "$work/vistaro-start-$i.log" >&2
        exit 1
    }
    [ "$i" -gt 0 ] && vistaro_starts+=("${out%% *}")
    out="$(first_picture "$work/vlc-start-$i.log" -- "${vlc_cmd[@]}" "$url_two")" || {
        echo "VLC showed no picture; its log:" >&2
        tail -n 30 "$work/vlc-start-$i.log" >&2
        exit 1
    }
    [ "$i" -gt 0 ] && vlc_starts+=("${out%% *}")
    [ "$i" -gt 0 ] && say "start $i: program ${vistaro_starts[*]: -1} ms, VLC ${vlc_starts[*]: -1} ms"
done

# --- 2./3. Playback: CPU and frames, the two players taking turns --------------
for round in $(seq "$rounds"); do
    say "round $round of $rounds: the program, first picture, ${warmup} s warm-up, ${window} s measured"
    out="$(first_picture "$work/vistaro-play-$round.log" --keep -- "${vistaro_cmd[@]}")"
    player_pid="${out##* }"
    measure_playback "vistaro-$round" "$player_pid" vistaro_pacing
    stop_process "$player_pid"
    player_pid=""

    say "round $round of $rounds: VLC, first picture, ${warmup} s warm-up, ${window} s measured"
    out="$(first_picture "$work/vlc-play-$round.log" --keep -- "${vlc_cmd[@]}" --extraintf rc --rc-host "127.0.0.1:$rc_port" "$url_two")"
    player_pid="${out##* }"
    measure_playback "vlc-$round" "$player_pid" vlc_stats
    stop_process "$player_pid"
    player_pid=""
done
session_stop_headend
session_unlock_ports

# --- 4. Channel switch time ---------------------------------------------------
say "channel switch time: $switches switches in-process, then the same with bare libVLC"
zap_line="$(DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" "$tools/bench_media" --zap "$url_one" "$url_two" "$switches" \
    2>"$work/zap.log" | grep '^zap ' || true)"

# --- Report -------------------------------------------------------------------------
# Median over the rounds of one column of <name>-<round>.cpu.
cpu_median() { # name, column
    for r in $(seq "$rounds"); do cut -d' ' -f"$2" "$work/$1-$r.cpu"; done | median
}
for c in 1 2 3 4; do
    v_cpu[c]="$(cpu_median vistaro "$c")"
    e_cpu[c]="$(cpu_median vlc "$c")"
done
v_start="$(echo "${vistaro_starts[*]}" | median)"
e_start="$(echo "${vlc_starts[*]}" | median)"
# Sums over the rounds: the program's counters (a second apart, bracketing
# each window) scaled to the window, VLC's own statistics.
pacing_count() { # file, counter
    sed -n "s/.* $2=\([0-9]*\).*/\1/p" "$1" 2>/dev/null
}
v_pacing=(0 0 0 0) # delivered presented dropped repeated
v_pacing_ok=1
e_shown=0
e_lost=0
for r in $(seq "$rounds"); do
    before="$work/vistaro-pacing-$r.before"
    after="$work/vistaro-pacing-$r.after"
    if [ -n "$(pacing_count "$before" at)" ] && [ -n "$(pacing_count "$after" at)" ]; then
        ms=$(($(pacing_count "$after" at) - $(pacing_count "$before" at)))
        i=0
        for counter in delivered presented dropped repeated; do
            v_pacing[i]="$(calc "${v_pacing[i]} + ($(pacing_count "$after" "$counter") - $(pacing_count "$before" "$counter")) * $window * 1000 / $ms" 1)"
            i=$((i + 1))
        done
    else
        v_pacing_ok=0
    fi
    e_shown=$((e_shown + $(vlc_stat "$work/vlc-stats-$r.after" "frames displayed") - $(vlc_stat "$work/vlc-stats-$r.before" "frames displayed")))
    e_lost=$((e_lost + $(vlc_stat "$work/vlc-stats-$r.after" "frames lost") - $(vlc_stat "$work/vlc-stats-$r.before" "frames lost")))
done

echo
echo "Media benchmark: $(uname -m), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Stream: 1080p25 H.264 at ${bitrate} Mbit/s (with sound), live from 127.0.0.1; window 1280x720 on Xvfb;"
echo "baseline: VLC $(dpkg-query -W -f='${Version}' vlc-bin 2>/dev/null) (cvlc) with the program's engine arguments: ${engine_args[*]}"
echo
echo "Start to first picture on screen (median of $starts, guide over HTTPS from the local head-end):"
printf '  program %s ms, VLC cold start %s ms, ratio %s (goal <= 1.0)\n' "$v_start" "$e_start" "$(ratio "$v_start" "$e_start")"
printf '  all starts: program %s; VLC %s\n' "${vistaro_starts[*]}" "${vlc_starts[*]}"
echo
echo "CPU seconds per second of playback (${window} s after ${warmup} s warm-up; median of $rounds rounds, taking turns):"
printf '  %-22s %8s %8s %8s\n' "" program VLC ratio
row=1
for label in "total" "llvmpipe threads" "everything else" "(X server meanwhile)"; do
    printf '  %-22s %8s %8s %8s\n' "$label" "${v_cpu[row]}" "${e_cpu[row]}" "$(ratio "${v_cpu[row]}" "${e_cpu[row]}")"
    row=$((row + 1))
done
printf '  each round (total, program/VLC):'
for r in $(seq "$rounds"); do printf ' %s/%s' "$(cut -d' ' -f1 "$work/vistaro-$r.cpu")" "$(cut -d' ' -f1 "$work/vlc-$r.cpu")"; done
echo
echo "  goal: total ratio <= 1.0"
echo
echo "Frame pacing (25 fps stream, $rounds windows of $window s, summed):"
if [ "$v_pacing_ok" = 1 ]; then
    dropped="$(awk -v d="${v_pacing[2]}" 'BEGIN { printf "%.0f", d < 0 ? 0 : d }')"
    printf '  program: delivered=%.0f presented=%.0f dropped=%s repeated=%.0f\n' \
        "${v_pacing[0]}" "${v_pacing[1]}" "$dropped" "${v_pacing[3]}"
    v_presented_window="${v_pacing[1]}"
else
    echo "  program: n/a (no \"video frames so far\" lines in its log)"
    v_presented_window=""
fi
printf '  VLC: displayed=%s lost=%s (expected %s)\n' "$e_shown" "$e_lost" "$((rounds * window * 25))"
printf '  presented / displayed: %s (goal >= 0.98); program dropped+repeated against VLC lost: goal not more\n' \
    "$(ratio "$v_presented_window" "$e_shown")"
echo
echo "Channel switch to the first picture of the new stream (median of $switches, in-process, real window):"
if [ -n "$zap_line" ]; then
    read -r _ z_ours z_bare z_n_ours z_n_bare <<<"$zap_line"
    printf '  program %s ms, bare libVLC %s ms, ratio %s (goal <= 1.1) [%s and %s switches with a picture]\n' \
        "$z_ours" "$z_bare" "$(ratio "$z_ours" "$z_bare")" "$z_n_ours" "$z_n_bare"
else
    echo "  failed; see the log:"
    tail -n 20 "$work/zap.log"
fi
