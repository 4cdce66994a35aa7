# Shell helper: make_test_stream FILE WIDTH HEIGHT SECONDS [FPS] writes an
# MPEG-TS file with a moving test picture (H.264, a key frame per second)
# and a sine tone (AAC).

make_test_stream() {
    local file=$1 width=$2 height=$3 seconds=$4 fps=${5:-25}
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=${width}x${height}:rate=${fps}" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t "$seconds" -c:v libx264 -preset ultrafast -tune zerolatency -g "$fps" -pix_fmt yuv420p \
        -c:a aac -b:a 96k -f mpegts "$file"
}
