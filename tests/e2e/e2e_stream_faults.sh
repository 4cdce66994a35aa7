#!/usr/bin/env bash
# End-to-end check of broken channels: the real program under Xvfb with a
# PulseAudio null sink, against the demo head-end whose guide lists a good
# channel, then channels whose streams refuse the connection, answer 404,
# send random bytes, carry only sound or only picture, then a good channel
# again. Up is pressed from one to the next: every switch is stored, the
# overlay shows, the picture is black where a channel has none, and the last
# good channel plays. The program keeps running and ends normally.
# Usage: e2e_stream_faults.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_dir="$(dirname "$3")"

work="$(mktemp -d /tmp/vistaro-e2e-faults.XXXXXX)"
mkdir -p "$work/data" "$work/config" "$work/run" "$work/pulse" "$work/home" "$work/shots"
chmod 700 "$work/run"
app_pid="" xvfb_pid="" passed=0
headend_state="$work/headend"
cleanup() {
    set +e
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    bash "$repo/headend/stop.sh" "$headend_state" >/dev/null 2>&1
    declare -F pulse_stop >/dev/null && pulse_stop "$work/pulse"
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if [ "${E2E_KEEP:-0}" = 1 ] || [ "$passed" != 1 ]; then echo "screenshots and logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/app.log" ] && tail -n 30 "$work/app.log"; exit 1; }
step() { echo "== $*"; }
wait_until() { # seconds, what, command...
    local limit="$1" what="$2"
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out after ${limit}s waiting for: $what"
        sleep 0.2
    done
}

# --- X server, sound server, head-end with broken channels -------------------
display=""
for n in $(seq 121 139); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display number"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 10 "X server $display" xdpyinfo -display "$display" >/dev/null 2>&1
# shellcheck source=../support/pulse.sh
source "$repo/tests/support/pulse.sh"
pulse_start "$work/pulse" || fail "sound server did not start"

bash "$repo/headend/start.sh" "$headend_state" --ca-dir "$ca_dir" --channels 2
www="$headend_state/www"
files="$www/live/faults" # the head-end serves files only under /live/
mkdir -p "$files"
head -c 2000000 /dev/urandom >"$files/noise.ts"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "sine=frequency=500:sample_rate=48000" -t 60 \
    -c:a aac -f mpegts -y "$files/sound-only.ts"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=25" -t 60 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -f mpegts -y "$files/picture-only.ts"
closed_port=""
for p in $(seq 20090 20190); do # curl's exit code 7: connection refused
    rc=0
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$p/" || rc=$?
    [ "$rc" = 7 ] && { closed_port=$p; break; }
done
[ -n "$closed_port" ] || fail "no closed port found"
urls=(
    "http://127.0.0.1:8090/live/1/index.m3u8"
    "http://127.0.0.1:$closed_port/refused.ts"
    "http://127.0.0.1:8090/live/faults/missing.ts"
    "http://127.0.0.1:8090/live/faults/noise.ts"
    "http://127.0.0.1:8090/live/faults/sound-only.ts"
    "http://127.0.0.1:8090/live/faults/picture-only.ts"
    "http://127.0.0.1:8090/live/2/index.m3u8"
)
{
    echo '<?xml version="1.0" encoding="UTF-8"?><tv>'
    for i in "${!urls[@]}"; do
        printf '<channel id="%d"><display-name>Kanal %d</display-name><url>%s</url><icon/></channel>\n' \
            $((i + 1)) $((i + 1)) "${urls[$i]}"
    done
    echo '</tv>'
} >"$www/iptv/epg.xml"

# --- Screens and sound ---------------------------------------------------------
shot=""
shot_no=0
screenshot() {
    shot_no=$((shot_no + 1))
    shot="$work/shots/$(printf '%02d' "$shot_no")-$1.png"
    import -display "$display" -window root "$shot"
}
# Share of pixels brighter than 10 % below the overlay's info bar.
picture_share() { convert "$shot" -crop 1280x520+0+170 +repage -colorspace gray -threshold 10% -format '%[fx:mean]' info:; }
# White text in the info bar (channel number and name).
info_bar_share() { convert "$shot" -crop 600x100+0+0 +repage -colorspace gray -threshold 80% -format '%[fx:mean]' info:; }
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
shows_picture() { screenshot "picture-$1"; less_than 0.3 "$(picture_share)"; }
shows_black() { screenshot "black-$1"; less_than "$(picture_share)" 0.001; }
shows_info_bar() { screenshot "overlay-$1"; less_than 0.002 "$(info_bar_share)"; }
plays_sound() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }
stored_last_channel() {
    jq -r '.. | objects | select(.key? == "last_channel") | .value' "$work/data/Vistaro/preferences.json" 2>/dev/null | head -n 1
}
last_channel_is() { [ "$(stored_last_channel)" = "$1" ]; }
app_alive() { kill -0 "$app_pid" 2>/dev/null; }
press() {
    local wid
    wid="$(DISPLAY="$display" xdotool search --name '^Vistaro$' | head -n 1)"
    DISPLAY="$display" xdotool windowfocus --sync "$wid"
    DISPLAY="$display" xdotool key "$@"
}

# --- The run -------------------------------------------------------------------
env -u QT_QPA_PLATFORM DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    QT_LOGGING_RULES="vistaro.*=true" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

step "channel 1 plays"
wait_until 40 "the picture of channel 1" shows_picture 1

for n in 2 3 4 5 6; do
    step "Up to channel $n (${urls[$((n - 1))]##*/})"
    press Up
    wait_until 10 "last_channel = $n" last_channel_is "$n"
    wait_until 10 "the overlay after the switch to $n" shows_info_bar "$n"
    case $n in
        6) wait_until 30 "the picture of channel 6" shows_picture 6 ;;
        *) wait_until 10 "a black picture on channel $n" shows_black "$n" ;;
    esac
    [ "$n" = 5 ] && wait_until 20 "sound of channel 5" plays_sound
    app_alive || fail "the program ended on channel $n"
done
step "Up to channel 7 (good): it plays"
press Up
wait_until 10 "last_channel = 7" last_channel_is 7
wait_until 30 "the picture of channel 7" shows_picture 7

step "normal end"
kill "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with status $status"
grep -qx "vistaro.log: Exit :)" "$work/app.log" || fail "no \"Exit :)\" at the end"
passed=1
echo "e2e stream faults passed in ${SECONDS}s"
