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
bench=$build/bench/srt/srt_bench
relay=$build/bench/netrelay/netrelay
work=$(mktemp -d /tmp/srtbench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port() { "$bench" port; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# The number after "key": in a one-line JSON file (the n-th when given).
field() { grep -o "\"$2\": [0-9]*" "$1" | sed -n "${3:-1}p" | grep -o '[0-9]*$'; }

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
  local sent missing judged bytes
  sent=$(field "$work/gen.json" sent)
  missing=$(field "$work/count.json" missing)
  judged=$(field "$work/count.json" judged)
  bytes=$(( $(field "$work/relay.json" bytes 1) + $(field "$work/relay.json" bytes 2) ))
  echo "$missing $judged $bytes $((after - before)) $sent"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf "%.2f", a / b }'; }

printf '%-10s %-22s %-22s %-20s %-16s\n' "cell" "residual loss ours/peer" "overhead ours/peer" "cpu ticks ours/peer" "ratios l/o/c"
for cell in $cells; do
  rate=${cell%%:*}; loss=${cell##*:}
  read -r om oj ob oc os <<< "$(run_cell ours "$rate" "$loss")"
  read -r pm pj pb pc ps <<< "$(run_cell peer "$rate" "$loss")"
  ol=$(awk -v m="$om" -v j="$oj" 'BEGIN{printf "%.5f", j ? m / j : 1}')
  pl=$(awk -v m="$pm" -v j="$pj" 'BEGIN{printf "%.5f", j ? m / j : 1}')
  oo=$(awk -v b="$ob" -v s="$os" 'BEGIN{printf "%.3f", s ? b / (s * 188) : 0}')
  po=$(awk -v b="$pb" -v s="$ps" 'BEGIN{printf "%.3f", s ? b / (s * 188) : 0}')
  printf '%-10s %-22s %-22s %-20s %s/%s/%s\n' "${rate}M ${loss}%" "$ol/$pl" "$oo/$po" "$oc/$pc" \
    "$(ratio "$ol" "$pl")" "$(ratio "$oo" "$po")" "$(ratio "$oc" "$pc")"
done
