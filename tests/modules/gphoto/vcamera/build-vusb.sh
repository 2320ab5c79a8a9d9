#!/usr/bin/env bash
# Builds libgphoto2's virtual USB camera (the port driver vusb.so) with the
# project's patch, from Debian's source package of the installed libgphoto2:
#
#   build-vusb.sh OUT      ->  OUT/iolibs/vusb.so
#
# libgphoto2 loads it instead of its own port drivers when IOLIBS names
# OUT/iolibs. Built once: a later run with the same patch and the same
# libgphoto2 does nothing. Needs a deb-src entry and the build packages that
# scripts/setup.sh installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build-vusb.sh OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
patch=$here/vcamera.patch

version=$(dpkg-query -W -f='${source:Version}' libgphoto2-dev)
key="$version $(sha256sum "$patch" | cut -d' ' -f1)"
stamp=$out/vusb.stamp
if [ -f "$out/iolibs/vusb.so" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  echo "vusb.so is up to date in $out/iolibs (libgphoto2 $version)"
  exit 0
fi

log=$out/build.log
: > "$log"
fail() {
  echo "build-vusb.sh: $1 (last lines of $log):" >&2
  tail -n 30 "$log" >&2
  exit 1
}

src=$out/src
rm -rf "$src" "$stamp" "$out/iolibs"
mkdir -p "$src"
echo "==> apt-get source libgphoto2=$version"
# The installed version's source; a machine whose archive has moved on since
# gets the archive's (the port driver's interface is the same in a release).
(cd "$src" && { apt-get source -q "libgphoto2=$version" || apt-get source -q libgphoto2; }) >>"$log" 2>&1 ||
  fail "could not get libgphoto2's source package (is there a deb-src entry? scripts/setup.sh adds it)"
top=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'libgphoto2-*' | head -n 1)
[ -n "$top" ] || fail "the source package unpacked no libgphoto2 folder"

echo "==> Applying $(basename "$patch")"
(cd "$top" && patch -p1 --forward < "$patch") >>"$log" 2>&1 || fail "the patch does not apply"

echo "==> Building the port library and vusb.so (about a minute)"
jobs=$(nproc 2>/dev/null || echo 2)
(
  cd "$top/libgphoto2_port" &&
    ./configure --enable-vusb --disable-nls --disable-dependency-tracking --quiet &&
    make -j "$jobs" -C libgphoto2_port libgphoto2_port.la &&
    make -j "$jobs" vusb.la
) >>"$log" 2>&1 || fail "building vusb.so failed"

mkdir -p "$out/iolibs"
cp "$top/libgphoto2_port/.libs/vusb.so" "$out/iolibs/vusb.so"
echo "$key" > "$stamp"
echo "vusb.so built into $out/iolibs (libgphoto2 $version)"
