#!/usr/bin/env bash
# Start with a big guide, end to end: the real program under Xvfb loads the
# 110 MB reference guide (epg_guide_generator) from the local head-end over
# HTTPS and plays the stored last channel. Measured from the download's
# "finished" step to the first request of that channel's stream, which a
# small recording stream server on 127.0.0.1 sees, against a plain pugixml
# parse of the same file (the faster of load_file and load_buffer,
# epg_load_bench --bare-file / --bare) measured in the same run, taking turns.
# Both ends are times of the monotonic clock: the program writes its steps in
# the log category "vistaro.timeline" (switched on here through
# QT_LOGGING_RULES), the stream server reads the same clock.
# Prints the timeline of each start (each step's time after "download
# finished"), the medians and the ratio (goal ratio <= 1.0), and the
# program's peak memory at the request.
#
# Usage: bash bench/epg/start_timeline.sh [build dir]      (default: build/)
# Environment: BENCH_STARTS (timed starts, default 5), BENCH_CHANNEL (the
# stored last channel, default 500), BENCH_KEEP=1 keeps the work folder,
# BENCH_PROGRAM: another program binary to measure (built with the same
# guide settings), e.g. to compare two versions.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
app="${BENCH_PROGRAM:-$build/src/vistaro}"
tools="$build/bench/epg"
starts="${BENCH_STARTS:-5}"
played="${BENCH_CHANNEL:-500}"

for f in "$app" "$tools/epg_guide_generator" "$tools/epg_load_bench"; do
    [ -x "$f" ] || { echo "missing $f: build it first (scripts/build.sh vistaro epg_guide_generator epg_load_bench)" >&2; exit 1; }
done
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools Xvfb xdpyinfo pulseaudio pactl nginx python3 setpriv flock || exit 1
ca_file="$(session_local_headend_ca "$build")" || exit 1
work="$(mktemp -d /tmp/vistaro-start-bench.XXXXXX)"
server_pid=""
player_pid=""
cleanup() {
    set +e
    [ -n "$player_pid" ] && kill -KILL "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    session_stop
    if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "== $*" >&2; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (!NR) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

session_start_x "$work/xvfb.log" 200 259
session_start_sound "$work/pulse"

# --- The stream server: records when each stream is first asked for ----------
# Answers 404: the request is what is measured, not the playback.
python3 -u - "$work/requests.log" >"$work/server.out" 2>"$work/server.log" <<'EOF' &
import http.server, sys, time
log = open(sys.argv[1], "a", buffering=1)
class Recorder(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write("%.6f %s\n" % (time.monotonic(), self.path))
        self.send_error(404)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/server.out")"
[ -n "$port" ] || { echo "the stream server did not start: $(cat "$work/server.log")" >&2; exit 1; }

# --- The guide on the head-end ----------------------------------------------------
session_lock_ports
say "starting the head-end's guide server (HTTPS on 8443)"
session_start_headend "$work/headend" --ca-dir "$(dirname "$ca_file")" --channels 0 >"$work/headend.log" 2>&1 || {
    cat "$work/headend.log" >&2
    exit 1
}
guide="$work/headend/www/iptv/epg.xml"
"$tools/epg_guide_generator" "$work/guide.xml" >&2
sed "s|http://127.0.0.1:8090/live/|http://127.0.0.1:$port/live/|" "$work/guide.xml" >"$guide"
rm -f "$work/guide.xml"
guide_bytes="$(stat -c %s "$guide")"
stream_path="/live/$played.ts"

session_program_env "$work"
mkdir -p "$work/data/Vistaro"
printf '{"format":"vistaro-preferences","version":1,"entries":[{"key":"last_channel","type":"int","value":"%s"}]}\n' \
    "$played" >"$work/data/Vistaro/preferences.json"

clock_ticks="$(getconf CLK_TCK)"
# The whole process's CPU ticks so far, threads that ended included.
process_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# CPU seconds per thread kind between two snapshots: "kind seconds" lines.
cpu_by_kind() { # before, after
    awk -v hz="$clock_ticks" '
        FNR == NR { before[$1] = $2; next }
        { kind = $3; sub(/[-:][0-9]+$/, "", kind); d[kind] += $2 - ($1 in before ? before[$1] : 0) }
        END { for (k in d) if (d[k] > 0) printf "%s %.2f\n", k, d[k] / hz }' "$1" "$2" | sort -k2 -g -r
}

# One start of the program until its first request of the played stream;
# prints "<seconds from the download's finished step to that request>" and
# writes the steps to start-<n>.steps ("<step> <seconds after finished>").
start_once() { # n
    local n="$1" log="$work/start-$1.log" requests_before
    requests_before="$(wc -l <"$work/requests.log" 2>/dev/null || echo 0)"
    "${session_env[@]}" "$app" >"$log" 2>&1 &
    player_pid=$!
    local request="" snapshot=""
    for _ in $(seq 6000); do
        # The threads' CPU time from the download's end to the request.
        if [ -z "$snapshot" ] && grep -q '^vistaro.timeline: download finished' "$log" 2>/dev/null; then
            session_cpu_snapshot "$player_pid" >"$work/start-$n.cpu0"
            snapshot="$(process_ticks "$player_pid")"
        fi
        request="$(tail -n +"$((requests_before + 1))" "$work/requests.log" 2>/dev/null |
            awk -v p="$stream_path" '$2 == p { print $1; exit }')"
        [ -n "$request" ] && break
        kill -0 "$player_pid" 2>/dev/null || break
        sleep 0.02
    done
    session_cpu_snapshot "$player_pid" >"$work/start-$n.cpu1"
    local ticks_after
    ticks_after="$(process_ticks "$player_pid")"
    # The program's peak resident memory so far, in MiB.
    awk '/^VmHWM:/ { printf "%.0f\n", $2 / 1024 }' "/proc/$player_pid/status" >"$work/start-$n.peak" 2>/dev/null || true
    kill -TERM "$player_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$player_pid" 2>/dev/null || true
    wait "$player_pid" 2>/dev/null || true
    player_pid=""
    [ -n "$request" ] || { echo "start $n: no request of $stream_path; the program's log:" >&2; tail -n 30 "$log" >&2; exit 1; }
    local finished
    finished="$(sed -n 's/^vistaro.timeline: download finished \([0-9.]*\)$/\1/p' "$log" | head -n 1)"
    [ -n "$finished" ] || { echo "start $n: no timeline in the log (a build without it?)" >&2; exit 1; }
    sed -n 's/^vistaro.timeline: \(.*\) \([0-9.]*\)$/\1|\2/p' "$log" |
        awk -F'|' -v f="$finished" '{ printf "%s|%.3f\n", $1, $2 - f }' >"$work/start-$n.steps"
    echo "first stream request|$(awk -v r="$request" -v f="$finished" 'BEGIN { printf "%.3f", r - f }')" >>"$work/start-$n.steps"
    if [ -n "$snapshot" ]; then
        cpu_by_kind "$work/start-$n.cpu0" "$work/start-$n.cpu1" >"$work/start-$n.cpu"
        echo "whole_process $(awk -v a="$snapshot" -v b="$ticks_after" -v hz="$clock_ticks" 'BEGIN { printf "%.2f", (b - a) / hz }')" \
            >>"$work/start-$n.cpu"
    fi
    awk -v r="$request" -v f="$finished" 'BEGIN { printf "%.3f\n", r - f }'
}

# The plain parse: the faster of pugixml's load_file and load_buffer, in s.
bare_once() {
    local file buffer
    file="$("$tools/epg_load_bench" --bare-file "$guide" | cut -d' ' -f1)"
    buffer="$("$tools/epg_load_bench" --bare "$guide" | cut -d' ' -f1)"
    awk -v a="$file" -v b="$buffer" 'BEGIN { printf "%.3f\n", (a < b ? a : b) / 1000 }'
}

say "guide: $guide_bytes bytes; played channel $played; one untimed start (stores the channel order), then $starts timed starts and plain parses, taking turns"
start_once 0 >/dev/null
program_times=()
bare_times=()
for i in $(seq "$starts"); do
    program_times+=("$(start_once "$i")")
    bare_times+=("$(bare_once)")
    say "start $i: program ${program_times[*]: -1} s, plain parse ${bare_times[*]: -1} s," \
        "ratio $(awk -v a="${program_times[*]: -1}" -v b="${bare_times[*]: -1}" 'BEGIN { printf "%.2f", a / b }')"
done

echo "Timeline (s after the download's \"finished\" step; median of $starts starts, range):"
awk -F'|' '{ if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } v[$1] = v[$1] " " $2 }
    END { for (i = 1; i <= n; i++) print order[i] "|" v[order[i]] }' "$work"/start-[1-9]*.steps |
    while IFS='|' read -r step values; do
        printf '  %-28s %7.3f   (%s .. %s)\n' "$step" "$(echo "$values" | median)" \
            "$(echo "$values" | tr ' ' '\n' | grep . | sort -g | head -n 1)" \
            "$(echo "$values" | tr ' ' '\n' | grep . | sort -g | tail -n 1)"
    done
echo "CPU seconds of the program from about the download's end to the request (median of $starts starts;"
echo "by kind of thread still running at the request, and the whole process, ended threads included):"
cat "$work"/start-[1-9]*.cpu 2>/dev/null | awk '{ v[$1] = v[$1] " " $2 } END { for (k in v) print k "|" v[k] }' |
    while IFS='|' read -r kind values; do
        printf '  %-20s %5.2f\n' "$kind" "$(echo "$values" | median)"
    done | sort -k2 -g -r
program="$(echo "${program_times[*]}" | median)"
bare="$(echo "${bare_times[*]}" | median)"
echo "download finished to first stream request: median $program s (${program_times[*]})"
echo "plain pugixml parse of the same guide:      median $bare s (${bare_times[*]})"
echo "peak memory of the program at the request: median $(cat "$work"/start-[1-9]*.peak 2>/dev/null | median) MiB (guide $((guide_bytes / 1048576)) MiB)"
echo "ratio $(awk -v a="$program" -v b="$bare" 'BEGIN { printf "%.2f", a / b }') (goal <= 1.0)"
