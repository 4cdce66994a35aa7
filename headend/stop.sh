#!/usr/bin/env bash
# Stops a demo head-end started with start.sh.
#   stop.sh <state-dir>   the head-end in that folder
#   stop.sh --orphans     every head-end whose owner has ended (start.sh
#                         does this first; normally the watchdog has)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=lifetime.sh
source "$here/lifetime.sh"
[ $# -ge 1 ] || { echo "usage: $0 <state-dir> | --orphans" >&2; exit 2; }

stop_headend() { # state-dir
    local state="$1" f pid
    # Each channel and the live TS server lead a session of their own, and
    # so does nginx's master (a daemon): the whole group goes, the workers
    # too. The watchdog goes unless it is the one stopping the head-end (it
    # runs this script).
    local targets=()
    for f in "$state"/run/channel-*.pid "$state/run/live-ts.pid" "$state/run/nginx.pid"; do
        [ -s "$f" ] && targets+=("-$(cat "$f")")
    done
    if [ -s "$state/run/watchdog.pid" ]; then
        pid="$(cat "$state/run/watchdog.pid")"
        [ "$pid" != $$ ] && targets+=("$pid")
    fi

    alive() {
        local t
        for t in "${targets[@]}"; do kill -0 -- "$t" 2>/dev/null && return 0; done
        return 1
    }
    if [ ${#targets[@]} -gt 0 ]; then
        kill -TERM -- "${targets[@]}" 2>/dev/null
        for _ in $(seq 50); do alive || break; sleep 0.1; done
        alive && kill -KILL -- "${targets[@]}" 2>/dev/null
    fi
    rm -f "$state"/run/channel-*.pid "$state/run/live-ts.pid" "$state/run/nginx.pid" "$state/run/watchdog.pid" "$state/run/owner" \
        "$(registry_entry "$state")"
}

if [ "$1" = --orphans ]; then
    for entry in "$headend_registry"/*; do
        [ -s "$entry" ] || continue
        state="$(cat "$entry")"
        if [ ! -d "$state/run" ]; then
            rm -f "$entry"
        elif ! owner_alive "$state"; then
            echo "stopping the head-end in $state: its owner has ended"
            stop_headend "$state"
        fi
    done
    exit 0
fi
[ -d "$1/run" ] || exit 0
stop_headend "$1"
exit 0
