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
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-e2e-faults
e2e_start_x 121 139
e2e_start_sound

# --- Head-end with broken channels ------------------------------------------------
e2e_start_headend "$ca_dir" 2 0 # its own guide below needs no live TS channel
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
# Share of pixels brighter than 10 % below the overlay's info bar.
picture_share() { convert "$shot" -crop 1280x520+0+170 +repage -colorspace gray -threshold 10% -format '%[fx:mean]' info:; }
# White text in the info bar (channel number and name).
info_bar_share() { convert "$shot" -crop 600x100+0+0 +repage -colorspace gray -threshold 80% -format '%[fx:mean]' info:; }
shows_picture() { screenshot "picture-$1"; less_than 0.3 "$(picture_share)"; }
shows_black() { screenshot "black-$1"; less_than "$(picture_share)" 0.001; }
shows_info_bar() { screenshot "overlay-$1"; less_than 0.002 "$(info_bar_share)"; }
plays_sound() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }

# --- The run -------------------------------------------------------------------
start_app

step "channel 1 plays"
wait_until 40 "the picture of channel 1" shows_picture 1

for n in 2 3 4 5 6; do
    step "Up to channel $n (${urls[$((n - 1))]##*/})"
    press Up
    wait_until 10 "last_channel = $n" stored_is last_channel "$n"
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
wait_until 10 "last_channel = 7" stored_is last_channel 7
wait_until 30 "the picture of channel 7" shows_picture 7

step "normal end"
stop_app_normally
passed=1
echo "e2e stream faults passed in ${SECONDS}s"
