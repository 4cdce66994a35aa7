#!/usr/bin/env bash
# Starts the demo head-end on the loopback interface:
#   https://localhost:8443/iptv/epg       XMLTV guide (own CA, client address header)
#   http://127.0.0.1:8090/live/<n>/index.m3u8   endless live channels (HLS)
#   http://127.0.0.1:8090/demo.mp4        short demo video
# Usage: headend/start.sh <state-dir> [--ca-dir DIR] [--channels N] [--owner PID]
# --channels 0 starts no live channel (the guide then lists none): for
# callers that write a guide of their own into <state-dir>/www/iptv/epg.xml.
# The CA in the CA directory (default <state-dir>/ca) is created once and
# reused, so a build that trusts it keeps working across restarts.
# The head-end runs until stop.sh, or until its owner ends (the process that
# called this script, or --owner PID): a watchdog then stops it within a
# second or two, also when the owner was killed without any clean-up.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=lifetime.sh
source "$here/lifetime.sh"
[ $# -ge 1 ] || { echo "usage: $0 <state-dir> [--ca-dir DIR] [--channels N] [--owner PID]" >&2; exit 2; }
state="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
ca_dir="$state/ca"
channel_count=5
owner=$PPID
while [ $# -gt 0 ]; do
    case "$1" in
        --ca-dir) ca_dir="$2"; shift 2 ;;
        --channels) channel_count="$2"; shift 2 ;;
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

mkdir -p "$state"/{tls,logs,run,tmp,www/live,www/iptv}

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
[ "$channel_count" -ge 0 ] && [ "$channel_count" -le ${#channels[@]} ] || {
    echo "--channels must be 0 to ${#channels[@]}" >&2; exit 2; }

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
label() { # channel number, name -> drawtext filter (empty without the font)
    [ -f "$font" ] || return 0
    printf ",drawtext=fontfile=%s:text='%s %s':x=20:y=20:fontsize=32:fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=8" \
        "$font" "$1" "$2"
}

start_channel() { # number, name, source, tone
    local n="$1" dir="$state/www/live/$1"
    rm -rf "$dir" && mkdir -p "$dir"
    # Each channel runs in its own session so that stop.sh can end the whole
    # group; the loop restarts an encoder that died.
    setsid bash -c '
        while true; do
            ffmpeg -hide_banner -nostdin -loglevel error -re \
                -f lavfi -i "$1" -f lavfi -i "sine=frequency=$2:sample_rate=48000" \
                -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p \
                -b:v 500k -maxrate 500k -bufsize 500k -g 25 -keyint_min 25 -sc_threshold 0 \
                -c:a aac -b:a 64k -ac 2 \
                -f hls -hls_time 1 -hls_list_size 6 -hls_allow_cache 0 \
                -hls_flags delete_segments+omit_endlist+independent_segments \
                -hls_segment_filename "$3/seg%06d.ts" "$3/index.m3u8"
            sleep 1
        done' channel-"$n" "$3$(label "$n" "$2")" "$4" "$dir" \
        </dev/null >>"$state/logs/channel-$n.log" 2>&1 &
    echo $! > "$state/run/channel-$n.pid"
}

for ((i = 0; i < channel_count; i++)); do
    IFS='|' read -r name source tone <<<"${channels[$i]}"
    start_channel $((i + 1)) "$name" "$source" "$tone"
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
"$here/make_guide.sh" "$channel_count" "${channels[@]}" > "$state/www/iptv/epg.xml.tmp"
mv "$state/www/iptv/epg.xml.tmp" "$state/www/iptv/epg.xml"

# --- Web server --------------------------------------------------------------
# The ports are fixed. A head-end that is just being stopped may hold them
# for a few seconds more; anything else holding them is named.
for _ in $(seq 50); do
    [ -z "$(headend_ports_held)" ] && break
    sleep 0.2
done
if [ -n "$(headend_ports_held)" ]; then
    echo "the head-end's ports 8443 and 8090 are in use:" >&2
    headend_ports_held >&2
    exit 1
fi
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
}
until ready; do
    if [ $SECONDS -ge $deadline ]; then
        echo "head-end did not become ready; see $state/logs" >&2
        exit 1
    fi
    sleep 0.3
done
started=1
echo "head-end ready: https://localhost:8443/iptv/epg ($channel_count channels), state in $state"
