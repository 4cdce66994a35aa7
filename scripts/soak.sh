#!/usr/bin/env bash
# Soak run of the real program against the demo head-end on loopback: first
# SWITCHES channel switches (Up key) one every INTERVAL_MS, then playing one
# channel until DURATION seconds are over. Every SAMPLE seconds the process's
# resident memory, CPU time, thread count and open descriptors go into
# soak.csv, with the keys sent, the switches made (streams the program
# opened after the first) and the frames presented (both the program's own
# counters); soak.png plots them. Prints the verdict on the
# goals: channels played and switched, the run long enough for the windows
# it compares, no crash, no error in the log beyond the engine's own stream
# messages, memory after the switches within 5 % of its level after the
# first 100 switches, threads and descriptors flat. One line per goal says
# PASS or FAIL, what was measured and what the goal asks; the last line,
# "Soak verdict: PASS ..." or "Soak verdict: FAIL ...", sums them up (and
# the exit status is 1 on FAIL).
#   bash scripts/soak.sh [out-dir]     (DURATION=3600 SWITCHES=10000 INTERVAL_MS=200 SAMPLE=5)
# CHANNELS=0 runs it against a guide without channels: nothing plays, and
# the verdict must say so.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$repo/build/soak}" && cd "${1:-$repo/build/soak}" && pwd)"
duration="${DURATION:-3600}"
switches="${SWITCHES:-10000}"
interval_ms="${INTERVAL_MS:-200}"
sample="${SAMPLE:-5}"
channels="${CHANNELS:-5}"
app="$repo/build/src/vistaro"
[ -x "$app" ] || bash "$repo/scripts/build.sh" vistaro
# shellcheck source=lib/session.sh
source "$repo/scripts/lib/session.sh"

# The head-end's ports are fixed. Where it may (as root), the run takes a
# network namespace of its own, so that tests can use those ports meanwhile;
# elsewhere it waits for the ports' lock and holds it.
if [ -z "${VISTARO_SOAK_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env VISTARO_SOAK_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
[ -n "${VISTARO_SOAK_NETNS:-}" ] || session_lock_ports

work="$(mktemp -d /tmp/vistaro-soak.XXXXXX)"
app_pid="" sampler_pid=""
cleanup() {
    set +e
    [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    session_stop
    rm -rf "$work"
}
trap cleanup EXIT

# Everything ends with this script, also when it is killed (see session.sh).
session_start_x "$work/xvfb.log" 140 180
session_start_sound "$work/pulse"
session_start_headend "$work/headend" --ca-dir "$repo/.headend/ca" --channels "$channels"
session_program_env "$work"
display="$session_display"

setpriv --pdeathsig KILL "${session_env[@]}" "$app" >"$out/soak.log" 2>&1 9>&- &
app_pid=$!
window=""
for _ in $(seq 100); do
    window="$(DISPLAY="$display" xdotool search --name '^Vistaro$' 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the program's window did not appear" >&2; exit 1; }
for _ in $(seq 150); do [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break; sleep 0.2; done

# --- Sampling ----------------------------------------------------------------
# What happened, rather than what was asked for: the streams the program
# opened and the frames it presented, both its own counters, logged once a
# second. A switch to a channel kept ready makes no request at the head-end,
# so its logs cannot tell the switches.
pacing_counter() { # counter: from the last whole line (one the program is writing may be cut)
    local last
    last="$(tac "$out/soak.log" | grep -m 1 -E '^vistaro.video.pacing: video frames so far: .* ms$' || true)"
    last="${last##* $1=}"
    echo "${last%% *}" | grep -E '^[0-9]+$' || echo 0
}
# The first stream is the start, not a switch.
switches_made() { local n; n="$(pacing_counter streams)"; echo $((n > 0 ? n - 1 : 0)); }
frames_presented() { pacing_counter presented; }
ticks="$(getconf CLK_TCK)"
echo "seconds,rss_mib,cpu_seconds,threads,fds,keys_sent,switches,frames" >"$out/soak.csv"
echo 0 >"$work/keys_sent"
started=$SECONDS
(
    while kill -0 "$app_pid" 2>/dev/null; do
        rss="$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$app_pid/status" 2>/dev/null)" || break
        threads="$(awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null)" || break
        cpu="$(awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$app_pid/stat" 2>/dev/null)" || break
        fds="$(ls "/proc/$app_pid/fd" 2>/dev/null | wc -l)"
        echo "$((SECONDS - started)),$rss,$cpu,$threads,$fds,$(cat "$work/keys_sent"),$(switches_made),$(frames_presented)" \
            >>"$out/soak.csv"
        sleep "$sample"
    done
) &
sampler_pid=$!

# --- Switching, then playing -------------------------------------------------
# The window may be found by its name before it can take the focus.
focused=0
for _ in $(seq 50); do
    DISPLAY="$display" timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null && { focused=1; break; }
    sleep 0.2
done
[ "$focused" = 1 ] || { echo "the program's window did not take the focus" >&2; exit 1; }
delay_s="$(awk -v ms="$interval_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
keys_sent=0
while [ "$keys_sent" -lt "$switches" ] && [ $((SECONDS - started)) -lt "$duration" ]; do
    batch=$((switches - keys_sent < 10 ? switches - keys_sent : 10))
    keys=()
    for _ in $(seq "$batch"); do keys+=(Up); done
    DISPLAY="$display" xdotool key --delay "$interval_ms" "${keys[@]}"
    sleep "$delay_s"
    keys_sent=$((keys_sent + batch))
    echo "$keys_sent" >"$work/keys_sent"
    kill -0 "$app_pid" 2>/dev/null || break
done
switching_ended=$((SECONDS - started))
while [ $((SECONDS - started)) -lt "$duration" ] && kill -0 "$app_pid" 2>/dev/null; do sleep 1; done

crashed=0
kill -0 "$app_pid" 2>/dev/null || crashed=1
# Stop sampling first: the figures of a program shutting down mean nothing.
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
kill "$app_pid" 2>/dev/null || true
status=0
wait "$app_pid" || status=$?
app_pid=""

# --- Plot and verdict ----------------------------------------------------------
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,900 font "DejaVu Sans,10"
set output "$out/soak.png"
set datafile separator ","
set key autotitle columnhead
set multiplot layout 2,2 title "Vistaro soak: $keys_sent switches every $interval_ms ms, then one channel (${duration} s)"
set xlabel "seconds"
set arrow 1 from $switching_ended, graph 0 to $switching_ended, graph 1 nohead dashtype 2
set ylabel "MiB"
plot "$out/soak.csv" using 1:2 with lines title "resident memory"
set ylabel "s"
plot "$out/soak.csv" using 1:3 with lines title "CPU time"
set ylabel "count"
set yrange [0:*]
plot "$out/soak.csv" using 1:4 with lines title "threads"
plot "$out/soak.csv" using 1:5 with lines title "open descriptors"
unset multiplot
GNUPLOT

# The engine's own stream messages: libVLC's "[address] module ..." lines and
# its decoders' "[h264 @ 0xaddress] ..." lines.
errors="$(grep -v -E '^\[[0-9a-f]+\] |^\[[A-Za-z0-9_]+ @ 0x[0-9a-f]+\] ' "$out/soak.log" |
    grep -ciE 'error|critical|fatal|warning' || true)"
frames_at_exit="$(grep -o '^vistaro.video: video frames: .*' "$out/soak.log" | tail -n 1)"

# The verdict compares windows of the run: the first tenth of the switching
# (after the first 100 switches, once caches have filled) with its last
# tenth, and the first tenth of the playing with its last. Each window needs
# a few samples, or there is nothing to compare and the run was too short.
# Resident memory swings by several per cent from one sample to the next
# while streams open and close, so its level in a window is the median of
# its samples. Flat threads and descriptors: a leak grows with the switches,
# so the highest count in the last window may not exceed the highest in the
# first by more than a few.
awk -F, -v ended="$switching_ended" -v errors="$errors" -v crashed="$crashed" -v status="$status" \
    -v sent="$keys_sent" -v slack=3 -v least=3 -v at_exit="$frames_at_exit" '
    function median(v, count,    i, j, x) {
        for (i = 2; i <= count; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
        return count ? v[int((count + 1) / 2)] : 0
    }
    # One line per goal: PASS or FAIL, what the goal is about, the measured
    # value, and what the goal asks for.
    function verdict(name, met, measured, goal) {
        printf "%-4s  %-22s measured: %s; goal: %s\n", met ? "PASS" : "FAIL", name, measured, goal
        goals++
        if (!met) missed = missed (missed == "" ? "" : ", ") name
        if (!met) nmissed++
    }
    NR == 1 { next }
    { n++; t[n] = $1; rss[n] = $2; thr[n] = $4; fd[n] = $5; keys[n] = $6; made[n] = $7; frames[n] = $8 }
    END {
        span = (sent - 100) / 10
        for (i = 1; i <= n; i++) {
            switching = t[i] <= ended
            if (switching && keys[i] >= 100 && keys[i] <= 100 + span) {
                early[++ne] = rss[i]
                if (thr[i] > earlyT) earlyT = thr[i]; if (fd[i] > earlyF) earlyF = fd[i] }
            if (switching && keys[i] >= sent - span) {
                late[++nl] = rss[i]; if (nl == 1) lateFramesFrom = frames[i]; lateFramesTo = frames[i]
                if (thr[i] > lateT) lateT = thr[i]; if (fd[i] > lateF) lateF = fd[i] }
            if (t[i] > ended + 10) { m++; pt[m] = t[i]; pthr[m] = thr[i]; pfd[m] = fd[i]; prss[m] = rss[i]; pframes[m] = frames[i] }
            if (minT == "" || thr[i] < minT) minT = thr[i]; if (thr[i] > maxT) maxT = thr[i]
            if (minF == "" || fd[i] < minF) minF = fd[i]; if (fd[i] > maxF) maxF = fd[i]
        }
        for (i = 1; i <= m; i++) {
            if (pt[i] <= pt[1] + (pt[m] - pt[1]) / 10) {
                if (pthr[i] > playT) playT = pthr[i]; if (pfd[i] > playF) playF = pfd[i]; playEarly[++npe] = prss[i] }
            if (pt[i] >= pt[m] - (pt[m] - pt[1]) / 10) {
                if (pthr[i] > lastT) lastT = pthr[i]; if (pfd[i] > lastF) lastF = pfd[i]; playLate[++npl] = prss[i] }
        }
        base = median(early, ne); atEnd = median(late, nl)
        growth = base > 0 ? (atEnd - base) / base * 100 : 0
        switchesMade = n ? made[n] : 0
        framesSwitching = lateFramesTo - lateFramesFrom
        framesPlaying = m ? pframes[m] - pframes[1] : 0

        print ""
        print "Soak verdict, one line per goal:"
        verdict("run long enough", ne >= least && nl >= least && npe >= least && npl >= least,
            sprintf("%d and %d samples in the first and last tenth of the switching, %d and %d in those of the playing",
                ne, nl, npe, npl),
            sprintf("at least %d in each, to compare them", least))
        verdict("channels played", framesSwitching > 0 && framesPlaying > 0,
            sprintf("%d frames presented in the last tenth of the switching, %d while one channel played",
                framesSwitching, framesPlaying),
            "more than 0 in both")
        verdict("channels switched", sent > 0 && switchesMade * 2 >= sent,
            sprintf("%d switches to another channel'"'"'s stream for %d keys sent", switchesMade, sent),
            sprintf("at least %d (one for every two keys)", (sent + 1) / 2))
        verdict("no crash", !crashed && status == 0,
            sprintf("%s, exit status %d", crashed ? "ended before the run was over" : "ran to the end", status),
            "ran to the end, exit status 0")
        verdict("no errors in the log", errors == 0,
            sprintf("%d lines with error, critical, fatal or warning beyond the engine'"'"'s stream messages", errors),
            "0")
        verdict("memory steady", growth < 5 && growth > -5,
            sprintf("%+.1f %% (median %.1f MiB in the first tenth of the switching, %.1f MiB in its last; %.1f and %.1f MiB in those of the playing)",
                growth, base, atEnd, median(playEarly, npe), median(playLate, npl)),
            "between -5 % and +5 % over the switching")
        verdict("threads flat", lateT <= earlyT + slack && lastT <= playT + slack,
            sprintf("highest %d in the first tenth of the switching, %d in its last; %d and %d in those of the playing (%d to %d in all)",
                earlyT, lateT, playT, lastT, minT, maxT),
            sprintf("at most %d more in the last tenth than in the first, in both", slack))
        verdict("open descriptors flat", lateF <= earlyF + slack && lastF <= playF + slack,
            sprintf("highest %d in the first tenth of the switching, %d in its last; %d and %d in those of the playing (%d to %d in all)",
                earlyF, lateF, playF, lastF, minF, maxF),
            sprintf("at most %d more in the last tenth than in the first, in both", slack))
        if (at_exit != "") print "At exit: " at_exit
        if (nmissed) printf "Soak verdict: FAIL, %d of %d goals missed: %s\n", nmissed, goals, missed
        else printf "Soak verdict: PASS, all %d goals met\n", goals
        exit nmissed > 0
    }' "$out/soak.csv"
