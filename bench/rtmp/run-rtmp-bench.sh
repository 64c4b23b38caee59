#!/usr/bin/env bash
# The RTMP benchmark: nginx's RTMP module on a loopback port relays H.264/AAC files made once
# (CBR at the given rates, 1280x720) that ffmpeg publishes in a loop in real time; our input
# (rtmp_bench ours) and ffmpeg -c copy -f mpegts (rtmp_bench peer) pull the same stream at
# the same time.
#   run-rtmp-bench.sh <build dir> [seconds] [rates in Mbit/s]
# Prints one JSON line per reader and cell and a table: throughput per CPU second (FLV Mbit
# read per user + system second; both read the same live stream, so ours' FLV count serves
# both), the ratio ours/ffmpeg (and without our set-up: loading the plug-ins), the ms to the first packet, whether each kept real time
# (ours: no late, overflowing or clockless unit after the rate lock; ffmpeg: its PCR lags the
# wall clock by less than 1 s), and our output's continuity errors and decoding (ffmpeg
# -v error ... -f null - silent). Fails when our output has continuity errors, does not
# decode cleanly or is empty.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
rates=${3:-"4 12 30"}
bench="$build/bench/rtmp/rtmp_bench"
module=/usr/lib/nginx/modules/ngx_rtmp_module.so
export VIREO_PLUGIN_DIR="$build/plugins/vireo"
if [ ! -r "$module" ] || ! command -v nginx >/dev/null || ! command -v ffmpeg >/dev/null; then
  echo "rtmp bench: skipped, needs nginx, libnginx-mod-rtmp and ffmpeg"
  exit 0
fi
work=$(mktemp -d /tmp/krbXXXXXX)
nginx_pid=
publisher_pid=
cleanup() {
  [ -n "$publisher_pid" ] && kill "$publisher_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cache=${RTMP_BENCH_CACHE:-/tmp/kestrel-rtmp-bench}
mkdir -p "$cache"
make_flv() {  # rate in Mbit/s; FLV made straight from the encoder (its header comes first)
  local f="$cache/cbr$1.flv"
  if [ ! -s "$f" ]; then
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi \
      -i "sine=frequency=700:sample_rate=44100" -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 \
      -b:v "$(( $1 * 950 ))k" -minrate "$(( $1 * 950 ))k" -maxrate "$(( $1 * 950 ))k" -bufsize "$(( $1 * 500 ))k" \
      -x264-params nal-hrd=cbr -c:a aac -b:a 128k -ac 2 -f flv "$f.new"
    mv "$f.new" "$f"
  fi
  echo "$f"
}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/logs"
cat > "$work/nginx.conf" <<CONF
load_module $module;
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/logs/error.log warn;
events { worker_connections 64; }
rtmp { access_log off; server { listen 127.0.0.1:$port; application live { live on; record off; } } }
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" &
nginx_pid=$!
sleep 0.5
status=0
printf '%-6s %10s %10s %6s %9s %9s %9s %8s %8s %5s %7s\n' Mbit/s ours_Mb/cs ffm_Mb/cs ratio run_ratio ours_ms \
  ffm_ms ours_rt ffm_rt cc decode
for rate in $rates; do
  src=$(make_flv "$rate")
  url="rtmp://127.0.0.1:$port/live/c$rate"
  ffmpeg -nostdin -loglevel quiet -re -stream_loop -1 -i "$src" -c copy -f flv "$url" &
  publisher_pid=$!
  sleep 2
  "$bench" ours --url "$url" --seconds "$seconds" --out "$work/ours.ts" > "$work/ours.out" &
  ours_pid=$!
  "$bench" peer --url "$url" --seconds "$seconds" > "$work/peer.out"
  wait "$ours_pid"
  kill "$publisher_pid"; wait "$publisher_pid" 2>/dev/null || true; publisher_pid=
  ours=$(grep '^{' "$work/ours.out" | tail -1)
  peer=$(grep '^{' "$work/peer.out" | tail -1)
  echo "$ours"
  echo "$peer"
  decode=$(ffmpeg -nostdin -v error -i "$work/ours.ts" -f null - 2>&1 | head -5)
  rm -f "$work/ours.ts"
  python3 - "$rate" "$ours" "$peer" "$decode" <<'PY' || status=1
import json, sys
rate, o, p, decode = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
mbit = o["flv_bytes"] * 8 / 1e6
tp_o, tp_p = mbit / max(o["cpu_s"], 1e-9), mbit / max(p["cpu_s"], 1e-9)
run_o = mbit / max(o["cpu_s"] - o["setup_cpu_s"], 1e-9)  # ours without its set-up
rt_o = "no lock" if o["lock_s"] < 0 else ("yes" if o["late"] + o["overflow"] + o["without_clock"] == 0 else "no")
rt_p = "yes" if p["bytes"] and p["pcr_lag_s"] < 1.0 else "no"
print("%-6s %10.1f %10.1f %6.2f %9.2f %9.0f %9.0f %8s %8s %5d %7s" % (rate, tp_o, tp_p, tp_o / max(tp_p, 1e-9),
      run_o / max(tp_p, 1e-9), o["first_ms"], p["first_ms"], rt_o, rt_p, o["cc_errors"], "clean" if not decode else "ERRORS"))
if decode:
    print("  " + decode.replace("\n", "\n  "))
sys.exit(1 if o["cc_errors"] or decode or not o["bytes"] else 0)
PY
done
exit $status
