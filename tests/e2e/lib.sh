# shellcheck shell=bash
# Shared start-up of the end-to-end tests, sourced by them: a work folder,
# the lock on the head-end's fixed ports, an X server (Xvfb), the private
# sound server, the head-end, the real program and the helpers that wait,
# press keys and take screenshots. The X server, the sound server, the
# head-end and the lock come from scripts/lib/session.sh.
#
# The sourcing script sets `app` (the program) and `repo` (this checkout),
# then calls e2e_begin, e2e_start_x and e2e_start_sound; at the end it sets
# passed=1. Its work folder is kept when it fails or when E2E_KEEP=1.
#
# Nothing of a run outlives it, even when it is killed without running its
# clean-up (SIGKILL at a test's time-out): the X server, the sound server,
# the held guide port and the program get a parent-death signal, and the
# head-end stops itself when its owner, this script, has ended.

# shellcheck source=../../scripts/lib/session.sh
source "$repo/scripts/lib/session.sh"

work=""
shots=""
headend_state=""
app_pid=""
app_status=""
hold_pid=""
display=""
passed=0
run_no=0

# e2e_begin <name>: work folder /tmp/<name>.XXXXXX; waits for the ports lock.
e2e_begin() {
    work="$(mktemp -d "/tmp/$1.XXXXXX")"
    shots="$work/shots"
    mkdir -p "$shots"
    headend_state="$work/headend"
    trap e2e_cleanup EXIT
    session_lock_ports
    # A head-end whose owner was killed a moment ago may still be stopping.
    bash "$repo/headend/stop.sh" --orphans
    local deadline=$((SECONDS + 20))
    while [ -n "$(ports_held)" ]; do
        [ $SECONDS -lt $deadline ] ||
            fail "the head-end's ports are in use (a head-end of run.sh? headend/stop.sh stops it): $(ports_held)"
        sleep 0.2
    done
}
ports_held() { ss -Hltnp '( sport = :8443 or sport = :8090 or sport = :8091 )'; }

e2e_cleanup() {
    set +e
    stop_app
    release_guide_port
    stop_accessibility
    session_stop
    if [ "${E2E_KEEP:-0}" = 1 ] || [ "$passed" != 1 ]; then
        echo "screenshots and logs kept in $work"
    else
        rm -rf "$work"
    fi
}

fail() {
    echo "FAIL: $*" >&2
    local f
    for f in "$work"/app-*.log; do
        [ -e "$f" ] && { echo "--- $f (last lines)"; tail -n 30 "$f"; }
    done
    exit 1
}
step() { echo "== [${SECONDS}s] $*"; }

# wait_until <seconds> <what> <command...>: polls the command until it succeeds.
wait_until() {
    local limit="$1" what="$2"
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "timed out after ${limit}s waiting for: $what"
        sleep 0.2
    done
}

less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
greater_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# --- X server and sound server ---------------------------------------------
# e2e_start_x <first> <last>: an X server of 1280 x 720 on the first free
# display number of the range, and the program's own folders in the work
# folder.
e2e_start_x() {
    session_start_x "$work/xvfb.log" "$1" "$2" || fail "the X server did not start"
    display="$session_display"
    session_program_env "$work"
}

# The private PulseAudio with its two null sinks, "vistaro_a" (the default)
# and "vistaro_b".
e2e_start_sound() {
    session_start_sound "$work/pulse" || fail "sound server did not start"
}

# --- Accessibility -------------------------------------------------------------
# e2e_start_accessibility (after e2e_start_x): a private session bus, never
# the user's, with the accessibility bus on it, and the program's
# accessibility bridge always on, so that a11y_tree (accessible_tree.py, which
# says what Qt needs for this) reads the running program's accessibility tree
# from outside. The session bus gets a parent-death signal; the accessibility
# bus's launcher and its registry end with it.
a11y_bus_pid=""
a11y_bus=""
e2e_start_accessibility() {
    mkdir -p "$work/a11y"
    HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
        setpriv --pdeathsig TERM dbus-daemon --session --nofork --nopidfile --print-address=1 \
        >"$work/a11y/address" 2>"$work/a11y/bus.log" 9>&- &
    a11y_bus_pid=$!
    wait_until 10 "the private session bus" test -s "$work/a11y/address"
    a11y_bus="$(head -n 1 "$work/a11y/address")"
    # The first call starts at-spi-bus-launcher, which owns org.a11y.Bus from
    # then on; the program looks for that name once, at its start.
    DBUS_SESSION_BUS_ADDRESS="$a11y_bus" dbus-send --session --print-reply --dest=org.a11y.Bus \
        /org/a11y/bus org.a11y.Bus.GetAddress >"$work/a11y/launcher.log" 2>&1 ||
        fail "the accessibility bus did not start: $(cat "$work/a11y/launcher.log")"
    session_env+=(DBUS_SESSION_BUS_ADDRESS="$a11y_bus" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)
}
stop_accessibility() {
    [ -n "$a11y_bus_pid" ] || return 0
    kill "$a11y_bus_pid" 2>/dev/null || true
    wait "$a11y_bus_pid" 2>/dev/null || true
    a11y_bus_pid=""
}
# a11y_tree [accessible_tree.py options]: the running program's tree.
a11y_tree() {
    DBUS_SESSION_BUS_ADDRESS="$a11y_bus" DISPLAY="$display" \
        /usr/bin/python3 "$repo/tests/e2e/accessible_tree.py" --pid "$app_pid" "$@"
}

# e2e_start_headend <ca dir> <channels> [<live TS channels>]: the demo
# head-end on loopback; as many live TS channels as HLS channels unless told.
e2e_start_headend() {
    session_start_headend "$headend_state" --ca-dir "$1" --channels "$2" --ts-channels "${3:-$2}" ||
        fail "the head-end did not start"
}

# hold_guide_port: a guide server on 127.0.0.1:8443 that takes every
# connection and never answers, not even the TLS handshake, until
# release_guide_port closes them all; then nothing listens there. The
# program stays in its loading state meanwhile, however slow the machine.
hold_guide_port() {
    setpriv --pdeathsig TERM perl -MIO::Socket::INET -e '
        my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1:8443", Listen => 16, ReuseAddr => 1)
            or die "127.0.0.1:8443: $!\n";
        my @held;
        while (my $client = $server->accept) { push @held, $client }' >"$work/hold.log" 2>&1 9>&- &
    hold_pid=$!
    wait_until 10 "the held guide port" guide_port_listens
}
guide_port_listens() { [ -n "$(ss -Hltn 'sport = :8443')" ]; }
release_guide_port() {
    [ -n "$hold_pid" ] || return 0
    kill "$hold_pid" 2>/dev/null || true
    wait "$hold_pid" 2>/dev/null || true
    hold_pid=""
}

# --- The program -------------------------------------------------------------
# Each start logs into app-<n>.log.
start_app() {
    run_no=$((run_no + 1))
    setpriv --pdeathsig KILL "${session_env[@]}" "$app" >"$work/app-$run_no.log" 2>&1 9>&- &
    app_pid=$!
    wait_until 20 "the program's window" window_id
}
stop_app() {
    [ -n "$app_pid" ] || return 0
    # SIGTERM ends the program normally; its exit status tells how.
    kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
    app_status=0
    wait "$app_pid" 2>/dev/null || app_status=$?
    app_pid=""
}
# A normal end: exit status 0 and the goodbye line of the teardown.
stop_app_normally() {
    stop_app
    [ "$app_status" = 0 ] || fail "the program ended with status $app_status"
    grep -qx "vistaro.log: Exit :)" "$work/app-$run_no.log" || fail "no \"Exit :)\" at the end of run $run_no"
}
app_alive() { kill -0 "$app_pid" 2>/dev/null; }
window_id() { DISPLAY="$display" xdotool search --name '^Vistaro$' 2>/dev/null | head -n 1 | grep -q .; }
press() { # keys...
    local wid
    wid="$(DISPLAY="$display" xdotool search --name '^Vistaro$' | head -n 1)"
    DISPLAY="$display" xdotool windowfocus --sync "$wid"
    DISPLAY="$display" xdotool key --delay 100 "$@"
}

# --- Stored settings -------------------------------------------------------------
store_file() { echo "$work/data/Vistaro/preferences.json"; }
stored() { # key -> value, empty when absent
    [ -s "$(store_file)" ] || return 0
    jq -r --arg k "$1" '.. | objects | select(.key? == $k) | .value' "$(store_file)" 2>/dev/null | head -n 1
}
stored_is() { [ "$(stored "$1")" = "$2" ]; }

# --- Screens -----------------------------------------------------------------
shot_no=0
shot="" # the last screenshot
screenshot() { # name
    shot_no=$((shot_no + 1))
    shot="$shots/$(printf '%02d' "$shot_no")-$1.png"
    import -display "$display" -window root "$shot"
}

# Difference (0..1) between the last screenshot and a reference picture,
# both reduced to a coarse grid so that moving details do not count.
difference() {
    convert "$shot" -resize 64x36! "$work/coarse-shot.png"
    convert "$1" -resize 64x36! "$work/coarse-ref.png"
    compare -metric RMSE "$work/coarse-shot.png" "$work/coarse-ref.png" null: 2>&1 |
        sed -n 's/.*(\(.*\)).*/\1/p'
}

# --- Finding things on the screen ------------------------------------------------
# bands <rows|columns> <region WxH+X+Y> <share %> <ImageMagick operators...>:
# the runs of rows (or columns) of the region in the last screenshot in which
# more than share % of the pixels are white once the operators have made the
# region black and white; one "first last" line per run, in screen coordinates.
bands() {
    local axis="$1" region="$2" share="$3" w h x y scale offset
    shift 3
    IFS='x+' read -r w h x y <<<"$region"
    if [ "$axis" = rows ]; then scale="1x$h!" offset=$y; else scale="${w}x1!" offset=$x; fi
    convert "$shot" -crop "$region" +repage -alpha off "$@" -colorspace gray \
        -scale "$scale" -threshold "$share%" -depth 8 gray:- | od -An -v -tu1 -w1 |
        awk -v o="$offset" 'BEGIN { start = -1 }
            $1 > 0 { if (start < 0) start = NR - 1; last = NR - 1; next }
            start >= 0 { print start + o, last + o; start = -1 }
            END { if (start >= 0) print start + o, last + o }'
}
# colour_bands <rows|columns> <region> <share %> <colour>: where the colour
# (within 10 %) is.
colour_bands() { bands "$1" "$2" "$3" -fuzz 10% -fill black +opaque "$4" -fill white -opaque "$4"; }
# white_bands <rows|columns> <region>: where white text is.
white_bands() { bands "$1" "$2" 0 -colorspace gray -threshold 85%; }
# at_least <n>: only the runs of at least n pixels.
at_least() { awk -v n="$1" '$2 - $1 + 1 >= n'; }

# colour_boxes <region> <colour>: "left top right bottom" of each block of the
# colour (buttons, cards, rows of a list), top to bottom: a run of rows at
# least 8 high in which the colour fills more than a tenth of the width.
colour_boxes() {
    local w h x y top bottom left right
    IFS='x+' read -r w h x y <<<"$1"
    colour_bands rows "$1" 10 "$2" | at_least 8 | while read -r top bottom; do
        read -r left right < <(colour_bands columns "${w}x$((bottom - top + 1))+$x+$top" 30 "$2" |
            awk 'NR == 1 { l = $1 } { r = $2 } END { print l, r }')
        echo "$left $top $right $bottom"
    done
}
# The settings pages' lists in the last screenshot, top to bottom: the cards
# of the audio output page (the chosen one blue, the others blue-grey) and
# the rows of the channel order editor (shaded alternately).
device_cards() {
    { colour_boxes 1000x680+260+40 "#607d8b"; colour_boxes 1000x680+260+40 "#2196f3"; } | sort -n -k 2
}
channel_rows() {
    { colour_boxes 1000x680+260+40 "#b3e5fc"; colour_boxes 1000x680+260+40 "#e1f5fe"; } | sort -n -k 2
}
# tap <left top right bottom>: a click in the middle of the box.
tap() {
    DISPLAY="$display" xdotool mousemove $((($1 + $3) / 2)) $((($2 + $4) / 2)) click 1
}
