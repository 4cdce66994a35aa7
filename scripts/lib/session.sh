# shellcheck shell=bash
# The surroundings the real program runs in, shared by the end-to-end tests
# (tests/e2e/lib.sh), the soak (scripts/soak.sh) and the benchmarks' scripts
# (bench/), which source this file: what a run needs installed and built,
# the lock on the head-end's fixed ports, an X server (Xvfb), the private
# sound server, the demo head-end, and the program's private folders and
# environment.
#
# Each session_start_* has its session_stop_*; session_stop stops whatever
# was started, the caller calls it from its own clean-up (an EXIT trap).
# A start that fails says why on stderr and returns non-zero.
#
# Nothing started here outlives the calling script, even when it is killed
# without running its clean-up (SIGKILL at a test's time-out): the X server
# and the sound server get a parent-death signal, and the head-end's
# watchdog stops it once its owner, the calling script, has ended. None of
# them inherits descriptor 9, the ports' lock: one left running must not
# hold it.

session_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
session_display=""     # ":<n>" once session_start_x succeeded
session_xvfb_pid=""
session_sound_dir=""
session_headend_state=""
session_env=()         # set by session_program_env

# --- What a run needs ------------------------------------------------------------
# session_require_tools <command>...: fails, naming the first one missing,
# unless every command is installed.
session_require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; return 1; }
    done
}

# session_local_headend_ca <build dir>: the CA file through which that build
# trusts the local head-end; fails unless the build was configured for it.
session_local_headend_ca() {
    local cache="$1/CMakeCache.txt" host ca
    host="$(sed -n 's/^VISTARO_GUIDE_HOST:[A-Z]*=//p' "$cache")"
    ca="$(sed -n 's/^VISTARO_GUIDE_CA_FILE:[A-Z]*=//p' "$cache")"
    if [ "$host" != localhost ] || [ -z "$ca" ]; then
        echo "the build must trust the local head-end (VISTARO_GUIDE_HOST=localhost, VISTARO_GUIDE_CA_FILE): see scripts/build.sh" >&2
        return 1
    fi
    echo "$ca"
}

# --- CPU time per thread -----------------------------------------------------------
# session_cpu_snapshot <pid>: "tid ticks name" for every thread of the process
# (user + system time in clock ticks; spaces in names become "_").
session_cpu_snapshot() {
    local f line name rest fields
    for f in /proc/"$1"/task/*/stat; do
        read -r line <"$f" 2>/dev/null || continue
        name="${line#*(}"
        name="${name%)*}"
        rest="${line##*) }"
        read -r -a fields <<<"$rest"
        echo "${f//[!0-9]/ } $((fields[11] + fields[12])) ${name// /_}"
    done | awk '{ print $2, $3, $4 }'
}

# --- The ports' lock -------------------------------------------------------------
# The head-end's ports (8443, 8090, 8091) are fixed: one user of them at a time
# (another checkout's tests, a soak run, a benchmark). The lock is held on
# descriptor 9 until session_unlock_ports or the end of the script.
session_lock_ports() {
    exec 9>/tmp/vistaro-ports.lock
    if ! flock -n 9; then
        echo "waiting for /tmp/vistaro-ports.lock (another run uses the head-end's ports)" >&2
        flock 9
    fi
}
session_unlock_ports() { exec 9>&-; }

# --- X server ------------------------------------------------------------------------
# session_start_x <log file> <first> <last> [Xvfb options...]: an X server of
# 1280 x 720 on the first free display number of the range, answering within
# 10 s. A number another run takes at the same moment is skipped: the server
# that loses the race ends at once, and only ours holds the number's lock file.
session_start_x() {
    local log="$1" first="$2" last="$3" n deadline
    shift 3
    for n in $(seq "$first" "$last"); do
        if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
        setpriv --pdeathsig TERM Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp "$@" >"$log" 2>&1 9>&- &
        session_xvfb_pid=$!
        deadline=$((SECONDS + 10))
        while kill -0 "$session_xvfb_pid" 2>/dev/null; do
            if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$n-lock")" = "$session_xvfb_pid" ] &&
                xdpyinfo -display ":$n" >/dev/null 2>&1; then
                session_display=":$n"
                return 0
            fi
            if [ $SECONDS -ge $deadline ]; then
                echo "the X server on :$n did not answer within 10 s; see $log" >&2
                session_stop_x
                return 1
            fi
            sleep 0.1
        done
        wait "$session_xvfb_pid" 2>/dev/null || true
        session_xvfb_pid=""
    done
    echo "no free X display number from $first to $last" >&2
    return 1
}
session_stop_x() {
    [ -n "$session_xvfb_pid" ] || return 0
    kill "$session_xvfb_pid" 2>/dev/null || true
    wait "$session_xvfb_pid" 2>/dev/null || true
    session_xvfb_pid=""
    session_display=""
}

# --- Sound server ----------------------------------------------------------------------
# session_start_sound <dir>: the private PulseAudio (tests/support/pulse.sh)
# with its two null sinks, "vistaro_a" (the default) and "vistaro_b";
# exports PULSE_SERVER.
session_start_sound() {
    # shellcheck source=../../tests/support/pulse.sh
    source "$session_repo/tests/support/pulse.sh"
    session_sound_dir="$1"
    pulse_start "$1" 9>&-
}
session_stop_sound() {
    [ -n "$session_sound_dir" ] || return 0
    pulse_stop "$session_sound_dir"
    session_sound_dir=""
}

# --- Head-end -------------------------------------------------------------------------
# session_start_headend <state dir> [headend/start.sh options...]: the demo
# head-end on loopback, owned by the calling script. Its encoders and web
# server outlive this call: they do not get the lock. Once started, the
# caller should hold the ports' lock.
session_start_headend() {
    session_headend_state="$1"
    bash "$session_repo/headend/start.sh" "$@" --owner $$ 9>&-
}
session_stop_headend() {
    [ -n "$session_headend_state" ] || return 0
    bash "$session_repo/headend/stop.sh" "$session_headend_state" >/dev/null 2>&1
    session_headend_state=""
}

# --- The program ---------------------------------------------------------------------
# session_program_env <dir>: the program's own home, data, config and
# runtime folders in <dir>, and session_env, the command prefix that runs it
# on the session's X server (and its sound server, through PULSE_SERVER)
# with them and with its log categories on:
#   "${session_env[@]}" <program>
session_program_env() {
    local dir="$1"
    mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/run"
    chmod 700 "$dir/run" # Qt refuses a runtime folder others can read
    # shellcheck disable=SC2034 # for the sourcing script
    session_env=(env DISPLAY="$session_display" QT_QPA_PLATFORM=xcb HOME="$dir/home"
        XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
        QT_LOGGING_RULES="vistaro.*=true")
}

# session_stop: stops the head-end, the sound server and the X server,
# whichever were started.
session_stop() {
    session_stop_headend
    session_stop_sound
    session_stop_x
}
