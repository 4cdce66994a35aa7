#!/usr/bin/env bash
# The program as a screen reader and a keyboard-only user meet it: the real
# program under Xvfb with its sound server's two null sinks, against the demo
# head-end on loopback, its accessibility tree read over AT-SPI from outside
# (accessible_tree.py, a private session bus).
# 1. The overlay's buttons and the volume slider carry their German names.
# 2. Keys only, no pointer: E opens the settings, the second audio device is
#    chosen and the first channel moved one place down in the channel order
#    editor, Escape closes the settings; F1 shows the keys, Escape closes
#    them; after a normal end the stored device and channel order are the
#    chosen ones.
# 3. The overlay's press actions, run over AT-SPI as a screen reader does,
#    switch channels, mute, enter and leave full screen, mark and unmark a
#    favourite and open the settings.
# 4. G opens the programme guide with its two tabs; Up, Down, Down and Enter
#    switch to the third channel and close it (E2E_GUIDE_SHOT=<file> keeps
#    its screenshot).
# Each step's keyboard focus, as the accessibility tree tells it, is logged.
# Usage: e2e_keyboard_access.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_file="$3"
ca_dir="$(dirname "$ca_file")"
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-e2e-keys
e2e_start_x 200 239
e2e_start_sound
e2e_start_accessibility

# The sink the program's stream plays on (it is the only client with sound).
sound_sink() {
    local sink
    sink="$(pactl list short sink-inputs 2>/dev/null | awk 'NR == 1 { print $2 }')"
    [ -n "$sink" ] && pactl list short sinks | awk -v i="$sink" '$1 == i { print $2 }'
}
plays_sound_on() { [ "$(sound_sink)" = "$1" ]; }
plays_sound() { [ -n "$(sound_sink)" ]; }

# The settings pages' lists on the screen.
shows_device_cards() { # count
    screenshot devices
    [ "$(device_cards | wc -l)" = "$1" ]
}
shows_channel_rows() { # count
    screenshot channel-order
    [ "$(channel_rows | wc -l)" = "$1" ]
}

# The tree has (or no longer has) these role=name pairs.
tree_has() { a11y_tree --expect "$@" >/dev/null; }
tree_lacks() { a11y_tree --known "frame=Vistaro" --absent "$@" >/dev/null; }
focused_is() { a11y_tree --focused | grep -q ": $1\$"; }
# Logs what has the keyboard focus after a key.
log_focus() { # key
    echo "   focus after $1: $(a11y_tree --focused | paste -sd ';' -)"
}
# key <key> <step name>: one key press (no pointer), a screenshot, the focus.
key() {
    press "$1"
    sleep 0.3
    screenshot "$2"
    log_focus "$1"
}

overlay_names=("push button=Vorheriger Sender" "push button=Nächster Sender" "push button=Vollbild"
    "push button=Einstellungen" "push button=Stummschalten" "slider=Lautstärke"
    "push button=Zu den Favoriten hinzufügen")
# A pointer movement over the picture shows the overlay (it hides after 7 s,
# which a slow walk of the tree may outlast: each try shows it anew).
overlay_named() { # role=name pairs
    DISPLAY="$display" xdotool mousemove 630 360
    sleep 0.1
    DISPLAY="$display" xdotool mousemove 640 360
    sleep 0.5
    screenshot overlay
    tree_has "$@"
}

# press_named <role=name>: shows the overlay, then runs that control's press
# action over AT-SPI.
press_named() {
    overlay_named "$1" || fail "no $1 in the accessibility tree"
    a11y_tree --press "$1" || fail "the press action of $1 did not run"
}

step "start: the first channel plays, nothing chosen yet"
e2e_start_headend "$ca_dir" 3 0
start_app
wait_until 30 "the program's sound" plays_sound
wait_until 10 "the channel order stored" stored_is channel_order "[1,2,3]"
order_before="$(stored channel_order)"
# The first two channels swapped.
swapped="$(jq -c '[.[1], .[0]] + .[2:]' <<<"$order_before")"
[ -z "$(stored device)" ] || fail "a device is stored before any was chosen: $(stored device)"
wait_until 20 "the program in the accessibility registry" tree_has "frame=Vistaro"

step "the overlay's buttons and slider by their German names"
deadline=$((SECONDS + 30))
until overlay_named "${overlay_names[@]}"; do
    if [ $SECONDS -ge $deadline ]; then
        echo "--- the accessibility tree with the overlay shown:"
        a11y_tree || true
        a11y_tree --expect "${overlay_names[@]}" || true
        fail "the overlay's controls are not all in the accessibility tree by their names"
    fi
    sleep 0.2
done
a11y_tree >"$work/tree-overlay.txt"

# From here on keys only; the pointer rests over the picture.
step "E opens the settings page, the focus on \"Audiogeräte\""
key e settings
wait_until 10 "the settings page in the tree" tree_has "*=Senderliste"
wait_until 10 "the two device cards" shows_device_cards 2
wait_until 10 "the focus on \"Audiogeräte\"" focused_is Audiogeräte

step "Tab to the device list, Down to the second device, Enter chooses it"
key Tab device-list
key Down second-device
key Return second-device-chosen
# The engine lists the sound server's null sinks in their order.
wait_until 10 "device = vistaro_b" stored_is device vistaro_b
wait_until 10 "the sound on the second sink" plays_sound_on vistaro_b

step "Shift+Tab back to the menu, Down to \"Senderliste\", Enter opens it"
key shift+Tab menu
wait_until 10 "the focus back on \"Audiogeräte\"" focused_is Audiogeräte
key Down menu-channel-order
wait_until 10 "the focus on \"Senderliste\"" focused_is Senderliste
key Return channel-order
wait_until 10 "the channel order editor with three rows" shows_channel_rows 3

step "Tab to the first row, Ctrl+Down moves its channel one place down"
key Tab first-row
key ctrl+Down first-row-moved
wait_until 10 "channel_order = $swapped" stored_is channel_order "$swapped"
wait_until 10 "the editor redrawn with three rows" shows_channel_rows 3

step "Escape closes the settings page"
key Escape playback
wait_until 10 "the settings page gone from the tree" tree_lacks "*=Senderliste"

step "F1 shows the keys, Escape closes them"
key F1 keys
wait_until 10 "the page of keys" tree_has "*=Tastenkürzel"
key Escape keys-closed
wait_until 10 "the page of keys gone" tree_lacks "*=Tastenkürzel"
app_alive || fail "the program ended during the keyboard run"

step "the overlay's press actions, run over AT-SPI, do what a click does"
# The channel playing since the start was first in the old order; the next
# one follows it in the new order.
playing="$(jq '.[0]' <<<"$order_before")"
next="$(jq --argjson c "$playing" '.[(index($c) + 1) % length]' <<<"$swapped")"
press_named "push button=Nächster Sender"
wait_until 20 "last_channel = $next" stored_is last_channel "$next"
press_named "push button=Vorheriger Sender"
wait_until 20 "last_channel = $playing" stored_is last_channel "$playing"
press_named "push button=Stummschalten"
wait_until 20 "the volume button named for unmuting" overlay_named "push button=Ton einschalten"
press_named "push button=Ton einschalten"
wait_until 20 "the volume button named for muting" overlay_named "push button=Stummschalten"
press_named "push button=Vollbild"
wait_until 20 "the full screen button named for leaving" overlay_named "push button=Vollbild beenden"
press_named "push button=Vollbild beenden"
wait_until 20 "the full screen button named for entering" overlay_named "push button=Vollbild"
press_named "push button=Zu den Favoriten hinzufügen"
wait_until 20 "favourite_channels = [$playing]" stored_is favourite_channels "[$playing]"
wait_until 20 "the star named for unmarking" overlay_named "push button=Aus den Favoriten entfernen"
press_named "push button=Aus den Favoriten entfernen"
wait_until 20 "favourite_channels = []" stored_is favourite_channels "[]"
press_named "push button=Einstellungen"
wait_until 10 "the settings page" tree_has "*=Senderliste"
press Escape
wait_until 10 "the settings page gone" tree_lacks "*=Senderliste"
app_alive || fail "the program ended after the press actions"

step "G opens the programme guide; Up, Down, Down and Enter switch to the third channel"
key g guide
wait_until 10 "the programme guide" tree_has "*=Programmübersicht"
wait_until 10 "the guide's tabs" tree_has "page tab=Alle Sender" "page tab=Favoriten"
[ -z "${E2E_GUIDE_SHOT:-}" ] || cp "$shot" "$E2E_GUIDE_SHOT"
key Up guide-first-row
key Down guide-second-row
key Down guide-third-row
third="$(jq '.[2]' <<<"$swapped")"
key Return guide-closed
wait_until 10 "the guide gone" tree_lacks "*=Programmübersicht"
wait_until 20 "last_channel = $third" stored_is last_channel "$third"
app_alive || fail "the program ended after the guide"

step "a normal end keeps the choices"
stop_app_normally
stored_is device vistaro_b || fail "device is $(stored device), not the second device vistaro_b"
stored_is channel_order "$swapped" ||
    fail "channel_order is $(stored channel_order), not $swapped (the first two of $order_before swapped)"

passed=1
echo "e2e_keyboard_access passed in ${SECONDS}s"
