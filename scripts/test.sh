#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   ./scripts/test.sh              the test suite
#   ./scripts/test.sh --sanitize   then also, each in a build folder of its own
#                                  beside the normal one (<build>-asan, -tsan,
#                                  -fuzz): the whole suite under Address- and
#                                  UndefinedBehaviorSanitizer, the threaded
#                                  tests under ThreadSanitizer, and a short run
#                                  of every fuzz target (SHUTTERLANE_FUZZ_SECONDS
#                                  each, 20 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}
sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)
start=$(date +%s)
stamp() { echo "==> [$(( $(date +%s) - start )) s] $*"; }

# A build folder takes about a gigabyte, the sanitizers' about as much again:
# the free space is shown first, so that a full disk is told apart from a
# failing build.
mkdir -p "$build"
stamp "Free disk space beside $build: $(df -h --output=avail "$build" | tail -1 | tr -d ' ')"
"$top/scripts/setup.sh"
stamp "Running the tests"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600)
[ "$sanitize" -eq 1 ] || exit 0

supp=$top/tests/sanitize
# GStreamer scans plugins in this process (its scanner cannot load sanitised
# plugins) into a registry of its own per build folder. That registry is built
# first by gst-inspect, outside the sanitised programs: a test that scanned
# every system plugin itself would register so many GLib quarks that GLib
# replaces its quark table, and the old table is a leak GLib makes on purpose.
export GST_REGISTRY_FORK=no
prepare_registry() { GST_REGISTRY="$1/gst-registry.bin" gst-inspect-1.0 >/dev/null; }
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

# The threaded tests: the live view worker (loop, fetch and decode), recording
# pushes racing the stop, the pulse-end timer, the log writer from several
# threads, the camera control's two-thread tests, the review's reader thread,
# the fault tests, and the session journal's writer thread and the hasher of
# stored files, and the camera set's release threads; the rig's MQTT network
# thread handing messages to the node's and the controller's, in the rig's
# tests that do not time series (ThreadSanitizer slows the release threads
# past a series' moments).
threaded='LogFileTest\.ManyThreads|LiveViewLoopTest\.|LiveViewFetchTest\.Worker|ReviewLoader\.|RecorderTest\.Pushes|RecorderTest\.Destroying|TriggerTest\.|OneShotTimer\.|TwoThreads|WorkerWait|^FaultTest\.|^SeriesFaultTest\.|^FileHasherTest\.|^JournalStoreTest\.|^SessionJournalTest\.|^CameraSetTest\.|^RigMessages\.|^ClockOffset|^RigTest\.(BadMessages|WrongPassword|Config|KilledNodeShowsOffline|CaptureThroughTls|CaptureReaches)'
threaded_targets=(test_app test_capture test_capture_view test_recorder test_camera test_display test_faults test_journal test_session_journal test_camera_set test_rig_messages test_rig)

# 1. Address and undefined behaviour: the whole suite but the browser test
#    (chromium is not ours; the remote's own tests run here).
asan=$build-asan
stamp "AddressSanitizer and UndefinedBehaviorSanitizer build in $asan"
cmake -S "$top" -B "$asan" -G Ninja -DSHUTTERLANE_SANITIZE=ON -DSHUTTERLANE_BENCHMARKS=OFF >/dev/null
cmake --build "$asan" -j "$jobs"
stamp "Running the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
prepare_registry "$asan"
(cd "$asan" && GST_REGISTRY="$asan/gst-registry.bin" \
  ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=0" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900 -LE browser)

# 2. Threads: only the programs that hold the threaded tests are built.
tsan=$build-tsan
stamp "ThreadSanitizer build in $tsan"
cmake -S "$top" -B "$tsan" -G Ninja -DSHUTTERLANE_TSAN=ON -DSHUTTERLANE_BENCHMARKS=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target "${threaded_targets[@]}"
stamp "Running the threaded tests under ThreadSanitizer"
prepare_registry "$tsan"
(cd "$tsan" && GST_REGISTRY="$tsan/gst-registry.bin" \
  TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900 -R "$threaded")

# 3. Fuzzing: every target for a short time from its seed corpus.
"$top/scripts/fuzz.sh" "${SHUTTERLANE_FUZZ_SECONDS:-20}"
stamp "All sanitizer and fuzz runs passed"
