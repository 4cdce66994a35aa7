#!/usr/bin/env bash
# Configures and builds into build/ with this checkout's build settings: the
# guide server is the demo head-end on this machine, trusted through the CA
# that the head-end keeps in .headend/ca.
#   build.sh              everything: the program, the tests, the benchmarks
#   build.sh <target>...  only those targets (and what they need), e.g.
#                         `build.sh vistaro` for the program alone
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVISTARO_GUIDE_HOST=localhost \
    -DVISTARO_GUIDE_CA_FILE="$repo/.headend/ca/ca.pem"
if [ $# -gt 0 ]; then
    cmake --build "$repo/build" -j"$jobs" --target "$@"
else
    cmake --build "$repo/build" -j"$jobs"
fi
