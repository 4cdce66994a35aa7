# Shell helpers for a private PulseAudio daemon with two null sinks
# ("vistaro_a", "vistaro_b"). Source this file, then:
#   pulse_start DIR   starts the daemon in DIR and exports PULSE_SERVER
#   pulse_stop DIR    stops it
# Works as root: user mode (--system=false) with HOME in DIR, no default
# script (-n), no pid file; pulseaudio only warns about running as root.
# The daemon also ends when the shell that called pulse_start ends without
# calling pulse_stop (killed, say): it gets a parent-death signal.

pulse_start() {
    local dir=$1
    mkdir -p "$dir"
    cat > "$dir/daemon.pa" <<PA
load-module module-null-sink sink_name=vistaro_a sink_properties=device.description=Vistaro_A
load-module module-null-sink sink_name=vistaro_b sink_properties=device.description=Vistaro_B
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
PA
    HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" PULSE_SERVER= \
        setpriv --pdeathsig TERM pulseaudio --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false \
        --disable-shm=yes -n -F "$dir/daemon.pa" > "$dir/daemon.log" 2>&1 &
    echo $! > "$dir/daemon.pid"
    export PULSE_SERVER="unix:$dir/native"
    local i
    for i in $(seq 1 100); do
        pactl info > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "pulseaudio did not start; see $dir/daemon.log" >&2
    return 1
}

pulse_stop() {
    local dir=$1
    [ -f "$dir/daemon.pid" ] || return 0
    kill "$(cat "$dir/daemon.pid")" 2> /dev/null || true
    rm -f "$dir/daemon.pid"
}
