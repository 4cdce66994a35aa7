#!/usr/bin/env bash
# Soak run of the real program against the demo head-end on loopback: first
# SWITCHES channel switches (Up key) one every INTERVAL_MS, then playing one
# channel until DURATION seconds are over. Every SAMPLE seconds the process's
# resident memory, CPU time, thread count and open descriptors go into
# soak.csv; soak.png plots them. Prints the verdict on the goals: no crash,
# no error in the log beyond the engine's own stream messages, memory after
# the switches within 5 % of its level after the first 100 switches,
# threads and descriptors flat.
#   bash scripts/soak.sh [out-dir]     (DURATION=3600 SWITCHES=10000 INTERVAL_MS=200 SAMPLE=5)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$repo/build/soak}" && cd "${1:-$repo/build/soak}" && pwd)"
duration="${DURATION:-3600}"
switches="${SWITCHES:-10000}"
interval_ms="${INTERVAL_MS:-200}"
sample="${SAMPLE:-5}"
app="$repo/build/src/vistaro"
[ -x "$app" ] || bash "$repo/scripts/build.sh"

# The head-end's ports are fixed. Where it may (as root), the run takes a
# network namespace of its own, so that tests can use those ports meanwhile;
# elsewhere it waits for the ports' lock and holds it.
if [ -z "${VISTARO_SOAK_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env VISTARO_SOAK_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
if [ -z "${VISTARO_SOAK_NETNS:-}" ]; then
    exec 9>/tmp/vistaro-ports.lock
    flock 9
fi

work="$(mktemp -d /tmp/vistaro-soak.XXXXXX)"
mkdir -p "$work/data" "$work/config" "$work/run" "$work/home" "$work/pulse"
chmod 700 "$work/run"
app_pid="" xvfb_pid="" sampler_pid=""
cleanup() {
    set +e
    [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    bash "$repo/headend/stop.sh" "$work/headend" >/dev/null 2>&1
    declare -F pulse_stop >/dev/null && pulse_stop "$work/pulse"
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 140 180); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
# Children do not get the lock's descriptor: one left running must not hold it.
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 9>&- &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.2; done
# shellcheck source=../tests/support/pulse.sh
source "$repo/tests/support/pulse.sh"
pulse_start "$work/pulse" 9>&-
bash "$repo/headend/start.sh" "$work/headend" --ca-dir "$repo/.headend/ca" 9>&-

env -u QT_QPA_PLATFORM DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    QT_LOGGING_RULES="vistaro.*=true" "$app" >"$out/soak.log" 2>&1 9>&- &
app_pid=$!
window=""
for _ in $(seq 100); do
    window="$(DISPLAY="$display" xdotool search --name '^Vistaro$' 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the program's window did not appear" >&2; exit 1; }
for _ in $(seq 150); do [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break; sleep 0.2; done

# --- Sampling ----------------------------------------------------------------
ticks="$(getconf CLK_TCK)"
echo "seconds,rss_mib,cpu_seconds,threads,fds,switches" >"$out/soak.csv"
echo 0 >"$work/switches"
started=$SECONDS
(
    while kill -0 "$app_pid" 2>/dev/null; do
        rss="$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$app_pid/status" 2>/dev/null)" || break
        threads="$(awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null)" || break
        cpu="$(awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$app_pid/stat" 2>/dev/null)" || break
        fds="$(ls "/proc/$app_pid/fd" 2>/dev/null | wc -l)"
        echo "$((SECONDS - started)),$rss,$cpu,$threads,$fds,$(cat "$work/switches")" >>"$out/soak.csv"
        sleep "$sample"
    done
) &
sampler_pid=$!

# --- Switching, then playing -------------------------------------------------
DISPLAY="$display" xdotool windowfocus --sync "$window"
delay_s="$(awk -v ms="$interval_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
done_switches=0
while [ "$done_switches" -lt "$switches" ] && [ $((SECONDS - started)) -lt "$duration" ]; do
    batch=$((switches - done_switches < 10 ? switches - done_switches : 10))
    keys=()
    for _ in $(seq "$batch"); do keys+=(Up); done
    DISPLAY="$display" xdotool key --delay "$interval_ms" "${keys[@]}"
    sleep "$delay_s"
    done_switches=$((done_switches + batch))
    echo "$done_switches" >"$work/switches"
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
set multiplot layout 2,2 title "Vistaro soak: $done_switches switches every $interval_ms ms, then one channel (${duration} s)"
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
# Resident memory swings by several per cent from one sample to the next
# while streams open and close, so its level is the median of the samples in
# the first tenth of the switching (after the first 100 switches) and in the
# last tenth. Flat threads and descriptors: a leak grows with the switches,
# so the highest count in the last tenth of the switching may not exceed the
# highest in its first tenth by more than a few, and while one channel plays
# the count may not climb.
awk -F, -v ended="$switching_ended" -v errors="$errors" -v crashed="$crashed" -v status="$status" \
    -v switches="$done_switches" -v slack=3 '
    function median(v, count,    i, j, x) {
        for (i = 2; i <= count; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
        return count ? v[int((count + 1) / 2)] : 0
    }
    NR == 1 { next }
    { n++; t[n] = $1; rss[n] = $2; thr[n] = $4; fd[n] = $5; sw[n] = $6 }
    END {
        span = (switches - 100) / 10
        for (i = 1; i <= n; i++) {
            if (t[i] <= ended && sw[i] >= 100 && sw[i] <= 100 + span) early[++ne] = rss[i]
            if (t[i] <= ended && sw[i] >= switches - span) late[++nl] = rss[i]
            if (minT == "" || thr[i] < minT) minT = thr[i]; if (thr[i] > maxT) maxT = thr[i]
            if (minF == "" || fd[i] < minF) minF = fd[i]; if (fd[i] > maxF) maxF = fd[i]
            if (t[i] <= ended && sw[i] >= 100 && sw[i] <= 100 + span) {
                if (thr[i] > earlyT) earlyT = thr[i]; if (fd[i] > earlyF) earlyF = fd[i] }
            if (t[i] <= ended && sw[i] >= switches - span) {
                if (thr[i] > lateT) lateT = thr[i]; if (fd[i] > lateF) lateF = fd[i] }
            if (t[i] > ended + 10) { m++; pt[m] = t[i]; pthr[m] = thr[i]; pfd[m] = fd[i]; prss[m] = rss[i] }
        }
        # Playing: highest count in the first and in the last tenth of it.
        for (i = 1; i <= m; i++) {
            if (pt[i] <= pt[1] + (pt[m] - pt[1]) / 10) {
                if (pthr[i] > playT) playT = pthr[i]; if (pfd[i] > playF) playF = pfd[i]; playEarly[++npe] = prss[i] }
            if (pt[i] >= pt[m] - (pt[m] - pt[1]) / 10) {
                if (pthr[i] > lastT) lastT = pthr[i]; if (pfd[i] > lastF) lastF = pfd[i]; playLate[++npl] = prss[i] }
        }
        base = median(early, ne); atEnd = median(late, nl)
        growth = base > 0 ? (atEnd - base) / base * 100 : 0
        printf "switches: %d\ncrashed: %s, exit status: %d\nlog errors beyond the engine'"'"'s stream messages: %d\n", switches, crashed ? "yes" : "no", status, errors
        printf "resident memory (median) in the first tenth of the switching: %.1f MiB, in the last tenth: %.1f MiB (%+.1f %%)\n", base, atEnd, growth
        printf "resident memory (median) while one channel plays: %.1f MiB in its first tenth, %.1f MiB in its last\n", median(playEarly, npe), median(playLate, npl)
        printf "threads: %d to %d (highest in the first tenth of the switching %d, in the last tenth %d; playing: %d in its first tenth, %d in its last)\n", minT, maxT, earlyT, lateT, playT, lastT
        printf "open descriptors: %d to %d (highest in the first tenth of the switching %d, in the last tenth %d; playing: %d in its first tenth, %d in its last)\n", minF, maxF, earlyF, lateF, playF, lastF
        flat = lateT <= earlyT + slack && lateF <= earlyF + slack && lastT <= playT + slack && lastF <= playF + slack
        printf "threads and descriptors flat: %s\n", flat ? "yes" : "no"
        ok = !crashed && status == 0 && errors == 0 && growth < 5 && growth > -5 && flat
        print ok ? "soak goals met" : "soak goals NOT met"
        exit !ok
    }' "$out/soak.csv"
