#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into <build>-fuzz and runs
# each one from its seed corpus in fuzz/corpus/<target>/ (new inputs go to
# <build>-fuzz/corpus/, crashes to <build>-fuzz/artifacts/; the tree is never
# written).
#
#   scripts/fuzz.sh [SECONDS]        each target for SECONDS (default 20)
#   scripts/fuzz.sh --runs N         each target for N executions
#   FUZZ_TARGETS="fuzz_settings ..." only these targets
#
# Prints each target's executions; fails when a target finds a fault.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}
fuzzbuild=$build-fuzz
limit=(-max_total_time="${1:-20}")
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="${2:?--runs needs a number}")
fi
targets=(${FUZZ_TARGETS:-fuzz_liveview_frame fuzz_camera_module fuzz_country_file fuzz_version_file fuzz_iptc_sidecar fuzz_settings fuzz_remote_request})

echo "==> Fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in $fuzzbuild"
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzbuild" -G Ninja -DSHUTTERLANE_FUZZ=ON -DSHUTTERLANE_BENCHMARKS=OFF >/dev/null
cmake --build "$fuzzbuild" -j "$(nproc)" --target fuzzers

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$top/tests/sanitize/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$top/tests/sanitize/lsan.supp:print_suppressions=0"
mkdir -p "$fuzzbuild/artifacts"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$fuzzbuild/corpus/$t"
  log=$fuzzbuild/artifacts/$t.log
  echo "==> $t ${limit[*]}"
  if "$fuzzbuild/bin/$t" "${limit[@]}" -print_final_stats=1 -timeout=60 -rss_limit_mb=3072 -max_len=65536 \
      -artifact_prefix="$fuzzbuild/artifacts/$t-" "$fuzzbuild/corpus/$t" "$top/fuzz/corpus/$t" \
      </dev/null >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    secs=$(sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    echo "    $t: ${runs:-?} executions in ${secs:-?} s, no fault"
  else
    status=1
    echo "    $t: FAULT FOUND, see $log"
    grep -m1 -A30 -E "ERROR: |runtime error|expectation failed|deadly signal" "$log" || tail -40 "$log"
  fi
done
exit $status
