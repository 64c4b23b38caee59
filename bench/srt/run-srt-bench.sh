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
  local relayPid
  start_relay "$L" "$R"
  sleep 0.5
  srt-live-transmit -q -ll error "udp://127.0.0.1:$G" "srt://127.0.0.1:$L?mode=caller&latency=120" &
  local sender=$!; pids+=("$sender")
  sleep 1.5
  measure_cell "$G" "$receiver" "$sender" "$receiver" "$relayPid" "$counter"
}

bench_table
