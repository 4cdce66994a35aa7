#!/usr/bin/env bash
# End-to-end run on the head-end's two kinds of live channel: an HLS channel,
# then two live MPEG-TS channels over HTTP, which every client joins where
# the stream is (mid-GOP, key frames 2 s apart). Up goes from one to the
# next and on to the first again: each switch is stored and shows that
# channel's own picture (the TS channels carry the HLS pictures with
# inverted colours), the program joined the TS streams at the live server,
# and it ends normally. On channel 3 the live server goes away for 5 s and
# comes back: the program notices, asks for the stream again and shows it.
# Usage: e2e_live_channels.sh <vistaro binary> <repo dir> <CA file the binary trusts>
set -euo pipefail

app="$1"
repo="$2"
ca_dir="$(dirname "$3")"
# shellcheck source=lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_begin vistaro-e2e-live
e2e_start_x 241 259
e2e_start_sound
e2e_start_headend "$ca_dir" 1 2

urls=(
    "http://127.0.0.1:8090/live/1/index.m3u8"
    "http://127.0.0.1:8091/2.ts"
    "http://127.0.0.1:8091/3.ts"
)
# A TS stream joined mid-GOP has frames without their key frame first: the
# decoder's complaints about them are expected.
for n in 1 2 3; do
    ffmpeg -hide_banner -loglevel fatal -nostdin -i "${urls[$((n - 1))]}" \
        -frames:v 1 -vf scale=1280:720 -y "$work/ref-$n.png" ||
        fail "no reference picture from ${urls[$((n - 1))]}"
done

# The picture of a channel: nearer its own reference than the others'.
shows_channel() { # number
    screenshot "channel-$1"
    local own other n
    own="$(difference "$work/ref-$1.png")"
    less_than "$own" 0.45 || return 1
    for n in 1 2 3; do
        [ "$n" = "$1" ] && continue
        other="$(difference "$work/ref-$n.png")"
        less_than "$own" "$other" || return 1
    done
}
greater_than_requests() { [ "$(requests_for "$1")" -gt "$2" ]; }
plays_sound() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }
# The live server's log: one line per request.
joined_at_live_server() { grep -q "GET /$1.ts 200" "$headend_state/logs/live-ts.log"; }
requests_for() { grep -c "GET /$1.ts 200" "$headend_state/logs/live-ts.log" || true; }
# The live server runs in a loop that starts it again a second after it ends.
live_server_pids() { # bash | vistaro_live_se(rver)
    ps -eo pid=,comm=,args= | awk -v comm="$1" -v dir="$headend_state/ts" \
        'index($0, dir) && $2 == comm { print $1 }'
}

start_app
step "channel 1 (HLS) plays"
wait_until 30 "the picture of channel 1" shows_channel 1
wait_until 10 "the sound of channel 1" plays_sound

for n in 2 3; do
    step "Up to channel $n (${urls[$((n - 1))]})"
    press Up
    wait_until 10 "last_channel = $n" stored_is last_channel "$n"
    wait_until 20 "the picture of channel $n" shows_channel "$n"
done

step "the live server goes away for 5 s and comes back"
loop="$(live_server_pids bash)"
server="$(live_server_pids vistaro_live_se)"
[ -n "$loop" ] && [ -n "$server" ] || fail "the live server's processes were not found"
before="$(requests_for 3)"
kill -STOP $loop
kill $server
sleep 5
# Played from its prepared connection, the connection itself tries again;
# opened by its address, the player opens it again.
wait_until 10 "a line about channel 3's stream being opened again" \
    grep -qE 'Live stream broke off.*/3\.ts$|Stream of channel "[^"]*" .*: opening it again' "$work/app-$run_no.log"
kill -CONT $loop
wait_until 20 "the program asks for channel 3 again" greater_than_requests 3 "$before"
wait_until 20 "the picture of channel 3 again" shows_channel 3

step "Up to channel 1 (${urls[0]})"
press Up
wait_until 10 "last_channel = 1" stored_is last_channel 1
wait_until 20 "the picture of channel 1" shows_channel 1
joined_at_live_server 2 && joined_at_live_server 3 ||
    fail "the program did not ask the live server for both TS channels"
app_alive || fail "the program ended during playback"
stop_app_normally

passed=1
echo "e2e live channels passed in ${SECONDS}s"
