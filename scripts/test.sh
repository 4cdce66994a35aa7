#!/usr/bin/env bash
# Builds the player and runs every test, then a one-minute run of the guide
# fuzzer. Exits non-zero when any of them failed.
# The end-to-end tests start their own X server, sound server and head-end.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"

cd "$repo/build"
set +e
ctest --output-on-failure "$@"
status=$?
bash "$repo/scripts/fuzz.sh" 60 || status=1
exit $status
