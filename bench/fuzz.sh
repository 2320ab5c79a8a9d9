#!/usr/bin/env bash
# Runs every fuzz target for at least 1,000,000 executions (or the number
# given) and prints the counts. Takes a while; not part of CI, which runs each
# target for 20 s through ./scripts/test.sh --sanitize.
#
#   bench/fuzz.sh [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec "$top/scripts/fuzz.sh" --runs "${1:-1000000}"
