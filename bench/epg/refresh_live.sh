#!/usr/bin/env bash
# The guide refresh in the real program, run by hand: the program, built
# with a short refresh interval, plays channel 1 of the demo head-end while
# the head-end's guide changes (channel 1 renamed, channel 2 left out). It
# checks that the refresh came, that channel 1 played on without being
# opened again, that no frame was dropped meanwhile, and that the stored
# order lost channel 2. Prints PASS or FAIL.
#
# The interval is a build setting, so this needs a build of its own:
#   cmake -S . -B build-r60 -DVISTARO_GUIDE_REFRESH_S=60 -DVISTARO_GUIDE_HOST=localhost \
#       -DVISTARO_GUIDE_CA_FILE="$PWD/.headend/ca/ca.pem"
#   cmake --build build-r60 --target vistaro vistaro_live_server
#   bash bench/epg/refresh_live.sh build-r60
# It holds the head-end's ports lock, as the end-to-end tests do.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: $0 <build dir with a short VISTARO_GUIDE_REFRESH_S>}" && pwd)"
app="$build/src/vistaro"
interval="$(sed -n 's/.*guideRefreshSeconds = \([0-9]*\);.*/\1/p' "$build/generated/build_config.h")"
[ -x "$app" ] || { echo "missing $app" >&2; exit 1; }
[ -n "$interval" ] && [ "$interval" -le 300 ] || { echo "$build refreshes every ${interval:-?} s: build with a short VISTARO_GUIDE_REFRESH_S" >&2; exit 1; }
export VISTARO_LIVE_SERVER="$build/headend/live_server/vistaro_live_server"
# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"
session_require_tools Xvfb xdpyinfo setpriv ffmpeg nginx python3 || exit 1
work="$(mktemp -d /tmp/vistaro-refresh-live.XXXXXX)"
app_pid=""
status=FAIL
cleanup() {
    set +e
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid"
    session_stop
    if [ "$status" = PASS ]; then rm -rf "$work"; else echo "logs in $work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

session_lock_ports
bash "$repo/headend/stop.sh" --orphans
session_start_x "$work/xvfb.log" 140 199
session_start_sound "$work/pulse"
session_start_headend "$work/headend" --ca-dir "$repo/.headend/ca" --channels 2 --ts-channels 1 >"$work/headend.log" 2>&1
session_program_env "$work/program"
"${session_env[@]}" QT_LOGGING_RULES="vistaro.*=true;vistaro.engine.debug=false" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
deadline=$((SECONDS + 60))
until grep -q "presented=[1-9]" "$work/app.log"; do
    [ $SECONDS -lt $deadline ] || { echo "FAIL: channel 1 shows no pictures"; exit 1; }
    sleep 0.5
done

guide="$work/headend/www/iptv/epg.xml"
python3 - "$guide" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
text = text.replace("Testbild</display-name>", "Testbild neu</display-name>", 1)
text = re.sub(r'<channel id="2">.*?</channel>', "", text, flags=re.S)
text = re.sub(r'<programme[^>]*channel="2"[^>]*>.*?</programme>', "", text, flags=re.S)
open(path + ".tmp", "w", encoding="utf-8").write(text)
PY
mv "$guide.tmp" "$guide"
deadline=$((SECONDS + interval + 30))
until grep -q "Guide refreshed: 2 channels" "$work/app.log"; do
    [ $SECONDS -lt $deadline ] || { echo "FAIL: no refresh within $((interval + 30)) s"; exit 1; }
    sleep 1
done
sleep 3 # frames after the swap
last="$(grep "video frames so far" "$work/app.log" | tail -n 1)"
order="$(python3 -c 'import json,sys; print([e["value"] for e in json.load(open(sys.argv[1]))["entries"] if e["key"]=="channel_order"][0])' \
    "$work/program/data/Vistaro/preferences.json")"
echo "last frame counters: ${last#*so far: }"
echo "stored order: $order"
status=PASS
[[ "$last" == *" dropped=0 "* ]] || status=FAIL
[[ "$last" == *" streams=1 "* ]] || status=FAIL
[ "$order" = "[1,3]" ] || status=FAIL
echo "$status"
[ "$status" = PASS ]
