#!/usr/bin/env bash
# Kills the settings writer at random moments (default 1000 times) during
# bursts of writes of all three value kinds; after each kill the real loader
# opens the file, which must hold exactly an earlier state of the writer and
# must not be set aside as damaged. Prints the kills, the distinct states
# seen and the failures; exits non-zero on any failure.
#   bash scripts/settings_kill_loop.sh [kills] [longest wait in ms]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[ -x "$repo/build/tests/store/preference_kill_loop" ] || bash "$repo/scripts/build.sh"
cmake --build "$repo/build" --target preference_kill_loop preference_hammer >/dev/null
exec nice -n 19 "$repo/build/tests/store/preference_kill_loop" "${1:-1000}" "${2:-400}"
