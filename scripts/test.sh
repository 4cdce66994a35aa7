#!/usr/bin/env bash
# Builds the player and runs every test; then builds it again with sanitizers
# and runs every test but the end-to-end ones (scripts/sanitize.sh); then
# runs the guide fuzzer for a minute (scripts/fuzz.sh). Fails when any
# stage fails. The end-to-end tests start their own X server, sound server
# and head-end.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"

cd "$repo/build"
set +e
ctest --output-on-failure "$@"
status=$?
echo "normal build and tests: ${SECONDS}s"

# The same tests but the end-to-end one, built with sanitizers.
stage_start=$SECONDS
bash "$repo/scripts/sanitize.sh" "$@" || status=$((status ? status : $?))
echo "sanitizer build and tests: $((SECONDS - stage_start))s"

stage_start=$SECONDS
bash "$repo/scripts/fuzz.sh" 60 || status=$((status ? status : 1))
echo "guide fuzzer: $((SECONDS - stage_start))s"
exit $status
