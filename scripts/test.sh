#!/usr/bin/env bash
# Builds the player and runs every test. The exit code is CTest's.
# The end-to-end tests start their own X server, sound server and head-end.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"

cd "$repo/build"
set +e
ctest --output-on-failure "$@"
status=$?
exit $status
