#!/usr/bin/env bash
# Builds the player, starts the demo head-end and runs the player against it.
# The head-end stops when the player exits.
#   --no-guide   the guide server answers every request with 404, so the
#                player finds no channels: the home screen then offers
#                "Diagnose anzeigen", whose demo mode plays the demo video.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
# The player and the head-end's live TS server alone: the rest of the
# head-end is scripts and packages, and the tests and benchmarks would only
# make a first start wait.
bash "$repo/scripts/build.sh" vistaro vistaro_live_server

# Set before the start, so that a start that fails or is interrupted
# (Ctrl-C) leaves nothing running either.
trap 'bash "$repo/headend/stop.sh" "$repo/.headend"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
bash "$repo/headend/start.sh" "$repo/.headend"
if [ "${1:-}" = "--no-guide" ]; then
    rm -f "$repo/.headend/www/iptv/epg.xml"
fi
"$repo/build/src/vistaro"
