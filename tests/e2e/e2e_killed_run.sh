#!/usr/bin/env bash
# An end-to-end run killed with SIGKILL once its head-end is up and the
# program plays, as a test killed at its time-out may be (no trap of its own
# runs), must leave nothing running: no encoder, web server, X server, sound
# server or program of that run, and the head-end's ports free for the next.
# The run is tests/e2e/run_to_kill.sh, the start-up of an end-to-end test.
# Usage: e2e_killed_run.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_dir="$(dirname "$3")"

scratch="$(mktemp -d /tmp/vistaro-e2e-kill.XXXXXX)"
# Every process of the killed run inherits this mark in its environment.
mark="VISTARO_KILLED_RUN=${scratch##*/}"
run_work=""
run_pid=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The processes of the killed run: the mark in their environment (nginx
# clears its workers' environment) or its work folder on their command line.
# Matched in bash, so that no process started for the check matches itself.
run_processes() {
    local p environment command
    for p in /proc/[0-9]*; do
        environment="$(tr '\0' '\n' 2>/dev/null <"$p/environ")" || continue
        command="$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")" || continue
        if [[ $'\n'"$environment"$'\n' == *$'\n'"$mark"$'\n'* ]] ||
            { [ -n "$run_work" ] && [[ "$command" == *"$run_work"* ]]; }; then
            echo "${p#/proc/}"
        fi
    done
}

# Whatever this test finds still running is ended here, so that a failure
# does not leave it behind either.
cleanup() {
    set +e
    [ -n "$run_pid" ] && kill -KILL "$run_pid" 2>/dev/null
    # The head-end first: it ends nginx's workers with their master.
    [ -n "$run_work" ] && bash "$repo/headend/stop.sh" "$run_work/headend" >/dev/null 2>&1
    local left
    left="$(run_processes)"
    # shellcheck disable=SC2086
    [ -n "$left" ] && kill -TERM $left 2>/dev/null && sleep 1 && kill -KILL $left 2>/dev/null
    rm -rf "$scratch" "$run_work"
}
trap cleanup EXIT

echo "== starting the run to kill"
env "$mark" bash "$repo/tests/e2e/run_to_kill.sh" "$app" "$repo" "$ca_dir" "$scratch/ready" \
    >"$scratch/run.log" 2>&1 &
run_pid=$!
deadline=$((SECONDS + 120))
until [ -s "$scratch/ready" ]; do
    kill -0 "$run_pid" 2>/dev/null || { cat "$scratch/run.log"; fail "the run ended before it was up"; }
    [ $SECONDS -lt $deadline ] || { cat "$scratch/run.log"; fail "the run did not come up within 120 s"; }
    sleep 0.2
done
read -r run_work display <"$scratch/ready"
echo "== up: work folder $run_work, display $display, processes: $(run_processes | wc -l)"
[ -n "$(run_processes)" ] || fail "no process of the run found: the check would see nothing"

echo "== SIGKILL to the run's script"
{ kill -KILL "$run_pid" && wait "$run_pid"; } 2>/dev/null || true
run_pid=""

# Its helpers stop the head-end within a second or two of its end, then give
# the processes five seconds to end before they kill them.
deadline=$((SECONDS + 30))
while left="$(run_processes)" && [ -n "$left" ]; do
    if [ $SECONDS -ge $deadline ]; then
        # shellcheck disable=SC2086
        ps -o pid,ppid,pgid,args -p "$(echo $left | tr ' ' ',')" >&2
        fail "processes of the killed run still running after 30 s"
    fi
    sleep 0.5
done
echo "== no process of the run left after $((30 - (deadline - SECONDS))) s"

[ ! -e "/tmp/.X${display#:}-lock" ] || fail "the X server of the run left its lock /tmp/.X${display#:}-lock"

# The ports are free once the next user of the lock gets it.
exec 9>/tmp/vistaro-ports.lock
flock -w 120 9 || fail "/tmp/vistaro-ports.lock still held by another run after 120 s"
held="$(ss -Hltn '( sport = :8443 or sport = :8090 or sport = :8091 )')"
[ -z "$held" ] || fail "the head-end's ports are still held: $held"
echo "e2e killed run passed in ${SECONDS}s"
