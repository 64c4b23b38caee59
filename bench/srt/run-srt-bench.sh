#!/usr/bin/env bash
# run-srt-bench.sh <build dir> [seconds per cell] [cells]
# The SRT loss benchmark on loopback: srt-live-transmit sends (caller, latency 120 ms) through
# netrelay (10 ms each way: 20 ms RTT; loss both ways from one seed) to (a) our SRT input
# (srt_bench receive) and (b) srt-live-transmit as listener; both hand the packets on as
# 1316-byte datagrams to a counter. Per cell: residual loss, wire overhead (relay bytes both
# ways over the payload) and receiver CPU (user + system ticks), ours beside the peer's and as
# ratios. Cells: "20:0 20:1 20:5 20:10 200:0" (Mbit/s:loss %) unless given.
set -euo pipefail
build=$1
seconds=${2:-20}
cells=${3:-"20:0 20:1 20:5 20:10 200:0"}
# shellcheck source=srt-bench-lib.sh
source "$(dirname "$0")/srt-bench-lib.sh"

# One receiver kind for one cell: prints "missing judged overheadBytes cpuTicks".
run_cell() {
  local kind=$1 rate=$2 loss=$3
  local C R L G
  C=$(port); R=$(port); L=$(port); G=$(port)
  "$bench" count --port "$C" --seconds $((seconds + 8)) --sent 0 > "$work/count.json" &
  local counter=$!; pids+=("$counter")
  if [ "$kind" = ours ]; then
    "$bench" receive --port "$R" --to "$C" --latency 120 --seconds $((seconds + 60)) > /dev/null &
  else
    srt-live-transmit -q -ll error "srt://127.0.0.1:$R?mode=listener&latency=120" "udp://127.0.0.1:$C" &
  fi
  local receiver=$!; pids+=("$receiver")
  "$relay" --listen "$L" --to "$R" --loss "$(awk "BEGIN{print $loss/100}")" --delay-ms 10 --seed 1 \
           --json "$work/relay.json" > /dev/null &
  local relayPid=$!; pids+=("$relayPid")
  sleep 0.5
  srt-live-transmit -q -ll error "udp://127.0.0.1:$G" "srt://127.0.0.1:$L?mode=caller&latency=120" &
  local sender=$!; pids+=("$sender")
  sleep 1.5
  local before; before=$(ticks "$receiver")
  "$bench" gen --to "$G" --rate "$((rate * 1000000))" --seconds "$seconds" > "$work/gen.json"
  sleep 2
  local after; after=$(ticks "$receiver")
  kill "$sender" "$receiver" 2>/dev/null || true
  kill -INT "$relayPid" 2>/dev/null || true
  wait "$counter" "$relayPid" 2>/dev/null || true
  wait "$sender" "$receiver" 2>/dev/null || true
  echo "$(cell_figures) $((after - before)) $(field "$work/gen.json" sent)"
}

bench_table
