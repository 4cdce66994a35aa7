#!/usr/bin/env bash
# Builds the player, starts the demo head-end and runs the player against it.
# The head-end stops when the player exits.
#   --no-guide   the guide server answers every request with 404, so the
#                player finds no channels: the home screen then offers
#                "Diagnose anzeigen", whose demo mode plays the demo video.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"

bash "$repo/headend/start.sh" "$repo/.headend"
trap 'bash "$repo/headend/stop.sh" "$repo/.headend"' EXIT
if [ "${1:-}" = "--no-guide" ]; then
    rm -f "$repo/.headend/www/iptv/epg.xml"
fi
trap 'exit 130' INT TERM
"$repo/build/src/vistaro"
