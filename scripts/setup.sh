#!/usr/bin/env bash
# Installs the Debian packages Shutterlane needs (only those missing), then
# configures and builds it into build/ (or $SHUTTERLANE_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libfreeimage-dev libboost-filesystem-dev libudev-dev
  libgtest-dev libgmock-dev
  xvfb xauth ffmpeg
  clang libclang-rt-14-dev
  libgphoto2-dev
  libexiv2-dev libimage-exiftool-perl
  librsvg2-bin desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "==> Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "==> All required Debian packages are installed"
fi

echo "==> Configuring in $build ${SHUTTERLANE_CMAKE_ARGS:-}"
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -G Ninja ${SHUTTERLANE_CMAKE_ARGS:-} >/dev/null
echo "==> Building"
cmake --build "$build" -j "$(nproc)"
