#!/usr/bin/env bash
# Writes an XMLTV guide for the demo channels to stdout: programmes of 30
# minutes from two hours before now to a day after, in local time.
# Usage: make_guide.sh <count> "name|source|tone|kind"...
# Channel n (from 1) is the n-th entry; its kind says where it is sent:
# "ts" the live TS server (http://127.0.0.1:8091/<n>.ts), else HLS
# (http://127.0.0.1:8090/live/<n>/index.m3u8).
set -euo pipefail
count="$1"; shift

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }

# A tiny PNG per channel for the icon element.
icon_base64() { # colour
    ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "color=c=$1:s=16x16" \
        -frames:v 1 -f image2pipe -c:v png - | base64 -w0
}
colours=(red green blue orange purple cyan magenta yellow brown teal)
titles=("Nachrichten" "Wetter" "Sport am Abend" "Dokumentation" "Spielfilm" "Musik" "Kinderstunde" "Magazin")
for i in "${!titles[@]}"; do titles[i]="$(xml_escape "${titles[i]}")"; done

echo '<?xml version="1.0" encoding="UTF-8"?>'
echo '<tv generator-info-name="vistaro-demo-headend">'
for ((n = 1; n <= count; n++)); do
    IFS='|' read -r name _ _ kind <<<"${!n}"
    printf '  <channel id="%d">\n' "$n"
    printf '    <display-name>%s</display-name>\n' "$(xml_escape "$name")"
    if [ "$kind" = ts ]; then
        printf '    <url>http://127.0.0.1:8091/%d.ts</url>\n' "$n"
    else
        printf '    <url>http://127.0.0.1:8090/live/%d/index.m3u8</url>\n' "$n"
    fi
    printf '    <icon src="%s"/>\n' "$(icon_base64 "${colours[$(((n - 1) % ${#colours[@]}))]}")"
    echo '  </channel>'
done

now=$(date +%s)
first=$(((now / 1800) * 1800 - 7200))
for ((n = 1; n <= count; n++)); do
    for ((slot = 0; slot < 52; slot++)); do
        start=$((first + slot * 1800))
        stop=$((start + 1800))
        title="${titles[$(((slot + n) % ${#titles[@]}))]}"
        # bash's own time formatting: two date processes per programme made
        # a guide of ten channels take most of a minute on a busy machine.
        printf '  <programme start="%(%Y%m%d%H%M%S %z)T" ' "$start"
        printf 'stop="%(%Y%m%d%H%M%S %z)T" channel="%d">\n' "$stop" "$n"
        printf '    <title lang="de">%s</title>\n' "$title"
        printf '    <desc lang="de">%s auf Kanal %d.</desc>\n' "$title" "$n"
        echo '  </programme>'
    done
done
echo '</tv>'
