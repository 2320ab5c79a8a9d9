#!/usr/bin/env bash
# Builds Shutterlane if needed and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set): Shutterlane's window cannot open here."
  echo "Run it from a desktop session, or under a virtual display: xvfb-run -a $0"
  exit 1
fi
echo "==> Starting $build/bin/shutterlane"
exec "$build/bin/shutterlane" "$@"
