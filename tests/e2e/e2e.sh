#!/usr/bin/env bash
# End-to-end run of the real program: X server (Xvfb), sound server with two
# null sinks, the demo head-end on loopback, keys and pointer sent with
# xdotool, screen contents judged from screenshots, the clipboard read with
# xclip: the home screen's states, the diagnosis page and the demo mode,
# playback, the overlay, the volume, and the settings pages for the audio
# output and the channel order.
# Usage: e2e.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_file="$3"
ca_dir="$(dirname "$ca_file")"
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-e2e
e2e_start_x 77 120
e2e_start_sound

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
# Mean brightness (0..1) of a region WxH+X+Y of the last screenshot.
# Share of the region's pixels brighter than the threshold (percent).
lit_share() { convert "$shot" -crop "$1" +repage -colorspace gray -threshold "$2" -format '%[fx:mean]' info:; }
# Share of strongly coloured pixels in the whole screen.
colourful_share() { convert "$shot" -colorspace HSL -channel G -separate +channel -threshold 50% -format '%[fx:mean]' info:; }

shows_loading() {
    screenshot loading
    # "Lade Daten" and the busy indicator: some white in the middle, black
    # elsewhere, and not the no-channels state's button below the middle.
    greater_than "$(lit_share 400x200+440+260 60%)" 0.005 && less_than "$(lit_share 1280x200+0+0 10%)" 0.001 &&
        less_than "$(lit_share 280x20+500+410 60%)" 0.1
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
# Channel 3's test pattern scrolls, so even on the coarse grid its picture
# differs from its reference by up to 0.36, depending on the moment; the
# other channels' references are 0.55 and more away from each picture.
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
shows_channel_alone() { shows_channel "$1" && ! info_bar_shown; }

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
# The info bar is up: the picture shows through it darkened to a fifth, so
# its lowest rows are dark above a lit picture.
info_bar_shown() {
    less_than "$(lit_share 1280x8+0+98 30%)" 0.01 && greater_than "$(lit_share 1280x8+0+112 10%)" 0.5
}
# The info bar over the top 15 %: white channel number and name, and the
# start times of the current and the next programme of the head-end's guide.
# The pictures have white and orange of their own up there (channel 3's
# name, its colour bars), so the bar itself must be seen too.
shows_overlay() {
    screenshot overlay
    info_bar_shown &&
        greater_than "$(lit_share 1280x108+0+0 85%)" 0.005 && greater_than "$(accent_share 640x108+0+0)" 0.001
}
# The settings page covers the picture: title bar on top, dark below the
# audio output page's rows.
shows_settings() {
    screenshot settings
    less_than "$(lit_share 900x400+330+250 30%)" 0.01 && greater_than "$(lit_share 1280x40+0+0 50%)" 0.3
}

# The info bar's first line in white: the channel number, then the name.
# Behind the bar the picture is at most a fifth as bright, so anything
# brighter than half is the bar's text.
# Cuts both out of the last screenshot as black-and-white pictures
# <prefix>-number.png and <prefix>-name.png (numbers here have one digit).
bar_text_bands() { bands "$1" "$2" 0 -colorspace gray -threshold 50%; }
cut_number_and_name() { # prefix
    local top bottom
    read -r top bottom < <(bar_text_bands rows 640x108+0+0 | at_least 8 | head -n 1) || return 1
    local -a words
    mapfile -t words < <(bar_text_bands columns "640x$((bottom - top + 1))+0+$top")
    [ ${#words[@]} -ge 2 ] || return 1
    local number_left number_right name_left name_right
    read -r number_left number_right <<<"${words[0]}"
    read -r name_left _ <<<"${words[1]}"
    read -r _ name_right <<<"${words[-1]}"
    local height=$((bottom - top + 1))
    convert "$shot" -crop "$((number_right - number_left + 1))x$height+$number_left+$top" +repage \
        -colorspace gray -threshold 50% "$1-number.png"
    convert "$shot" -crop "$((name_right - name_left + 1))x$height+$name_left+$top" +repage \
        -colorspace gray -threshold 50% "$1-name.png"
}
# Two black-and-white cut-outs show the same text: sizes within 2 pixels,
# and laid over each other at one of their corners at most 8 % of the pixels
# differ (the text's edges blend with the picture behind the bar, so a row
# or column at the edge may come and go).
same_text() {
    local w1 h1 w2 h2
    read -r w1 h1 <<<"$(identify -format '%w %h' "$1")"
    read -r w2 h2 <<<"$(identify -format '%w %h' "$2")"
    [ $((w1 - w2)) -le 2 ] && [ $((w2 - w1)) -le 2 ] && [ $((h1 - h2)) -le 2 ] && [ $((h2 - h1)) -le 2 ] ||
        return 1
    local w=$((w1 > w2 ? w1 : w2)) h=$((h1 > h2 ? h1 : h2)) corner differing
    for corner in NorthWest NorthEast SouthWest SouthEast; do
        convert "$1" -background black -gravity "$corner" -extent "${w}x$h" "$work/same-a.png"
        convert "$2" -background black -gravity "$corner" -extent "${w}x$h" "$work/same-b.png"
        differing="$(compare -metric AE "$work/same-a.png" "$work/same-b.png" null: 2>&1 || true)"
        awk -v d="$differing" -v a=$((w * h)) 'BEGIN { exit !(d + 0 <= 0.08 * a) }' && return 0
    done
    return 1
}
# Shows the overlay with a pointer movement over the middle of the picture
# (a show request) and takes a screenshot once it has faded in. Checks on a
# loaded machine can take longer than the overlay stays, so every check of
# the overlay's contents shows it anew.
shoot_shown_overlay() { # name
    DISPLAY="$display" xdotool mousemove 630 360
    sleep 0.1
    DISPLAY="$display" xdotool mousemove 640 360
    sleep 0.5 # past the fade-in
    screenshot "$1"
    info_bar_shown
}
# Keeps the overlay's number and name as the references for that number and
# that channel id.
cuts_number_and_name() { # number
    shoot_shown_overlay "overlay-$1" && cut_number_and_name "$work/cut"
}
keep_overlay_references() { # number, channel id
    wait_until 20 "the overlay with number $1" cuts_number_and_name "$1"
    cp "$work/cut-number.png" "$work/ref-number-$1.png"
    cp "$work/cut-name.png" "$work/ref-name-$2.png"
}
# The overlay shows the number for the channel of that id, judged against
# the references kept before.
overlay_numbers() { # number, channel id
    shoot_shown_overlay "overlay-$1-for-$2" &&
        cut_number_and_name "$work/cut" &&
        same_text "$work/cut-number.png" "$work/ref-number-$1.png" &&
        same_text "$work/cut-name.png" "$work/ref-name-$2.png"
}

# --- 1. No guide: loading, then the no-channels state ---------------------
step "guide server silent: the loading state"
if curl -s -o /dev/null --max-time 2 -k https://127.0.0.1:8443/; then
    fail "something already answers on 127.0.0.1:8443; stop it first (headend/stop.sh)"
fi
# The program loads until its guide download fails, which the held port
# puts off until the screenshot is taken.
hold_guide_port
started=$SECONDS
start_app
wait_until 20 "the loading state" shows_loading
cp "$shot" "$shots/loading.png"
step "guide server unreachable: the no-channels state"
release_guide_port
wait_until 20 "the no-channels state" shows_no_channels
cp "$shot" "$shots/no-channels.png"
[ $((SECONDS - started)) -ge 3 ] || fail "no-channels state came before the three tries could have run"
sleep 0.5
app_alive || fail "the program ended in the no-channels state"

# The program asks for the guide only at start; the head-end that comes up
# now serves the demo video (and the guide for the later runs).
step "start head-end"
channel_count=3
# HLS channels only: the checks below know these three.
e2e_start_headend "$ca_dir" "$channel_count" 0

# The diagnosis page: five rows of name and value, three buttons below.
diagnosis_buttons() { # -> left top right bottom of each button
    local left _
    # The filled buttons give the left edge, the outline of the third one
    # runs down that edge as well.
    read -r left _ < <(colour_boxes 1280x720+0+0 "#2196f3")
    [ -n "$left" ] || return 0
    colour_bands rows "2x720+$left+0" 40 "#2196f3" | at_least 20 |
        while read -r top bottom; do echo "$left $top $((1280 - left - 1)) $bottom"; done
}
shows_diagnosis() {
    screenshot diagnosis
    [ "$(diagnosis_buttons | wc -l)" = 3 ] && [ "$(white_bands rows 200x400+40+0 | at_least 8 | wc -l)" = 5 ]
}
# The notice at the bottom of the window.
shows_notice() {
    screenshot notice
    [ -n "$(colour_boxes 1280x200+0+520 "#323232")" ]
}
clipboard() { DISPLAY="$display" xclip -o -selection clipboard 2>/dev/null; }
# The rows as copied when no guide download got an answer and nothing is
# stored; the operating system's text varies.
clipboard_holds_diagnosis() {
    local text os
    text="$(clipboard)" || return 1
    [[ "$text" == "[{name: Vistaro Version, value: 1.0.4.0}, {name: Betriebssystem, value: "*"}, {name: IP-Adresse, value: null}, {name: EPG-Server, value: Offline}, {name: Lokaler Speicher, value: ()}]" ]] ||
        return 1
    os="${text#*Betriebssystem, value: }"
    os="${os%%\}*}"
    [ -n "$os" ]
}
# A moving picture: two screenshots half a second apart, both mostly lit and
# different from each other.
shows_moving_picture() {
    screenshot picture
    local first="$shot"
    greater_than "$(lit_share 1280x720+0+0 10%)" 0.5 || return 1
    sleep 0.5
    screenshot picture
    greater_than "$(lit_share 1280x720+0+0 10%)" 0.5 || return 1
    local change
    change="$(compare -metric RMSE "$first" "$shot" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')"
    greater_than "$change" 0.01
}

step "\"Diagnose anzeigen\" opens the diagnosis page"
read -r -a button < <(colour_boxes 1280x720+0+0 "#e0e0e0" | tail -n 1)
[ ${#button[@]} = 4 ] || fail "no \"Diagnose anzeigen\" button on the no-channels screen"
tap "${button[@]}"
wait_until 10 "the diagnosis page" shows_diagnosis
mapfile -t buttons < <(diagnosis_buttons)

step "\"In die Zwischenablage kopieren\": the rows on the clipboard, the guide server offline"
# shellcheck disable=SC2086
tap ${buttons[0]}
wait_until 10 "the notice of the copy" shows_notice
wait_until 10 "the diagnosis on the clipboard" clipboard_holds_diagnosis
echo "clipboard: $(clipboard)"

step "\"Demo-Modus aktivieren\": the demo video plays"
# shellcheck disable=SC2086
tap ${buttons[2]}
wait_until 20 "the moving picture of the demo video" shows_moving_picture
wait_until 10 "the demo video's sound" plays_sound
app_alive || fail "the program ended in demo mode"
stop_app_normally

# --- 2. Head-end up: playback ------------------------------------------------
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
keep_overlay_references 2 2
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

step "a mouse movement shows the overlay with the guide's programmes"
point_at 640 360
wait_until 10 "the overlay with programme times" shows_overlay
cp "$shot" "$shots/overlay.png"
[ -z "${E2E_OVERLAY_SHOT:-}" ] || cp "$shot" "$E2E_OVERLAY_SHOT"
keep_overlay_references 3 3
# The cut-outs must tell the numbers and the names apart.
if same_text "$work/ref-number-2.png" "$work/ref-number-3.png" ||
    same_text "$work/ref-name-2.png" "$work/ref-name-3.png"; then
    fail "the overlay's cut-outs do not tell channels 2 and 3 apart"
fi

step "the overlay hides after its delay"
wait_until 20 "the picture without the overlay" shows_channel_alone 3

step "the volume button mutes the stream and restores it"
point_at $volume_button
click
wait_until 10 "the stream muted" plays_sound_at 0
wait_until 10 "last_volume = 0" stored_number_is last_volume 0
stored_number_is unmuted_volume 0.65 || fail "unmuted_volume is $(stored unmuted_volume), not 0.65"
click
wait_until 10 "the stream back at 65 %" plays_sound_at 65

# The settings page's menu on the left: entries of one height, one below the
# other; the first one's place is where the highlight is when the page opens.
menu_entry() { # position from 0 -> left top right bottom
    echo "${menu_first[0]} $((menu_first[1] + $1 * menu_height)) ${menu_first[2]} $((menu_first[3] + $1 * menu_height))"
}
highlighted_entry_is() { # position
    local -a entry
    screenshot menu
    read -r -a entry < <(colour_boxes 400x680+0+40 "#81d4fa") || return 1
    [ "${entry[*]}" = "$(menu_entry "$1")" ]
}
finds_device_cards() {
    screenshot devices
    mapfile -t cards < <(device_cards)
    [ ${#cards[@]} -gt 0 ]
}
highlighted_card_is() { # position
    local -a card
    screenshot devices
    read -r -a card < <(colour_boxes 1000x680+260+40 "#2196f3") || return 1
    [ "${card[1]}" = "$(echo "${cards[$1]}" | cut -d ' ' -f 2)" ]
}
shows_channel_rows() { # count
    screenshot channel-order
    [ "$(channel_rows | wc -l)" = "$1" ]
}

step "the settings button opens the settings page; the stream keeps playing"
point_at $settings_button
click
wait_until 10 "the settings page" shows_settings
plays_sound_at 65 || fail "the stream's sound is gone under the settings page"
stored_is last_channel 3 || fail "opening the settings changed the channel"

step "Escape returns to the same channel; the overlay shows on a pointer movement"
press Escape
# Whether the overlay is still up depends on how long the settings page
# stayed open: with the pointer resting on the covered settings button it
# hides 7 s after the page opened. So a movement shows it.
stored_is last_channel 3 || fail "the channel changed behind the settings page"
shows_overlay_on_movement() { shoot_shown_overlay overlay && shows_overlay; }
wait_until 10 "the overlay after the settings page" shows_overlay_on_movement

step "\"Audiogeräte\": a tap on a device moves the stream's sound there"
point_at $settings_button
wait_until 10 "the overlay with the settings button" shows_overlay
click
wait_until 10 "the settings page again" shows_settings
# The page slides in from the side: wait until the highlighted entry starts
# at the window's left edge.
settings_in_place() {
    screenshot settings
    read -r -a menu_first < <(colour_boxes 400x680+0+40 "#81d4fa") && [ "${menu_first[0]}" = 0 ]
}
wait_until 10 "the settings page in place, an entry highlighted" settings_in_place
menu_height=$((menu_first[3] - menu_first[1] + 1))

# shellcheck disable=SC2046
tap $(menu_entry 0)
wait_until 10 "the device cards" finds_device_cards
[ ${#cards[@]} = 2 ] || fail "${#cards[@]} device cards, not one for each null sink"
wait_until 10 "the restored device highlighted" highlighted_card_is 1
# The sound plays on the restored second sink: first away from it, then back.
# shellcheck disable=SC2086
tap ${cards[0]}
wait_until 10 "sound moved to the first sink" plays_sound_on vistaro_a
wait_until 10 "device = vistaro_a" stored_is device vistaro_a
wait_until 10 "the first card highlighted" highlighted_card_is 0
# shellcheck disable=SC2086
tap ${cards[1]}
wait_until 10 "sound moved to the second sink" plays_sound_on vistaro_b
wait_until 10 "device = vistaro_b" stored_is device vistaro_b
wait_until 10 "the second card highlighted" highlighted_card_is 1
plays_sound_at 65 || fail "choosing a device changed the volume to $(sound_volume) %"

step "\"Senderliste\": dragging the second channel below the third"
# shellcheck disable=SC2046
tap $(menu_entry 1)
wait_until 10 "\"Senderliste\" highlighted" highlighted_entry_is 1
wait_until 10 "the channel order editor with three rows" shows_channel_rows 3
mapfile -t rows < <(channel_rows)
read -r _ top1 _ bottom1 <<<"${rows[1]}"
read -r left2 _ right2 bottom2 <<<"${rows[2]}"
# Press on the second row, move in steps into the gap below the third one
# and let go there.
x=$(((left2 + right2) / 2))
from_y=$(((top1 + bottom1) / 2))
to_y=$((bottom2 + 3))
DISPLAY="$display" xdotool mousemove "$x" "$from_y" mousedown 1
for i in $(seq 1 10); do
    DISPLAY="$display" xdotool mousemove "$x" $((from_y + (to_y - from_y) * i / 10))
    sleep 0.05
done
sleep 0.2
DISPLAY="$display" xdotool mouseup 1
wait_until 10 "channel_order = [1,3,2]" stored_is channel_order "[1,3,2]"
wait_until 10 "the editor redrawn with three rows" shows_channel_rows 3
stored_is last_channel 3 || fail "the move changed the channel"

step "Escape: the same channel, now numbered 2; Up follows the new order"
press Escape
stored_is last_channel 3 || fail "the channel changed behind the settings page"
wait_until 20 "the overlay numbering channel 3 as 2" overlay_numbers 2 3
press Up
wait_until 10 "last_channel = 2" stored_is last_channel 2
wait_until 20 "the overlay numbering channel 2 as 3" overlay_numbers 3 2
wait_until 30 "the picture of channel 2" shows_channel 2
app_alive || fail "the program ended during playback"
stop_app_normally

step "restart: the new order holds"
start_app
wait_until 30 "the picture of channel 2 after restart" shows_channel 2
stored_is channel_order "[1,3,2]" || fail "channel_order is $(stored channel_order) after restart"
wait_until 20 "the overlay numbering channel 2 as 3" overlay_numbers 3 2
# After the last channel comes the first.
press Up
wait_until 10 "last_channel = 1" stored_is last_channel 1
wait_until 30 "the picture of channel 1" shows_channel 1
stop_app_normally

passed=1
echo "e2e passed in ${SECONDS}s"
