#!/usr/bin/env bash
# Side by side with gphoto2 on libgphoto2's virtual camera posing as a D800
# (the patched vcamera that the virtual camera check builds into
# <build>/vcamera/iolibs), a JPEG and a 12 MB raw file per shot:
#
#  0. the peer's health on this camera: gphoto2 --capture-image-and-download
#     must finish within 0.5 s (the fastest of five runs), or the benchmark
#     stops here and prints no ratio: a peer that waits for announcements the
#     camera never makes proves nothing;
#  1. single shots, each a whole process, interleaved: shutterlane-cli capture
#     against gphoto2 --capture-image-and-download (goal: at most 1.5x
#     gphoto2's median, aim 1.0x), with each program's time inside
#     libgphoto2's calls and beyond them;
#  2. inside one running process: capture --count 10 --interval 2 against
#     gphoto2 --capture-image-and-download -F 10 -I 2, from the release call
#     to each shot's files on disk (goal: the camera's announcement delay,
#     120 ms here, + 20 ms, median), raw + JPEG and a JPEG alone;
#  3. headless live view recordings of 10 s: the CPU time per recorded frame
#     of shutterlane-cli record (median of 3) against the pipe users write today,
#     gphoto2 --capture-movie --stdout | ffmpeg -f mjpeg -i - -c:v copy
#     (goal: at most 1.0x);
#  4. the idle connected camera (no live view, no series): the capture
#     session's CPU time over 10 s against gphoto2 --wait-event=10s (goal:
#     below 1% of one core).
#
#   bench/vcamera.sh [build folder] [runs]     everything (runs: at least 11)
#   bench/vcamera.sh [build folder] --check    the health check alone
#
# Needs the Debian packages gphoto2 and ffmpeg (scripts/setup.sh installs
# them), vusb.so (ctest --test-dir <build> -R gphoto_vusb builds it) and the
# build's bench targets (bin/libgpcallclock.so, bin/bench_idle_camera). The
# variables VCAMERA_* of the environment reach the camera (VCAMERA_ANNOUNCE=0
# makes one that announces no release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
check_only=0
runs=11
case "${2:-}" in
  --check) check_only=1 ;;
  "") ;;
  *) runs=$2 ;;
esac
[ "$runs" -ge 11 ] || { echo "at least 11 runs each" >&2; exit 2; }
iolibs=$build/vcamera/iolibs
cli=$build/bin/shutterlane-cli
clock=$build/bin/libgpcallclock.so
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
inside_ms() { awk '$1 == "total" { print int($2 + 0.5) }' "$1"; }

# One gphoto2 shot into $work/out, at most 2 s; prints its milliseconds, or
# fails when it was ended or did not store both files.
gphoto2_shot() {
  rm -rf "$work/out"/*
  local t0 status=0
  t0=$(now_ms)
  (cd "$work/out" && timeout -k 1 2 env GP_CALL_CLOCK="${1:-}" LD_PRELOAD="${1:+$clock}" \
    gphoto2 --quiet --capture-image-and-download --force-overwrite >/dev/null 2>&1) || status=$?
  local ms=$(( $(now_ms) - t0 ))
  echo "$ms"
  [ "$status" -eq 0 ] && [ "$(ls "$work/out" | wc -l)" -eq 2 ]
}

echo "Virtual D800 ($(dpkg-query -W -f='libgphoto2 ${Version}' libgphoto2-6), $(gphoto2 --version | head -n 1)), a JPEG and a 12 MB raw file per shot"
echo
echo "0. The peer's health on this camera: gphoto2 --capture-image-and-download, 5 runs"
fastest=
for i in 1 2 3 4 5; do
  if ! ms=$(gphoto2_shot); then
    echo "   run $i: ended after $ms ms without both files"
    echo "   gphoto2 is not healthy on this camera: no ratio is printed" >&2
    exit 1
  fi
  echo "   run $i: $ms ms"
  if [ -z "$fastest" ] || [ "$ms" -lt "$fastest" ]; then fastest=$ms; fi
done
if [ "$fastest" -gt 500 ]; then
  echo "   gphoto2 is not healthy on this camera: its fastest run took $fastest ms (limit 500): no ratio is printed" >&2
  exit 1
fi
echo "   healthy: fastest $fastest ms (limit 500)"
[ "$check_only" -eq 1 ] && exit 0
[ -f "$clock" ] || { echo "no $clock: build the target gpcallclock" >&2; exit 1; }
echo

echo "1. Single shot, whole process, $runs runs each, interleaved"
ours=() theirs=() ours_in=() theirs_in=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out"/* "$work/clock"
  t0=$(now_ms)
  GP_CALL_CLOCK=$work/clock LD_PRELOAD=$clock \
    "$cli" capture --quiet "${modules[@]}" --folder "$work/out" --overwrite >/dev/null
  ours+=($(( $(now_ms) - t0 )))
  ours_in+=($(inside_ms "$work/clock"))
  [ "$(ls "$work/out" | wc -l)" -eq 2 ] || { echo "shutterlane-cli stored $(ls "$work/out")" >&2; exit 1; }
  rm -f "$work/clock"
  ms=$(gphoto2_shot "$work/clock") || { echo "gphoto2 failed a shot after $ms ms" >&2; exit 1; }
  theirs+=("$ms")
  theirs_in+=($(inside_ms "$work/clock"))
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
m_ours_in=$(printf '%s\n' "${ours_in[@]}" | median)
m_theirs_in=$(printf '%s\n' "${theirs_in[@]}" | median)
printf '                                         median  inside libgphoto2  beyond it\n'
printf '   shutterlane-cli capture               %6s ms  %6s ms          %6s ms\n' "$m_ours" "$m_ours_in" \
  "$(awk -v a="$m_ours" -v b="$m_ours_in" 'BEGIN { print a - b }')"
printf '   gphoto2 --capture-image-and-download  %6s ms  %6s ms          %6s ms\n' "$m_theirs" "$m_theirs_in" \
  "$(awk -v a="$m_theirs" -v b="$m_theirs_in" 'BEGIN { print a - b }')"
echo "   runs (ms): ours ${ours[*]}; gphoto2 ${theirs[*]}"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "   ratio %.2f (goal <= 1.5, aim <= 1.0)\n\n", a / b }'

echo "2. Inside one process: 10 shots 2 s apart, release call to the shot's files on disk"
# From each release call to the names its files took before the next one, and
# the time spent reading the files through libgphoto2 in between.
release_to_file() {
  awk '$1 == "call" && ($2 == "gp_camera_trigger_capture" || $2 == "gp_camera_capture") { n++; r[n] = $3; next }
       $1 == "call" && n > 0 && ($2 == "gp_camera_file_read" || $2 == "gp_camera_file_get") { reads[n] += $4; next }
       $1 == "name" && n > 0 { if (!(n in first)) first[n] = $3; last[n] = $3 }
       END { for (i = 1; i <= n; i++) if (i in first) printf "%.1f %.1f %.1f %.1f\n", (first[i] - r[i]) * 1000, (last[i] - r[i]) * 1000, reads[i], (last[i] - r[i]) * 1000 - 120 - reads[i] }' "$1"
}
# $1: the picture folder the camera shoots from.
series() {
  rm -rf "$work/out"/* "$work/clock"
  VCAMERADIR=$1 GP_CALL_CLOCK=$work/clock LD_PRELOAD=$clock \
    "$cli" capture --quiet "${modules[@]}" --folder "$work/out" --overwrite --count 10 --interval 2 >/dev/null
  release_to_file "$work/clock" > "$work/ours.series"
  rm -rf "$work/out"/* "$work/clock"
  (cd "$work/out" && VCAMERADIR=$1 GP_CALL_CLOCK=$work/clock LD_PRELOAD=$clock \
    gphoto2 --quiet --capture-image-and-download --force-overwrite -F 10 -I 2 >/dev/null 2>&1)
  release_to_file "$work/clock" > "$work/theirs.series"
  for who in ours theirs; do
    [ "$(wc -l < "$work/$who.series")" -eq 10 ] || { echo "$who: $(wc -l < "$work/$who.series") of 10 shots timed" >&2; exit 1; }
  done
  col() { cut -d' ' -f"$1" "$work/$2.series" | median; }
  printf '                                             first file   all files    reading them in libgphoto2 (median)\n'
  printf '   shutterlane-cli capture --count 10       %7.1f ms   %7.1f ms   %7.1f ms\n' "$(col 1 ours)" "$(col 2 ours)" "$(col 3 ours)"
  printf '   gphoto2 --capture-image-and-download -F  %7.1f ms   %7.1f ms   %7.1f ms\n' "$(col 1 theirs)" "$(col 2 theirs)" "$(col 3 theirs)"
  awk -v l="$(col 2 ours)" -v r="$(col 3 ours)" -v o="$(col 4 ours)" 'BEGIN {
    printf "   the camera announces a shot complete 120 ms after its release: all files %+.1f ms beyond it (goal <= +20);\n", l - 120
    printf "   beyond the announcement and the %.1f ms of reading them through libgphoto2: %+.1f ms\n\n", r, o }'
}
echo "   a JPEG and a 12 MB raw file per shot:"
series "$work/pictures"
echo "   a JPEG alone per shot:"
mkdir -p "$work/jpeg/DCIM/100NIKON"
cp "$work/pictures/shot.jpg" "$work/jpeg/"
series "$work/jpeg"

echo "3. Headless live view recording, 10 s, 3 runs each, interleaved: CPU time (user + system) per recorded frame"
frames_of() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
per_frame() { awk -v f="$2" '{ printf "%.3f\n", 1000 * ($1 + $2) / f }' "$1"; }
# GStreamer's registry of this run's fresh home is built first, as a user's
# desktop has it: its first scan of every system plugin is no recording's.
gst-inspect-1.0 >/dev/null 2>&1 || true
ours=() theirs=() ours_frames=() theirs_frames=()
for i in 1 2 3; do
  rm -rf "$work/out"/*
  /usr/bin/time -o "$work/ours.time" -f '%U %S' \
    "$cli" record --quiet "${modules[@]}" --folder "$work/out" --seconds 10 >/dev/null
  frames=$(frames_of "$(ls "$work/out"/*.avi)")
  ours_frames+=("$frames")
  ours+=($(per_frame "$work/ours.time" "$frames"))
  /usr/bin/time -o "$work/theirs.time" -f '%U %S' bash -c \
    "gphoto2 --quiet --capture-movie=10s --stdout 2>/dev/null | ffmpeg -loglevel error -y -f mjpeg -i - -c:v copy '$work/theirs.avi'"
  frames=$(frames_of "$work/theirs.avi")
  theirs_frames+=("$frames")
  theirs+=($(per_frame "$work/theirs.time" "$frames"))
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
printf '   shutterlane-cli record             median %.2f ms per frame (runs: %s ms; %s frames)\n' "$m_ours" "${ours[*]}" "${ours_frames[*]}"
printf '   gphoto2 --capture-movie | ffmpeg   median %.2f ms per frame (runs: %s ms; %s frames)\n' "$m_theirs" "${theirs[*]}" "${theirs_frames[*]}"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "   ratio %.2f (goal <= 1.0)\n\n", a / b }'

echo "4. Idle connected camera, 10 s: CPU time (user + system) as a share of one core"
"$build/bin/bench_idle_camera" "$build/bin/gphoto-mod" 10 | sed 's/^/   capture session: /'
/usr/bin/time -o "$work/idle.time" -f '%U %S' gphoto2 --quiet --wait-event=10s >/dev/null 2>&1
awk '{ c = $1 + $2; printf "   gphoto2 --wait-event=10s: %.3f s CPU, %.2f%% of one core (its start included)\n", c, 10 * c }' "$work/idle.time"
echo "   goal: below 1% of one core"
