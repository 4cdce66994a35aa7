#!/usr/bin/env bash
# Stops a demo head-end started with start.sh <state-dir>.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <state-dir>" >&2; exit 2; }
state="$1"
[ -d "$state/run" ] || exit 0

# Each channel leads a process group of its own; nginx is a single master.
targets=()
for f in "$state"/run/channel-*.pid; do
    [ -e "$f" ] && targets+=("-$(cat "$f")")
done
[ -s "$state/run/nginx.pid" ] && targets+=("$(cat "$state/run/nginx.pid")")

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
rm -f "$state"/run/channel-*.pid "$state/run/nginx.pid"
exit 0
