#!/usr/bin/env bash
# Stops the head-end in <state-dir> once its owner has ended, however it
# ended: a test killed at its time-out runs no clean-up of its own. start.sh
# runs it in a session of its own, so that it outlives the owner's group.
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=lifetime.sh
source "$here/lifetime.sh"
while owner_alive "$1"; do sleep 0.5; done
exec bash "$here/stop.sh" "$1"
