# shellcheck shell=bash
# Ties a head-end's lifetime to its owner, the process that started it;
# sourced by start.sh, stop.sh and watchdog.sh.
# The state folder's run/owner holds the owner's process id and start time,
# so that a process that later gets the same id does not count as the owner.
# Every running head-end has a file in the registry naming its state folder:
# a start stops what an owner that has ended left running.

headend_registry=/tmp/vistaro-headends

# process_started <pid>: the process's start time in clock ticks after boot;
# fails when the process is gone or a zombie.
process_started() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    local -a fields
    read -r -a fields <<<"${stat##*) }" # fields from the third (state) on
    [ "${fields[0]}" != Z ] || return 1
    echo "${fields[19]}"
}

# owner_alive <state-dir>: the owner recorded there still runs.
owner_alive() {
    local pid started
    [ -s "$1/run/owner" ] || return 1
    read -r pid started <"$1/run/owner"
    [ "$(process_started "$pid")" = "$started" ]
}

# registry_entry <state-dir>: the head-end's file in the registry.
registry_entry() {
    echo "$headend_registry/$(printf '%s' "$1" | md5sum | cut -c1-16)"
}

# headend_ports_held: the listeners on the head-end's fixed ports, if any.
headend_ports_held() {
    ss -Hltnp '( sport = :8443 or sport = :8090 or sport = :8091 )' 2>/dev/null
}
