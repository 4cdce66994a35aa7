#!/usr/bin/env bash
# Stops a demo head-end started with start.sh <state-dir>.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <state-dir>" >&2; exit 2; }
state="$1"
[ -d "$state/run" ] || exit 0

stop_pid() { # pid, whether it leads a process group
    local pid="$1" group="$2"
    kill -0 "$pid" 2>/dev/null || return 0
    if [ "$group" = group ]; then kill -TERM -- "-$pid" 2>/dev/null; else kill -TERM "$pid" 2>/dev/null; fi
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    if [ "$group" = group ]; then kill -KILL -- "-$pid" 2>/dev/null; else kill -KILL "$pid" 2>/dev/null; fi
}

for f in "$state"/run/channel-*.pid; do
    [ -e "$f" ] || continue
    stop_pid "$(cat "$f")" group
    rm -f "$f"
done
if [ -s "$state/run/nginx.pid" ]; then
    stop_pid "$(cat "$state/run/nginx.pid")" single
    rm -f "$state/run/nginx.pid"
fi
exit 0
