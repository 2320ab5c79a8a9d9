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
  libfreeimage-dev libjpeg-dev libtiff-dev libboost-filesystem-dev libudev-dev
  libgtest-dev libgmock-dev
  # The session journal.
  libsqlite3-dev sqlite3
  xvfb xauth ffmpeg
  clang libclang-rt-14-dev
  libgphoto2-dev
  libexiv2-dev libimage-exiftool-perl
  # Installing and packaging: the icons' PNG sizes, the desktop entry's and
  # the metainfo's validators, the package tools and the packages' checker.
  librsvg2-bin desktop-file-utils appstream file lintian
  # The virtual camera check builds libgphoto2's vusb port driver from its
  # source package (tests/modules/gphoto/vcamera/build-vusb.sh).
  dpkg-dev patch libltdl-dev libexif-dev
  # bench/vcamera.sh compares against the gphoto2 tool on that camera.
  gphoto2
  # The remote: its server (Boost.Beast, OpenSSL for TLS), the QR code of its
  # link, its page in a real browser, openssl for a test certificate.
  libboost-dev libssl-dev openssl libqrencode-dev
  chromium chromium-driver python3-selenium
  # The rig: libmosquitto for nodes and controller, the broker and its
  # password tool for the tests, mosquitto_pub for the tests' stray messages.
  libmosquitto-dev mosquitto mosquitto-clients
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
update=0

# That source package comes through apt-get source, which needs a deb-src
# entry. On Debian 12 one is added for the archive the system already uses.
sources=/etc/apt/sources.list.d/shutterlane-deb-src.sources
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
if [ "$codename" = bookworm ] && ! apt-cache showsrc libgphoto2 2>/dev/null | grep -q '^Package: libgphoto2$'; then
  # shellcheck disable=SC2016
  archive=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null |
            awk '$2 == "bookworm" { print $1; exit }')
  archive=${archive:-http://deb.debian.org/debian/}
  echo "==> Adding a deb-src entry for $archive bookworm ($sources)"
  {
    echo "# Added by Shutterlane's scripts/setup.sh: libgphoto2's source package for"
    echo "# the virtual camera check."
    echo "Types: deb-src"
    echo "URIs: $archive"
    echo "Suites: bookworm bookworm-updates"
    echo "Components: main"
    [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
      echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  } | "${sudo_cmd[@]}" tee "$sources" >/dev/null
  update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$update" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "==> Installing Debian packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "==> All required Debian packages are installed"
fi

echo "==> Configuring in $build ${SHUTTERLANE_CMAKE_ARGS:-}"
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -G Ninja ${SHUTTERLANE_CMAKE_ARGS:-} >/dev/null
echo "==> Building"
cmake --build "$build" -j "$(nproc)"
