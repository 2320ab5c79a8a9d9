#!/usr/bin/env bash
# Soak run (by hand, not in CI): live view at 30 fps with a running recording
# and a shot every 10 s on the capture view with the simulated camera, for 10
# minutes by default. Prints RSS at the start and the end, frames pushed
# against frames in the AVI files, shots released against pictures on disk.
#
#   bench/soak.sh [seconds [shot-interval-seconds]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}
[ -f "$build/build.ninja" ] || "$top/scripts/setup.sh"
cmake --build "$build" --target bench_soak >/dev/null
exec "$build/bin/bench_soak" "${1:-600}" "${2:-10}"
