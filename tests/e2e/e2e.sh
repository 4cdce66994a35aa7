#!/usr/bin/env bash
# End-to-end run of the real program: X server (Xvfb), sound server with a
# null sink, the demo head-end on loopback, keys sent with xdotool, screen
# contents judged from screenshots.
# Usage: e2e.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_file="$3"
ca_dir="$(dirname "$ca_file")"

work="$(mktemp -d /tmp/vistaro-e2e.XXXXXX)"
shots="$work/shots"
mkdir -p "$shots" "$work/data" "$work/config" "$work/run" "$work/pulse" "$work/home"
chmod 700 "$work/run"
app_pid=""
app_status=""
xvfb_pid=""
headend_state="$work/headend"

cleanup() {
    set +e
    stop_app
    bash "$repo/headend/stop.sh" "$headend_state" >/dev/null 2>&1
    declare -F pulse_stop >/dev/null && pulse_stop "$work/pulse"
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if [ "${E2E_KEEP:-0}" = 1 ] || [ "$passed" != 1 ]; then
        echo "screenshots and logs kept in $work"
    else
        rm -rf "$work"
    fi
}
passed=0
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/app-*.log; do
        [ -e "$f" ] && { echo "--- $f (last lines)"; tail -n 30 "$f"; }
    done
    exit 1
}
step() { echo "== $*"; }

# wait_until <seconds> <what> <command...>: polls the command until it succeeds.
wait_until() {
    local limit="$1" what="$2"
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out after ${limit}s waiting for: $what"
        sleep 0.2
    done
}

# --- X server and sound server ---------------------------------------------
display=""
for n in $(seq 77 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || fail "no free X display number"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 10 "X server $display" xdpyinfo -display "$display" >/dev/null 2>&1

# shellcheck source=../support/pulse.sh
source "$repo/tests/support/pulse.sh"
pulse_start "$work/pulse" || fail "sound server did not start"

# --- The program -------------------------------------------------------------
run_no=0
start_app() {
    run_no=$((run_no + 1))
    env -u QT_QPA_PLATFORM DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work/home" \
        XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
        QT_LOGGING_RULES="vistaro.*=true" \
        "$app" >"$work/app-$run_no.log" 2>&1 &
    app_pid=$!
    wait_until 20 "the program's window" window_id
}
stop_app() {
    [ -n "$app_pid" ] || return 0
    # SIGTERM ends the program normally; its exit status tells how.
    kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
    app_status=0
    wait "$app_pid" 2>/dev/null || app_status=$?
    app_pid=""
}
# A normal end: exit status 0 and the goodbye line of the teardown.
stop_app_normally() {
    stop_app
    [ "$app_status" = 0 ] || fail "the program ended with status $app_status"
    grep -qx "vistaro.log: Exit :)" "$work/app-$run_no.log" || fail "no \"Exit :)\" at the end of run $run_no"
}
app_alive() { kill -0 "$app_pid" 2>/dev/null; }
window_id() { DISPLAY="$display" xdotool search --name '^Vistaro$' 2>/dev/null | head -n 1 | grep -q .; }
press() { # keys...
    local wid
    wid="$(DISPLAY="$display" xdotool search --name '^Vistaro$' | head -n 1)"
    DISPLAY="$display" xdotool windowfocus --sync "$wid"
    DISPLAY="$display" xdotool key --delay 100 "$@"
}

store_file() { echo "$work/data/Vistaro/preferences.json"; }
stored() { # key -> value, empty when absent
    [ -s "$(store_file)" ] || return 0
    jq -r --arg k "$1" '.. | objects | select(.key? == $k) | .value' "$(store_file)" 2>/dev/null | head -n 1
}
stored_is() { [ "$(stored "$1")" = "$2" ]; }
stored_number_is() { # key, expected (compared to 3 decimals)
    local v
    v="$(stored "$1")"
    [ -n "$v" ] && [ "$(printf '%.3f' "$v")" = "$(printf '%.3f' "$2")" ]
}

# Writes a text value into the settings file while the program is not running.
store_text() { # key, value
    local tmp="$work/store.tmp"
    jq --arg k "$1" --arg v "$2" \
        '.entries = ([.entries[] | select(.key != $k)] + [{key: $k, type: "string", value: $v}])' \
        "$(store_file)" > "$tmp" && mv "$tmp" "$(store_file)"
}

# --- Sound -------------------------------------------------------------------
# The program's stream in the sound server: its volume in percent and the
# sink it plays on (the program is the only client that plays sound).
sound_volume() { pactl list sink-inputs 2>/dev/null | sed -n 's/^[[:space:]]*Volume:[^/]*\/[[:space:]]*\([0-9]*\)%.*/\1/p' | head -n 1; }
sound_sink() {
    local sink
    sink="$(pactl list short sink-inputs 2>/dev/null | awk 'NR == 1 { print $2 }')"
    [ -n "$sink" ] && pactl list short sinks | awk -v i="$sink" '$1 == i { print $2 }'
}
plays_sound() { [ -n "$(sound_volume)" ]; }
plays_sound_at() { [ "$(sound_volume)" = "$1" ]; }
plays_sound_on() { [ "$(sound_sink)" = "$1" ]; }

# --- Screens -----------------------------------------------------------------
shot_no=0
shot="" # the last screenshot
screenshot() { # name
    shot_no=$((shot_no + 1))
    shot="$shots/$(printf '%02d' "$shot_no")-$1.png"
    import -display "$display" -window root "$shot"
}
# Mean brightness (0..1) of a region WxH+X+Y of the last screenshot.
# Share of the region's pixels brighter than the threshold (percent).
lit_share() { convert "$shot" -crop "$1" +repage -colorspace gray -threshold "$2" -format '%[fx:mean]' info:; }
# Share of strongly coloured pixels in the whole screen.
colourful_share() { convert "$shot" -colorspace HSL -channel G -separate +channel -threshold 50% -format '%[fx:mean]' info:; }
# Difference (0..1) between the last screenshot and a reference picture,
# both reduced to a coarse grid so that moving details do not count.
difference() {
    convert "$shot" -resize 64x36! "$work/coarse-shot.png"
    convert "$1" -resize 64x36! "$work/coarse-ref.png"
    compare -metric RMSE "$work/coarse-shot.png" "$work/coarse-ref.png" null: 2>&1 |
        sed -n 's/.*(\(.*\)).*/\1/p'
}
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
greater_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

shows_loading() {
    screenshot loading
    # "Lade Daten" and the busy indicator: some white in the middle, black elsewhere.
    greater_than "$(lit_share 400x200+440+260 60%)" 0.005 && less_than "$(lit_share 1280x200+0+0 10%)" 0.001
}
shows_no_channels() {
    screenshot no-channels
    # Headline (white) above the centre, grey message lines, then the light
    # button of 300x30 below; nothing at the top of the screen.
    greater_than "$(lit_share 1000x40+140+300 80%)" 0.01 &&
        less_than "$(lit_share 1280x200+0+0 10%)" 0.001 &&
        greater_than "$(lit_share 280x20+500+406 60%)" 0.5
}
# The picture of a channel: close to its reference and further from the others.
shows_channel() { # number
    screenshot "channel-$1"
    local own other n
    own="$(difference "$work/ref-$1.png")"
    less_than "$own" 0.2 || return 1
    for n in $(seq 1 "$channel_count"); do
        [ "$n" = "$1" ] && continue
        other="$(difference "$work/ref-$n.png")"
        less_than "$own" "$other" || return 1
    done
}

# --- 1. No guide server: loading, then the no-channels state ---------------
step "guide server unreachable"
if curl -s -o /dev/null --max-time 2 -k https://127.0.0.1:8443/; then
    fail "something already answers on 127.0.0.1:8443; stop it first (headend/stop.sh)"
fi
started=$SECONDS
start_app
wait_until 10 "the loading state" shows_loading
cp "$shot" "$shots/loading.png"
wait_until 20 "the no-channels state" shows_no_channels
cp "$shot" "$shots/no-channels.png"
[ $((SECONDS - started)) -ge 3 ] || fail "no-channels state came before the three tries could have run"
sleep 0.5
app_alive || fail "the program ended in the no-channels state"
stop_app_normally

# --- 2. Head-end up: playback ------------------------------------------------
step "start head-end"
channel_count=3
bash "$repo/headend/start.sh" "$headend_state" --ca-dir "$ca_dir" --channels "$channel_count"
for n in $(seq 1 "$channel_count"); do
    ffmpeg -hide_banner -loglevel error -nostdin -i "http://127.0.0.1:8090/live/$n/index.m3u8" \
        -frames:v 1 -vf scale=1280:720 -y "$work/ref-$n.png"
done

step "first start with guide: channel 1 plays"
rm -rf "$work/data"
start_app
wait_until 30 "the picture of channel 1" shows_channel 1
greater_than "$(colourful_share)" 0.3 || fail "channel 1's picture has too little colour"
wait_until 10 "channel order stored" stored_is channel_order "[1,2,3]"
[ -z "$(stored last_channel)" ] || fail "last_channel stored without a channel switch"
wait_until 10 "sound at the default volume of 50 %" plays_sound_at 50

step "Up switches to channel 2 and stores it"
press Up
wait_until 20 "the picture of channel 2" shows_channel 2
wait_until 10 "last_channel = 2" stored_is last_channel 2

step "volume keys"
# The keypad's plus needs no Shift: with Shift+"=", letting go of Shift while
# "+" is still down is a key event of its own that steps the volume again.
press KP_Add KP_Add
wait_until 10 "last_volume = 0.6" stored_number_is last_volume 0.6
app_alive || fail "the program ended during playback"
stop_app_normally

step "restart: channel 2, the volume and the output device come back"
store_text device vistaro_b
start_app
wait_until 20 "sound after restart" plays_sound
# The stored volume holds from the stream's first sound.
[ "$(sound_volume)" = 60 ] || fail "the stream started at $(sound_volume) %, not at the stored 60 %"
wait_until 30 "the picture of channel 2 after restart" shows_channel 2
wait_until 10 "sound moved to the stored device" plays_sound_on vistaro_b
plays_sound_at 60 || fail "the device restore changed the volume to $(sound_volume) %"
press KP_Add
# 0.65 only when the player started from the stored 0.6.
wait_until 10 "last_volume = 0.65" stored_number_is last_volume 0.65
stored_is last_channel 2 || fail "last_channel changed by the restart"

step "digit entry: 3 switches to channel 3"
press 3
wait_until 20 "the picture of channel 3" shows_channel 3
wait_until 10 "last_channel = 3" stored_is last_channel 3

# The overlay's controls at the bottom right of the 1280 x 720 window: the
# symbols are 1280 / 40 = 32 wide with 4 around them; the volume control is
# as wide as its 60-wide slider panel, the settings button sits to its left.
volume_button="1235 687"
settings_button="1185 687"
point_at() { # x y: moves there, then a step more so hover follows a shown overlay
    DISPLAY="$display" xdotool mousemove "$1" "$2"
    sleep 0.4
    DISPLAY="$display" xdotool mousemove "$(($1 + 1))" "$2"
    sleep 0.3
}
click() { DISPLAY="$display" xdotool click 1; }
# Share of a region's pixels in the accent colour of the programme times.
accent_share() {
    convert "$shot" -crop "$1" +repage -fuzz 12% -fill black +opaque "#ffb74d" \
        -colorspace gray -threshold 30% -format '%[fx:mean]' info:
}
# The info bar over the top 15 %: white channel number and name, and the
# start times of the current and the next programme of the head-end's guide.
shows_overlay() {
    screenshot overlay
    greater_than "$(lit_share 1280x108+0+0 85%)" 0.005 && greater_than "$(accent_share 640x108+0+0)" 0.001
}
# The settings page covers the picture: title bar on top, dark below the
# audio output page's rows.
shows_settings() {
    screenshot settings
    less_than "$(lit_share 900x400+330+250 30%)" 0.01 && greater_than "$(lit_share 1280x40+0+0 50%)" 0.3
}

step "a mouse movement shows the overlay with the guide's programmes"
point_at 640 360
wait_until 10 "the overlay with programme times" shows_overlay
cp "$shot" "$shots/overlay.png"
[ -z "${E2E_OVERLAY_SHOT:-}" ] || cp "$shot" "$E2E_OVERLAY_SHOT"

step "the overlay hides after its delay"
wait_until 20 "the picture without the overlay" shows_channel 3

step "the volume button mutes the stream and restores it"
point_at $volume_button
click
wait_until 10 "the stream muted" plays_sound_at 0
wait_until 10 "last_volume = 0" stored_number_is last_volume 0
stored_number_is unmuted_volume 0.65 || fail "unmuted_volume is $(stored unmuted_volume), not 0.65"
click
wait_until 10 "the stream back at 65 %" plays_sound_at 65

step "the settings button opens the settings page; the stream keeps playing"
point_at $settings_button
click
wait_until 10 "the settings page" shows_settings
plays_sound_at 65 || fail "the stream's sound is gone under the settings page"
stored_is last_channel 3 || fail "opening the settings changed the channel"

step "Escape returns to the same channel; overlay and arrow keys work"
press Escape
# Back on playback with the overlay as it was: shown, the pointer still
# resting on the settings button.
wait_until 10 "the overlay after the settings page" shows_overlay
stored_is last_channel 3 || fail "the channel changed behind the settings page"
point_at 640 360
press Up
wait_until 10 "last_channel = 1" stored_is last_channel 1
wait_until 30 "the picture of channel 1" shows_channel 1
app_alive || fail "the program ended during playback"
stop_app_normally

passed=1
echo "e2e passed in ${SECONDS}s"
