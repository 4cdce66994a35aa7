#!/usr/bin/env bash
# Starts the demo head-end on the loopback interface:
#   https://localhost:8443/iptv/epg       XMLTV guide (own CA, client address header)
#   http://127.0.0.1:8090/live/<n>/index.m3u8   endless live channels (HLS)
#   http://127.0.0.1:8091/<n>.ts          endless live channels (MPEG-TS over
#                                         HTTP, joined where the stream is)
#   http://127.0.0.1:8090/demo.mp4        short demo video
# Usage: headend/start.sh <state-dir> [--ca-dir DIR] [--channels N]
#                         [--ts-channels M] [--owner PID]
# --channels N: HLS channels 1 to N (default 5). --ts-channels M: live TS
# channels N+1 to N+M (default N), the same pictures with inverted colours.
# --channels 0 starts no live channel (the guide then lists none): for
# callers that write a guide of their own into <state-dir>/www/iptv/epg.xml.
# Each channel's picture and sound is a loop of 24 s, encoded once into
# <state-dir>/loops and reused while its settings stay the same; the channels
# send it without encoding again, so the head-end leaves the CPU to the player.
# The TS channels need the program vistaro_live_server (scripts/build.sh
# vistaro_live_server; VISTARO_LIVE_SERVER names another build of it);
# without it they are left out.
# The CA in the CA directory (default <state-dir>/ca) is created once and
# reused, so a build that trusts it keeps working across restarts.
# The head-end runs until stop.sh, or until its owner ends (the process that
# called this script, or --owner PID): a watchdog then stops it within a
# second or two, also when the owner was killed without any clean-up.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=lifetime.sh
source "$here/lifetime.sh"
[ $# -ge 1 ] || { echo "usage: $0 <state-dir> [--ca-dir DIR] [--channels N] [--ts-channels M] [--owner PID]" >&2; exit 2; }
state="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
ca_dir="$state/ca"
channel_count=5
ts_count=""
owner=$PPID
live_server="${VISTARO_LIVE_SERVER:-$(dirname "$here")/build/headend/live_server/vistaro_live_server}"
while [ $# -gt 0 ]; do
    case "$1" in
        --ca-dir) ca_dir="$2"; shift 2 ;;
        --channels) channel_count="$2"; shift 2 ;;
        --ts-channels) ts_count="$2"; shift 2 ;;
        --owner) owner="$2"; shift 2 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$ca_dir"
ca_dir="$(cd "$ca_dir" && pwd)"

"$here/stop.sh" "$state" >/dev/null 2>&1 || true
# What the head-ends of ended owners left running (their watchdogs were
# killed too, or are still stopping them).
"$here/stop.sh" --orphans || true

mkdir -p "$state"/{tls,logs,run,tmp,loops,www/live,www/iptv}

# A start that fails or is interrupted half-way leaves nothing running.
# Success is marked at the very end: an EXIT trap run for a signal sees the
# status of the last command, often 0, not the signal's.
started=0
trap '[ "$started" = 1 ] || "$here/stop.sh" "$state"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# --- Lifetime: ends with its owner --------------------------------------------
owner_started="$(process_started "$owner")" || { echo "owner process $owner is not running" >&2; exit 2; }
echo "$owner $owner_started" >"$state/run/owner"
mkdir -p "$headend_registry"
echo "$state" >"$(registry_entry "$state")"
# Its own session: the watchdog outlives the owner's process group.
setsid bash "$here/watchdog.sh" "$state" </dev/null >>"$state/logs/watchdog.log" 2>&1 &
echo $! >"$state/run/watchdog.pid"

# --- TLS: a CA of our own and a server certificate for localhost -----------
if [ ! -s "$ca_dir/ca.pem" ] || [ ! -s "$ca_dir/ca.key" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 \
        -keyout "$ca_dir/ca.key" -out "$ca_dir/ca.pem" \
        -subj "/CN=Vistaro Demo Head-End CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
fi
if ! openssl verify -CAfile "$ca_dir/ca.pem" "$state/tls/server.pem" >/dev/null 2>&1; then
    openssl req -newkey rsa:2048 -nodes -keyout "$state/tls/server.key" \
        -out "$state/tls/server.csr" -subj "/CN=localhost" 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
        "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
        "extendedKeyUsage=serverAuth" > "$state/tls/server.ext"
    openssl x509 -req -in "$state/tls/server.csr" -CA "$ca_dir/ca.pem" -CAkey "$ca_dir/ca.key" \
        -CAcreateserial -CAserial "$state/tls/ca.srl" -days 825 \
        -extfile "$state/tls/server.ext" -out "$state/tls/server.pem" 2>/dev/null
fi

# --- Channels ---------------------------------------------------------------
# name | video source | tone (Hz)
channels=(
    "Testbild|smptebars=size=640x360:rate=25|440"
    "Muster|testsrc2=size=640x360:rate=25|550"
    "Zähler|testsrc=size=640x360:rate=25|660"
    "Verlauf|gradients=size=640x360:rate=25:speed=0.02|770"
    "Spektrum|colorspectrum=size=640x360:rate=25,hue=H=t*0.5|880"
)
[ -n "$ts_count" ] || ts_count="$channel_count"
for count in "$channel_count" "$ts_count"; do
    [[ "$count" =~ ^[0-9]+$ ]] && [ "$count" -le ${#channels[@]} ] || {
        echo "--channels and --ts-channels must be 0 to ${#channels[@]}" >&2; exit 2; }
done
if [ "$ts_count" -gt 0 ] && [ ! -x "$live_server" ]; then
    echo "live TS channels left out: $live_server is not built (scripts/build.sh vistaro_live_server)" >&2
    ts_count=0
fi

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
label() { # channel number, name -> drawtext filter (empty without the font)
    [ -f "$font" ] || return 0
    printf ",drawtext=fontfile=%s:text='%s %s':x=20:y=20:fontsize=32:fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=8" \
        "$font" "$1" "$2"
}

# The loops: 24 s, a whole number of video frames (25 fps) and of AAC frames
# (1024 samples at 48 kHz), so that picture and sound end together. The TS
# loops have a constant mux rate, which the live server sends them at: its
# byte clock and the stream's clock references agree.
loop_seconds=24
ts_mux_rate=800000 # bit/s: 500k video, 64k sound, the transport's overhead
# loop_file <key frame interval> <video filter> <tone> [muxer options...]:
# the cached loop for these settings, encoded when missing.
encoder_version="$(ffmpeg -version | head -n 1)"
loop_file() {
    local gop="$1" video="$2" tone="$3"
    shift 3
    local args=(-f lavfi -i "$video" -f lavfi -i "sine=frequency=$tone:sample_rate=48000" -t "$loop_seconds"
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 500k -maxrate 500k -bufsize 500k
        -g "$gop" -keyint_min "$gop" -sc_threshold 0 -c:a aac -b:a 64k -ac 2 -f mpegts "$@")
    local key
    key="$(printf '%s\n' "$encoder_version" "${args[@]}" | md5sum | cut -c1-16)"
    local file="$state/loops/$key.ts"
    if [ ! -s "$file" ]; then
        ffmpeg -hide_banner -nostdin -loglevel error -y "${args[@]}" "$file.tmp" >&2 ||
            { echo "encoding the loop $video failed" >&2; return 1; }
        mv "$file.tmp" "$file"
    fi
    echo "$file"
}

# HLS: a key frame every second, one segment per second, as operators' HLS.
start_channel() { # number, loop file
    local n="$1" dir="$state/www/live/$1"
    rm -rf "$dir" && mkdir -p "$dir"
    # Each channel runs in its own session so that stop.sh can end the whole
    # group; the loop restarts a sender that died.
    setsid bash -c '
        while true; do
            ffmpeg -hide_banner -nostdin -loglevel error -re -stream_loop -1 -i "$1" -c copy \
                -f hls -hls_time 1 -hls_list_size 6 -hls_allow_cache 0 \
                -hls_flags delete_segments+omit_endlist+independent_segments \
                -hls_segment_filename "$2/seg%06d.ts" "$2/index.m3u8"
            sleep 1
        done' channel-"$n" "$2" "$dir" \
        </dev/null >>"$state/logs/channel-$n.log" 2>&1 &
    echo $! > "$state/run/channel-$n.pid"
}

guide_entries=()
for ((i = 0; i < channel_count; i++)); do
    IFS='|' read -r name source tone <<<"${channels[$i]}"
    n=$((i + 1))
    loop="$(loop_file 25 "$source$(label "$n" "$name")" "$tone")"
    start_channel "$n" "$loop"
    guide_entries+=("$name|$source|$tone|hls")
done

# Live TS: a key frame every 2 s; the live server's folder holds one file per
# channel number.
rm -rf "$state/ts" && mkdir -p "$state/ts"
for ((i = 0; i < ts_count; i++)); do
    IFS='|' read -r name source tone <<<"${channels[$i]}"
    n=$((channel_count + i + 1))
    name="$name TS"
    loop="$(loop_file 50 "$source,negate$(label "$n" "$name")" "$tone" -muxrate "$ts_mux_rate")"
    ln -s "$loop" "$state/ts/$n.ts"
    guide_entries+=("$name|$source|$tone|ts")
done

# --- Demo video (made once) ------------------------------------------------
if [ ! -s "$state/www/demo.mp4" ]; then
    ffmpeg -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i "testsrc2=size=640x360:rate=25,hue=h=90$(label Demo Video)" \
        -f lavfi -i "sine=frequency=330:sample_rate=48000" -t 20 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 600k -c:a aac -b:a 64k \
        -movflags +faststart "$state/www/demo.mp4.tmp.mp4"
    mv "$state/www/demo.mp4.tmp.mp4" "$state/www/demo.mp4"
fi

# --- Guide -------------------------------------------------------------------
"$here/make_guide.sh" "${#guide_entries[@]}" ${guide_entries[@]+"${guide_entries[@]}"} > "$state/www/iptv/epg.xml.tmp"
mv "$state/www/iptv/epg.xml.tmp" "$state/www/iptv/epg.xml"

# --- Servers -----------------------------------------------------------------
# The ports are fixed. A head-end that is just being stopped may hold them
# for a few seconds more; anything else holding them is named.
for _ in $(seq 50); do
    [ -z "$(headend_ports_held)" ] && break
    sleep 0.2
done
if [ -n "$(headend_ports_held)" ]; then
    echo "the head-end's ports 8443, 8090 and 8091 are in use:" >&2
    headend_ports_held >&2
    exit 1
fi
# The live TS server: in a session of its own, restarted when it dies, like
# the channels.
if [ "$ts_count" -gt 0 ]; then
    setsid bash -c 'while true; do "$1" "$2" 8091 "$3"; sleep 1; done' live-ts \
        "$live_server" "$state/ts" $((ts_mux_rate / 8)) </dev/null >>"$state/logs/live-ts.log" 2>&1 &
    echo $! > "$state/run/live-ts.pid"
fi
# nginx: the guide, the HLS channels and the demo video.
ipv6_listen=""
if ip -6 addr show lo 2>/dev/null | grep -q '::1/128' || grep -q '^0\+1 ' /proc/net/if_inet6 2>/dev/null; then
    ipv6_listen="listen [::1]:8443 ssl;"
fi
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
sed -e "s|@STATE@|$state|g" -e "s|@IPV6_LISTEN@|$ipv6_listen|" -e "s|@USER@|$user_line|" \
    "$here/nginx.conf.in" > "$state/nginx.conf"
nginx -e "$state/logs/error.log" -p "$state" -c "$state/nginx.conf"

# --- Wait until everything answers ----------------------------------------
deadline=$((SECONDS + 30))
ready() {
    curl -fsS --cacert "$ca_dir/ca.pem" -o /dev/null https://localhost:8443/iptv/epg || return 1
    curl -fsS -o /dev/null http://127.0.0.1:8090/demo.mp4 || return 1
    for ((n = 1; n <= channel_count; n++)); do
        # two segments listed: a player can start without waiting
        [ "$(grep -c '\.ts$' "$state/www/live/$n/index.m3u8" 2>/dev/null)" -ge 2 ] || return 1
    done
    for ((n = channel_count + 1; n <= channel_count + ts_count; n++)); do
        # the stream flows: ten transport packets arrive
        [ "$(curl -s --max-time 3 "http://127.0.0.1:8091/$n.ts" 2>/dev/null | head -c 1880 | wc -c)" = 1880 ] ||
            return 1
    done
}
until ready; do
    if [ $SECONDS -ge $deadline ]; then
        echo "head-end did not become ready; see $state/logs" >&2
        exit 1
    fi
    sleep 0.3
done
started=1
echo "head-end ready: https://localhost:8443/iptv/epg ($channel_count HLS channels, $ts_count live TS channels), state in $state"
