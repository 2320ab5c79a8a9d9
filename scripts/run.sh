#!/usr/bin/env bash
# Builds Shutterlane if needed and starts it. Without a display it runs a
# short demonstration of the main job through the command line front end
# (shutterlane-cli) with the simulated camera instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  echo "==> Starting $build/bin/shutterlane"
  exec "$build/bin/shutterlane" "$@"
fi

echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set): Shutterlane's window cannot open here."
echo "To see the window, run it from a desktop session or under a virtual display: xvfb-run -a $0"
echo
echo "==> Headless demonstration: shutterlane-cli with the simulated camera"
# Everything goes into a temporary folder: the capture folder, the settings
# store (XDG_CONFIG_HOME) and the session journal (XDG_DATA_HOME), so the
# user's own settings and journal are never touched.
demo=$(mktemp -d "${TMPDIR:-/tmp}/shutterlane-demo.XXXXXX")
mkdir -p "$demo/config" "$demo/pictures"
printf 'Name=Simulated D800\nCaptureDelayMs=100\n' > "$demo/simulated-camera.conf"
cli=("$build/bin/shutterlane-cli")
run() {
  echo
  echo "\$ shutterlane-cli $*"
  XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" SHUTTERLANE_SIM_CONFIG="$demo/simulated-camera.conf" "${cli[@]}" "$@"
}

status=0
run list || status=$?
if [ "$status" -eq 0 ]; then
  run capture --count 3 --interval 2 --folder "$demo/pictures" || status=$?
fi
if [ "$status" -eq 0 ]; then
  run record --seconds 3 --folder "$demo/pictures" || status=$?
fi
if [ "$status" -eq 0 ]; then
  run journal || status=$?
fi

echo
if [ "$status" -eq 0 ]; then
  echo "==> Done. The pictures and the live view recording are in $demo/pictures:"
else
  echo "==> The demonstration failed (exit code $status). What it left is in $demo/pictures:"
fi
ls -l "$demo/pictures"
echo "(shutterlane-cli --help lists the commands; remove $demo when you no longer need it)"
exit "$status"
