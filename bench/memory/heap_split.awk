# Splits the heap at its peak by part of the player, from the output of
# `heaptrack_print -p -n <many> -s <many>`: each backtrace that held memory
# at the peak is put in the first part whose pattern it matches (frames and
# libraries alike); the rest of an allocation site that heaptrack did not
# list is put where the site's own function and library point.
# Prints "MiB part" lines, largest first.
function size(s,    n) {
    n = s + 0
    if (s ~ /K$/) n *= 1024
    else if (s ~ /M$/) n *= 1048576
    else if (s ~ /G$/) n *= 1073741824
    return n
}
function part(text) {
    if (text ~ /KeyFrameCache|KeyFrameReader|LiveConnection|LiveSource|NeighbourPreparer/) return "neighbours: caches and connections"
    if (text ~ /VideoFrameSource|PlanarPicture/) return "our frame buffers"
    if (text ~ /EpgProvider|GuideParsing|parseGuide|GuideDownload|ChannelList|ProgramEntry|Guide[A-Z][a-z]*Model|GuideRow/) return "the guide's records and its load"
    if (text ~ /picture_NewFromFormat|picture_pool_|picture_New/) return "engine: picture pool"
    if (text ~ /libavcodec|libavutil|libavformat|libswscale/) return "engine: decoders"
    if (text ~ /libprefetch_plugin/) return "engine: stream prefetch buffer"
    if (text ~ /vlc\/plugins|libvlccore|libvlc\.so/) return "engine: other"
    if (text ~ /swrast_dri|libLLVM|libGL|libgallium|libglapi|libEGL/) return "llvmpipe: textures, shaders, frame buffers"
    if (text ~ /QSG|QQuickWindow|QRhi|QQuickItem::|QSGTexture|QQuickPixmap/) return "scene graph and its textures"
    if (text ~ /libQt6Qml|libQt6QmlModels|QQml|QV4|QJS/) return "QML engine and its modules"
    if (text ~ /libQt6Network|libssl|libcrypto|libqopensslbackend/) return "network and TLS"
    if (text ~ /libpulse|libasound/) return "sound"
    if (text ~ /libfreetype|libfontconfig|libharfbuzz|QFont|QTextEngine/) return "fonts"
    if (text ~ /libQt6Quick|libQt6Gui|libxcb|libX11|libQt6XcbQpa/) return "Qt GUI and Quick, other"
    return "other"
}
function flush_sub() {
    if (sub_bytes > 0) { total[part(site_text " " sub_text)] += sub_bytes; listed += sub_bytes }
    sub_bytes = 0
    sub_text = ""
}
function flush_site() {
    flush_sub()
    if (site_bytes > listed) total[part(site_text)] += site_bytes - listed
    site_bytes = 0
    listed = 0
    site_text = ""
}
/^PEAK MEMORY CONSUMERS/ { inside = 1; next }
/^(MOST CALLS|MOST TEMPORARY|MEMORY LEAKS|MOST TEMPORARY ALLOCATIONS)/ { flush_site(); inside = 0; next }
!inside { next }
/^[0-9.]+[KMG]?B? peak memory consumed over/ {
    flush_site()
    site_bytes = size($1)
    in_site_header = 1
    next
}
/^[0-9.]+[KMG]?B? consumed over .* calls from:/ {
    flush_sub()
    in_site_header = 0
    sub_bytes = size($1)
    next
}
/^  and [0-9.]+[KMG]?B? from/ { flush_sub(); in_site_header = 0; next }
{
    if (in_site_header) site_text = site_text " " $0
    else sub_text = sub_text " " $0
}
END {
    flush_site()
    for (p in total) if (total[p] >= 1024 * 10) printf "%8.1f %s\n", total[p] / 1048576, p
}
