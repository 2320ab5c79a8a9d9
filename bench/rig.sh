#!/usr/bin/env bash
# The rig on loopback (by hand, not in CI): a real mosquitto started here, 4
# node processes with 2 simulated cameras each, and the controller.
#   1. a series of N releases of all (default 100, 0.5 s apart): the spread
#      of the 8 cameras' release-call starts per release, p50 / p99 / max;
#   2. the same with the clocks of two nodes shifted by +200 ms and -200 ms
#      (the test-only shift): the measured offsets must take it out;
#   3. a 60-shot series at 1 s with the broker stopped for 10 s in the middle:
#      shots on disk and `rig journal`'s releases (goal 480, no duplicate);
#      then one node killed: `rig journal` lists its releases from the
#      records it left on the broker.
# Beside each: the CPU each process used (two cores carry six processes
# here), and the messages the broker carried, for the estimate of a larger
# rig.
#
#   bench/rig.sh [releases [interval-seconds]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SHUTTERLANE_BUILD_DIR:-$top/build}
releases=${1:-100}
interval=${2:-0.5}
nodes=4
[ -f "$build/build.ninja" ] || "$top/scripts/setup.sh"
cmake --build "$build" --target shutterlane-cli sim_camera_module >/dev/null
cli=$build/bin/shutterlane-cli

work=$(mktemp -d)
broker_pid=
node_pids=()
sub_pid=
cleanup() {
  for pid in "${node_pids[@]}" $sub_pid $broker_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${RIG_BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
while ss -ltn | grep -q ":$port "; do port=$((port + 1)); done
{
  echo "listener $port 127.0.0.1"
  echo "allow_anonymous true"
  # As Debian's mosquitto keeps it: retained messages (the statuses and the
  # nodes' records) outlive a restart of the broker.
  echo "persistence true"
  echo "persistence_location $work/"
  echo "set_tcp_nodelay true"
  echo "log_dest none"
  [ "$(id -u)" -ne 0 ] || echo "user root"
} >"$work/mosquitto.conf"
printf 'CaptureDelayMs=5\nBatteryDrainSeconds=0\nCameras=2\nImageQuality=JPEG basic\nPictureWidth=160\nPictureHeight=120\n' \
  >"$work/sim.conf"
export XDG_CONFIG_HOME=$work/home XDG_DATA_HOME=$work/home SHUTTERLANE_SIM_CONFIG=$work/sim.conf QT_QPA_PLATFORM=offscreen
broker=(--broker "mqtt://127.0.0.1:$port" --rig bench)

start_broker() {
  mosquitto -c "$work/mosquitto.conf" &
  broker_pid=$!
  for _ in $(seq 100); do ss -ltn | grep -q ":$port " && return 0; sleep 0.05; done
  echo "mosquitto did not listen on $port" >&2
  exit 1
}

# calc EXPRESSION: arithmetic on decimals.
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }

# cpu_seconds PID: user + system time so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# start_nodes SHIFT...: one node per shift (ms), each with its own folder
# and journal.
start_nodes() {
  node_pids=()
  local i=0
  for shift in "$@"; do
    i=$((i + 1))
    mkdir -p "$work/shots-$i"
    SHUTTERLANE_TEST_CLOCK_SHIFT_MS=$shift "$cli" node "${broker[@]}" --node "n$i" --folder "$work/shots-$i" \
      --prefix img- --journal "$work/journal-$i.sqlite" >"$work/node-$i.log" 2>&1 &
    node_pids+=($!)
  done
  for i in $(seq "$#"); do
    for _ in $(seq 200); do grep -q "Connected to the broker" "$work/node-$i.log" && break; sleep 0.05; done
  done
  sleep 0.5
}

stop_nodes() {
  for pid in "${node_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${node_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  node_pids=()
}

# percentile P FILE: the P-th percentile (nearest rank) of the numbers in FILE.
percentile() {
  sort -g "$2" | awk -v p="$1" '{ v[NR] = $1 } END { if (NR == 0) { print "none"; exit } r = int((p / 100) * NR + 0.999999); if (r < 1) r = 1; print v[r] }'
}

# series NAME SHIFTS...: the series with nodes of those clock shifts.
series() {
  local name=$1
  shift
  start_nodes "$@"
  mosquitto_sub -h 127.0.0.1 -p "$port" -t 'shutterlane/#' >"$work/messages-$name" 2>/dev/null &
  sub_pid=$!
  local cpu0=() broker0 t0 t1
  for pid in "${node_pids[@]}"; do cpu0+=("$(cpu_seconds "$pid")"); done
  broker0=$(cpu_seconds "$broker_pid")
  t0=$(date +%s.%N)
  "$cli" rig "${broker[@]}" capture --count "$releases" --interval "$interval" >"$work/$name.out" 2>&1 || true
  t1=$(date +%s.%N)
  local wall shares="" i=0
  wall=$(calc "$t1 - $t0")
  for pid in "${node_pids[@]}"; do
    shares+=" $(printf '%.1f' "$(calc "100 * ($(cpu_seconds "$pid") - ${cpu0[$i]}) / $wall")")%"
    i=$((i + 1))
  done
  local broker_cpu
  broker_cpu=$(calc "$(cpu_seconds "$broker_pid") - $broker0")
  kill "$sub_pid" 2>/dev/null || true
  wait "$sub_pid" 2>/dev/null || true
  sub_pid=
  grep -o 'Spread of 8 cameras: [0-9.]*' "$work/$name.out" | awk '{ print $5 }' >"$work/$name.spreads"
  local count released missed messages
  count=$(wc -l <"$work/$name.spreads")
  released=$(grep -c ': released ' "$work/$name.out" || true)
  missed=$(grep -c 'missed the moment' "$work/$name.out" || true)
  messages=$(wc -l <"$work/messages-$name")
  local records record_bytes
  records=$(grep -c '"release":{' "$work/messages-$name" || true)
  record_bytes=$(grep '"release":{' "$work/messages-$name" | awk '{ n += length($0) } END { printf "%.0f", NR ? n / NR : 0 }')
  echo "== $name: $releases releases of all, $interval s apart, node clock shifts: $* ms"
  grep 'clock offset' "$work/$name.out" | sed 's/^/   /' || true
  printf '   spread of the 8 release-call starts over %s releases: p50 %s ms, p99 %s ms, max %s ms (goal p50 <= 2, p99 <= 15)\n' \
    "$count" "$(percentile 50 "$work/$name.spreads")" "$(percentile 99 "$work/$name.spreads")" \
    "$(percentile 100 "$work/$name.spreads")"
  printf '   camera releases reported %s of %s, missed %s\n' "$released" $((releases * nodes * 2)) "$missed"
  printf '   CPU share of each node (of one core, %.1f s):%s; broker %.2f s CPU for %s messages (%.1f us each); load %s\n' \
    "$wall" "$shares" "$broker_cpu" "$messages" "$(calc "1000000 * $broker_cpu / ($messages + 0.000001)")" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '   records handed to the broker: %s (%.1f per camera release), %s bytes each on average\n' \
    "$records" "$(calc "$records / ($releases * $nodes * 2)")" "$record_bytes"
  echo "$messages $broker_cpu $wall" >"$work/$name.load"
  stop_nodes
}

start_broker
echo "mosquitto $(mosquitto -h 2>/dev/null | head -1 | awk '{ print $3 }') on 127.0.0.1:$port; $(nproc) cores"
series synced 0 0 0 0
series shifted 0 200 -200 0

# 3. The broker away for 10 s in a 60-shot series at 1 s, on new folders
# and journals.
rm -rf "$work"/shots-* "$work"/journal-*
start_nodes 0 0 0 0
"$cli" rig "${broker[@]}" capture --count 60 --interval 1 >"$work/outage.out" 2>&1 &
controller=$!
sleep 20
kill "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
sleep 10
start_broker
wait "$controller" || true
# The last pictures may still be on their way.
for _ in $(seq 60); do
  shots=0
  for i in $(seq "$nodes"); do shots=$((shots + $(find "$work/shots-$i" -name 'img-*.jpg' | wc -l))); done
  [ "$shots" -lt $((60 * nodes * 2)) ] || break
  sleep 0.5
done
"$cli" rig "${broker[@]}" journal --json >"$work/journal.json" 2>"$work/journal.err" || true
listed=$(grep -o '"outcome":"released"' "$work/journal.json" | wc -l)
paths=$(grep -o '"path":"[^"]*"' "$work/journal.json" | sort | uniq | wc -l)
allpaths=$(grep -o '"path":"[^"]*"' "$work/journal.json" | wc -l)
echo "== outage: 60 shots at 1 s on $nodes nodes x 2 cameras, broker stopped 10 s from the 20th second"
grep -c 'did not report' "$work/outage.out" | xargs printf '   reports the controller did not get: %s\n'
printf '   pictures on the nodes: %s of %s; rig journal: %s releases, %s files (%s distinct)\n' \
  "$shots" $((60 * nodes * 2)) "$listed" "$allpaths" "$paths"
# A node killed: its releases come from the records it left on the broker.
kill -9 "${node_pids[0]}"
wait "${node_pids[0]}" 2>/dev/null || true
sleep 1
"$cli" rig "${broker[@]}" journal --json >"$work/journal-killed.json" 2>"$work/journal-killed.err" || true
listed=$(grep -o '"outcome":"released"' "$work/journal-killed.json" | wc -l)
recorded=$(grep -o '"recorded":true' "$work/journal-killed.json" | wc -l)
paths=$(grep -o '"path":"[^"]*"' "$work/journal-killed.json" | sort | uniq | wc -l)
printf '   node n1 killed: rig journal lists %s releases (%s of them from n1'"'"'s records on the broker), %s distinct files\n' \
  "$listed" "$recorded" "$paths"
stop_nodes

# The estimate for 16 nodes from the first series' figures: the broker's
# CPU per message, times the messages 16 nodes make per release of all.
read -r messages broker_cpu wall <"$work/synced.load"
per_release=$(calc "$messages / $releases")
per_node=$(calc "($per_release - 1) / $nodes")
echo "== scale: $(printf '%.1f' "$per_release") messages per release of all with $nodes nodes ($(printf '%.2f' "$per_node") per node and release, 1 command)"
for n in 16 64; do
  rate=$(calc "(1 + $n * $per_node) / $interval")
  echo "   $n nodes at one release per $interval s: $(printf '%.0f' "$rate") messages/s, broker about $(printf '%.2f' "$(calc "100 * $rate * $broker_cpu / $messages")")% of one core"
done
