#!/usr/bin/env bash
# Builds the player, starts the demo head-end and runs the player against it.
# The head-end stops when the player exits.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"

bash "$repo/headend/start.sh" "$repo/.headend"
trap 'bash "$repo/headend/stop.sh" "$repo/.headend"' EXIT
trap 'exit 130' INT TERM
"$repo/build/src/vistaro"
