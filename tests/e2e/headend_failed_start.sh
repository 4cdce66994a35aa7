#!/usr/bin/env bash
# A head-end start that fails or is stopped half-way leaves nothing of that
# head-end running: no channel, web server, live TS server or watchdog,
# while its owner (this script) still runs, so the watchdog cannot be what
# cleans up. Each case starts headend/start.sh with one HLS channel and one
# live TS channel, then, once the HLS channel's sender runs, makes the start
# end early:
#   - nginx fails to start (its error log's path is a folder) after the live
#     TS server has started;
#   - SIGTERM (to the script), Ctrl-C or a closed terminal (SIGINT or SIGHUP
#     to its process group) while the start waits for the ports, which a
#     guide server of this test holds, so the signal always comes before
#     the start could end by itself.
# Usage: headend_failed_start.sh <repo dir>
set -euo pipefail

repo="$1"
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-headend-fail
state="$work/headend"
start_pid=""
stop_all() {
    set +e
    [ -n "$start_pid" ] && kill -KILL -- "-$start_pid" 2>/dev/null
    bash "$repo/headend/stop.sh" "$state" >/dev/null 2>&1
    e2e_cleanup
}
trap stop_all EXIT

# start_headend <log file>: headend/start.sh in a process group of its own
# with SIGINT's default action, as a terminal's foreground job has it (a
# script's background jobs would ignore SIGINT).
start_headend() {
    perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0); exec @ARGV or die "exec: $!\n"' \
        bash "$repo/headend/start.sh" "$state" --ca-dir "$work/ca" --channels 1 --owner $$ >"$1" 2>&1 9>&- &
    start_pid=$!
}
encoder_runs() {
    local group
    group="$(cat "$state/run/channel-1.pid" 2>/dev/null)" && [ -n "$group" ] && pgrep -g "$group" -x ffmpeg >/dev/null
}
# The head-end's processes: the state folder is on their command lines (the
# channel's loop and its ffmpeg, nginx's master, the watchdog).
headend_processes() { pgrep -f -- "$state" || true; }
nothing_left() { [ -z "$(headend_processes)" ]; }

# case name | how the start is made to fail | its exit status
cases=(
    "nginx fails to start|nginx|1"
    "SIGTERM half-way|TERM|143"
    "Ctrl-C half-way|INT|130"
    "SIGHUP half-way|HUP|129"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name how expected <<<"$entry"
    step "$name"
    log="$work/start-$how.log"
    if [ "$how" = nginx ]; then
        mkdir -p "$state/logs/error.log"
    elif [ -z "$hold_pid" ]; then
        hold_guide_port
    fi
    start_headend "$log"
    wait_until 60 "the channel's encoder ($name)" encoder_runs
    case "$how" in
        nginx) ;;
        TERM) kill -TERM "$start_pid" ;;
        *) kill -s "$how" -- "-$start_pid" ;;
    esac
    status=0
    wait "$start_pid" || status=$?
    start_pid=""
    [ "$status" = "$expected" ] || {
        cat "$log"
        fail "$name: the start ended with status $status, not $expected"
    }
    # stop.sh gives the processes five seconds before it kills them; it has
    # run by the time the start has ended.
    deadline=$((SECONDS + 10))
    until nothing_left; do
        if [ $SECONDS -ge $deadline ]; then
            ps -o pid,pgid,args -p "$(headend_processes | paste -sd,)" >&2
            cat "$log"
            fail "$name: processes of the head-end left running"
        fi
        sleep 0.2
    done
    rm -rf "$state/logs/error.log"
done
passed=1
echo "head-end failed starts passed in ${SECONDS}s"
