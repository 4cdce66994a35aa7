#!/usr/bin/env bash
# The start of an end-to-end run, for e2e_killed_run.sh to kill: X server,
# sound server, head-end (one channel) and the program playing; then it
# writes "<work folder> <display>" into the ready file and waits.
# Usage: run_to_kill.sh <vistaro binary> <repo dir> <CA dir> <ready file>
set -euo pipefail

app="$1"
repo="$2"
ca_dir="$3"
ready="$4"
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-e2e-killed
e2e_start_x 181 199
e2e_start_sound
e2e_start_headend "$ca_dir" 1
start_app
plays_sound() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }
wait_until 30 "the program's sound" plays_sound
echo "$work $display" >"$ready.tmp"
mv "$ready.tmp" "$ready"
# Short sleeps: one still running when this script is killed ends soon.
while :; do sleep 0.2; done
