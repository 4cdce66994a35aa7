#!/usr/bin/env bash
# End-to-end run of the channel before and the favourites: the real program
# under Xvfb against the demo head-end's three HLS channels, keys sent with
# xdotool. Up, S marks channel 2, 3 typed, then Backspace flips between 3
# and 2 and back; the guide's favourites tab (G, Tab, Enter) switches to the
# favourite, Backspace back again; the guide's search (Ctrl+F, a name typed
# without its umlaut) finds a channel, Enter switches to it, Escape clears
# and closes, Backspace flips back. After a restart Backspace still flips to
# the channel before. Each step is checked in the settings file and on the
# screen (the channel's own picture); the program ends normally.
# Usage: e2e_favourites.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_dir="$(dirname "$3")"
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-e2e-favourites
e2e_start_x 281 299
e2e_start_sound
channel_count=3
e2e_start_headend "$ca_dir" "$channel_count" 0

# The picture of a channel: closer to its own reference than to the others'.
for n in $(seq 1 "$channel_count"); do
    ffmpeg -hide_banner -loglevel error -nostdin -i "http://127.0.0.1:8090/live/$n/index.m3u8" \
        -frames:v 1 -vf scale=1280:720 -y "$work/ref-$n.png"
done
shows_channel() { # number
    screenshot "channel-$1"
    local own other n
    own="$(difference "$work/ref-$1.png")"
    less_than "$own" 0.45 || return 1
    for n in $(seq 1 "$channel_count"); do
        [ "$n" = "$1" ] && continue
        other="$(difference "$work/ref-$n.png")"
        less_than "$own" "$other" || return 1
    done
}
# The guide's rows: as many name boxes of channels that do not play (the
# rows' area ends above the details panel at 530).
guide_shows_rows() { # count
    screenshot "guide-$1"
    [ "$(colour_bands rows 200x470+0+50 50 "#263238" | at_least 20 | wc -l)" = "$1" ]
}
# After a switch by key: the stored channel, the one before it, the picture.
switched() { # what, channel, channel before
    wait_until 10 "$1: last_channel = $2" stored_is last_channel "$2"
    wait_until 10 "$1: previous_channel = $3" stored_is previous_channel "$3"
    wait_until 30 "$1: the picture of channel $2" shows_channel "$2"
}

start_app
step "channel 1 plays"
wait_until 40 "the picture of channel 1" shows_channel 1

step "Up to channel 2, S marks it"
press Up
switched "Up" 2 1
press s
wait_until 10 "favourite_channels = [2]" stored_is favourite_channels "[2]"

step "3 typed, then Backspace flips to 2 and back to 3"
press 3
switched "3 typed" 3 2
press BackSpace
switched "Backspace" 2 3
press BackSpace
switched "Backspace again" 3 2

step "the guide's favourites tab: Enter switches to the favourite, Backspace back"
press g
wait_until 20 "the guide with all channels" guide_shows_rows 2
press Tab
wait_until 10 "the guide with the favourite alone" guide_shows_rows 1
press Return
switched "Enter on the favourite" 2 3
press BackSpace
switched "Backspace after the guide" 3 2

step "the guide's search: Ctrl+F, a name typed, Enter switches; Backspace back"
press ctrl+f
wait_until 20 "the guide with all channels" guide_shows_rows 2
press m u s t e r
wait_until 10 "the guide with Muster alone" guide_shows_rows 1
press Return
switched "Enter on the search's row" 2 3
press ctrl+f z a h l e r
wait_until 20 "\"zahler\" finds Zähler" guide_shows_rows 1
press Escape
wait_until 10 "Escape clears the search" guide_shows_rows 2
press Escape
press BackSpace
switched "Backspace after the search" 3 2
app_alive || fail "the program ended during playback"
stop_app_normally

step "restart: channel 3, and Backspace flips to the stored channel before"
start_app
wait_until 40 "the picture of channel 3 after restart" shows_channel 3
press BackSpace
switched "Backspace after restart" 2 3
stored_is favourite_channels "[2]" || fail "favourite_channels changed by the restart: $(stored favourite_channels)"

step "S again unmarks it"
press s
wait_until 10 "favourite_channels = []" stored_is favourite_channels "[]"
stop_app_normally
passed=1
echo "e2e favourites passed in ${SECONDS}s"
