# Shared by the SRT benchmarks (sourced after build, seconds and cells are set): the work
# folder and its clean-up, free ports, CPU ticks, the JSON fields of the tools, and the
# table of cells, each run by the caller's run_cell for "ours" and "peer", which prints
# "missing judged overheadBytes cpuTicks sent".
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf "%.2f", a / b }'; }

# The cell's figures from the run's files: "missing judged overheadBytes".
cell_figures() {
  local bytes
  bytes=$(( $(field "$work/relay.json" bytes 1) + $(field "$work/relay.json" bytes 2) ))
  echo "$(field "$work/count.json" missing) $(field "$work/count.json" judged) $bytes"
}

# Starts netrelay from port $1 to port $2 with the cell's loss (10 ms each way); its pid
# goes into the caller's relayPid.
start_relay() {
  "$relay" --listen "$1" --to "$2" --loss "$(awk "BEGIN{print $loss/100}")" --delay-ms 10 --seed 1 \
           --json "$work/relay.json" > /dev/null &
  relayPid=$!; pids+=("$relayPid")
}

# Sends the cell's stream from the generator to port G ($1), the CPU of process $2 measured
# meanwhile, then ends the cell's processes (sender, receiver, relay, counter: $3 to $6) and
# prints its figures.
measure_cell() {
  local to=$1 measured=$2 sender=$3 receiver=$4 relayPid=$5 counter=$6
  local before after
  before=$(ticks "$measured")
  "$bench" gen --to "$to" --rate "$((rate * 1000000))" --seconds "$seconds" > "$work/gen.json"
  sleep 2
  after=$(ticks "$measured")
  kill "$sender" "$receiver" 2>/dev/null || true
  kill -INT "$relayPid" 2>/dev/null || true
  wait "$counter" "$relayPid" 2>/dev/null || true
  wait "$sender" "$receiver" 2>/dev/null || true
  echo "$(cell_figures) $((after - before)) $(field "$work/gen.json" sent)"
}

bench_table() {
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
}
