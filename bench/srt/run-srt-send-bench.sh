#!/usr/bin/env bash
# run-srt-send-bench.sh <build dir> [seconds per cell] [cells]
# The SRT sending benchmark on loopback: srt_bench's generator sends 1316-byte datagrams to
# a sender, which sends SRT (caller, latency 120 ms) through netrelay (10 ms each way: 20 ms
# RTT; loss both ways from one seed) to srt-live-transmit as listener, which hands the
# packets on as datagrams to the counter. Senders: (a) srtbridge in its "MPEG IP input" mode
# (socket input on eth0, the simulated board's loopback, into the "haivision" SRT output)
# and (b) srt-live-transmit udp://… srt://…. With SRT_SEND_OURS=kestrel, (a) is the SRT output
# as kestreld has it (srt_bench send: the copy receiver on the generator's port, the SRT
# output, the "haivision" output as caller). Per cell: residual loss, wire overhead (relay
# bytes both ways over the payload) and sender CPU (user + system ticks), ours beside the
# peer's and as ratios. Cells: "20:0 20:1 20:5 20:10 200:0" (Mbit/s:loss %) unless given.
set -euo pipefail
build=$1
seconds=${2:-20}
cells=${3:-"20:0 20:1 20:5 20:10 200:0"}
# shellcheck source=srt-bench-lib.sh
source "$(dirname "$0")/srt-bench-lib.sh"
bridge=$build/software/srtbridge/srtbridge

# One sender kind for one cell: prints "missing judged overheadBytes cpuTicks sent".
run_cell() {
  local kind=$1 rate=$2 loss=$3
  local C R L G S
  C=$(port); R=$(port); L=$(port); G=$(port); S=$(port)
  srt-live-transmit -q -ll error "srt://127.0.0.1:$R?mode=listener&latency=120" "udp://127.0.0.1:$C" &
  local receiver=$!; pids+=("$receiver")
  local relayPid
  start_relay "$L" "$R"
  sleep 0.5
  if [ "$kind" = ours ] && [ "${SRT_SEND_OURS:-bridge}" = kestrel ]; then
    "$bench" send --from "$G" --to "$L" --latency 120 --seconds $((seconds + 30)) > "$work/bridge.out" &
  elif [ "$kind" = ours ]; then
    # The output's first configuration on a local address waits 2 s before connecting.
    KESTREL_SIMULATED=1 KESTREL_ROOT="$work" VIREO_PLUGIN_DIR="$build/plugins/vireo" \
      "$bridge" -d "127.0.0.1:$G" -i eth0 -c c -l "127.0.0.1:$S" -r "127.0.0.1:$L" -lat 120 > "$work/bridge.out" &
  else
    srt-live-transmit -q -ll error "udp://127.0.0.1:$G" "srt://127.0.0.1:$L?mode=caller&latency=120" &
  fi
  local sender=$!; pids+=("$sender")
  for _ in $(seq 50); do
    [ "$kind" != ours ] || grep -q "Connection State: Connected\|^Connected" "$work/bridge.out" && break
    sleep 0.2
  done
  sleep 1
  # The counter lives from just before the first packet to just after the last.
  "$bench" count --port "$C" --seconds $((seconds + 3)) --sent 0 > "$work/count.json" &
  local counter=$!; pids+=("$counter")
  sleep 0.2
  measure_cell "$G" "$sender" "$sender" "$receiver" "$relayPid" "$counter"
}

bench_table
