#!/usr/bin/env bash
# Side by side on libgphoto2's virtual camera posing as a D800 (the patched
# vcamera that the virtual camera check builds into <build>/vcamera/iolibs):
#
#  1. 20 single shots, each a whole process: shutterlane-cli capture against
#     gphoto2 --capture-image-and-download (goal: at most 1.5x gphoto2's median);
#  2. a headless live view recording of 3 s: the CPU time per recorded frame
#     of shutterlane-cli record against the pipe users write today,
#     gphoto2 --capture-movie --stdout | ffmpeg -f mjpeg -i - -c:v copy
#     (goal: at most 1.0x).
#
#   bench/vcamera.sh [build folder] [shots]
#
# Needs the Debian packages gphoto2 and ffmpeg (scripts/setup.sh installs
# them) and vusb.so (ctest --test-dir <build> -R gphoto_vusb builds it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shots=${2:-20}
iolibs=$build/vcamera/iolibs
cli=$build/bin/shutterlane-cli
[ -f "$iolibs/vusb.so" ] || { echo "no $iolibs/vusb.so: run ctest --test-dir $build -R gphoto_vusb" >&2; exit 1; }
command -v gphoto2 >/dev/null || { echo "gphoto2 is not installed (Debian package gphoto2)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pictures/DCIM/100NIKON" "$work/home" "$work/out"
# What the camera shoots: a JPEG and a raw file of the same name, and the
# frames its live view shows.
ffmpeg -loglevel error -f lavfi -i testsrc=size=1024x768:rate=1 -frames:v 1 -q:v 3 "$work/pictures/shot.jpg"
head -c 12000000 /dev/urandom > "$work/pictures/shot.NEF"
export IOLIBS=$iolibs VCAMERADIR=$work/pictures VCAMERA_MODEL=D800 VCAMERA_USBID=04b0:042a
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
modules=(--no-default-module-dirs --module-dir "$build/bin/gphoto-mod")

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Virtual D800 ($(dpkg-query -W -f='libgphoto2 ${Version}' libgphoto2-6)), a JPEG and a 12 MB raw file per shot"
echo
echo "1. Single shot, whole process, $shots runs each"
ours=() theirs=()
for ((i = 0; i < shots; i++)); do
  rm -rf "$work/out"/*
  t0=$(now_ms)
  "$cli" capture --quiet "${modules[@]}" --folder "$work/out" --overwrite >/dev/null
  ours+=($(( $(now_ms) - t0 )))
  [ "$(ls "$work/out" | wc -l)" -eq 2 ] || { echo "shutterlane-cli stored $(ls "$work/out")" >&2; exit 1; }
  rm -rf "$work/out"/*
  t0=$(now_ms)
  (cd "$work/out" && gphoto2 --quiet --capture-image-and-download --force-overwrite >/dev/null 2>&1)
  theirs+=($(( $(now_ms) - t0 )))
  [ "$(ls "$work/out" | wc -l)" -eq 2 ] || { echo "gphoto2 stored $(ls "$work/out")" >&2; exit 1; }
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
printf '   shutterlane-cli capture               median %6s ms\n' "$m_ours"
printf '   gphoto2 --capture-image-and-download  median %6s ms\n' "$m_theirs"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "   ratio %.2f (goal <= 1.5)\n\n", a / b }'

echo "2. Headless live view recording, 3 s: CPU time (user + system) per recorded frame"
frames_of() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
cpu_of() { awk '{ print $1 + $2 }' "$1"; }
rm -rf "$work/out"/*
/usr/bin/time -o "$work/ours.time" -f '%U %S' \
  "$cli" record --quiet "${modules[@]}" --folder "$work/out" --seconds 3 >/dev/null
ours_avi=$(ls "$work/out"/*.avi)
ours_frames=$(frames_of "$ours_avi")
ours_cpu=$(cpu_of "$work/ours.time")
/usr/bin/time -o "$work/theirs.time" -f '%U %S' bash -c \
  "gphoto2 --quiet --capture-movie=3s --stdout 2>/dev/null | ffmpeg -loglevel error -y -f mjpeg -i - -c:v copy '$work/theirs.avi'"
theirs_frames=$(frames_of "$work/theirs.avi")
theirs_cpu=$(cpu_of "$work/theirs.time")
awk -v cf="$ours_cpu" -v nf="$ours_frames" -v ct="$theirs_cpu" -v nt="$theirs_frames" 'BEGIN {
  a = 1000 * cf / nf; b = 1000 * ct / nt
  printf "   shutterlane-cli record             %5d frames, %.2f s CPU, %.2f ms per frame\n", nf, cf, a
  printf "   gphoto2 --capture-movie | ffmpeg   %5d frames, %.2f s CPU, %.2f ms per frame\n", nt, ct, b
  printf "   ratio %.2f (goal <= 1.0)\n", a / b }'
