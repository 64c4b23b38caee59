#!/usr/bin/env bash
# The HLS benchmark: nginx on a loopback port serves HLS that ffmpeg wrote from CBR files
# made once (5 and 20 Mbit/s, 20 also AES-128); our reader (hls_bench ours, the "ffmpeg"
# plug-in) and ffmpeg (hls_bench peer) read the same playlist, one after the other.
#   run-hls-bench.sh <build dir> [seconds] [cells]
# cells: "vod:5 vod:20 vod:20aes live:5 ..." (vod: ENDLIST, read as fast as possible, CPU per
# Mbit; live: ffmpeg -re writes the playlist, paced reading, CPU per stream second).
# Prints one JSON line per reader and cell and a table with the ratios.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
cells=${3:-"vod:5 vod:20 vod:20aes live:5 live:20"}
bench="$build/bench/hls/hls_bench"
export VIREO_PLUGIN_DIR="$build/plugins/vireo"
work=$(mktemp -d /tmp/khbXXXXXX)
nginx_pid=
writer_pid=
cleanup() {
  [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cache=${HLS_BENCH_CACHE:-/tmp/kestrel-hls-bench}
mkdir -p "$cache" "$work/www" "$work/tmp"
make_cbr() {  # rate in Mbit/s
  local f="$cache/cbr$1.ts"
  [ -s "$f" ] || ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi \
    -i "sine=frequency=700" -t 60 -c:v mpeg2video -b:v "$(( $1 * 900 ))k" -minrate "$(( $1 * 900 ))k" \
    -maxrate "$(( $1 * 900 ))k" -bufsize "$(( $1 * 500 ))k" -g 25 -c:a mp2 -muxrate "${1}M" -f mpegts "$f"
  echo "$f"
}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server { listen 127.0.0.1:$port; root $work/www; location / { } } }
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
sleep 0.5
printf '%-10s %12s %12s %8s %12s %12s\n' cell ours_cpu ffmpeg_cpu ratio ours_first ffmpeg_first
for cell in $cells; do
  kind=${cell%%:*}
  form=${cell#*:}
  rate=${form%aes}
  src=$(make_cbr "$rate")
  dir="$work/www/$cell"
  mkdir -p "$dir"
  opts=(-hls_time 2)
  if [ "$form" != "$rate" ]; then
    head -c 16 /dev/urandom > "$dir/k.bin"
    printf 'http://127.0.0.1:%s/%s/k.bin\n%s\n' "$port" "$cell" "$dir/k.bin" > "$work/$kind.keyinfo"
    opts+=(-hls_key_info_file "$work/$kind.keyinfo")
  fi
  if [ "$kind" = vod ]; then
    ffmpeg -nostdin -loglevel error -i "$src" -t "$seconds" -c copy -f hls "${opts[@]}" -hls_playlist_type vod \
      "$dir/index.m3u8"
    limit=$(( seconds * 10 ))
    pace=0
  else
    ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i "$src" -c copy -f hls "${opts[@]}" -hls_list_size 6 \
      -hls_flags delete_segments "$dir/index.m3u8" &
    writer_pid=$!
    sleep 7
    limit=$seconds
    pace=1
  fi
  url="http://127.0.0.1:$port/$cell/index.m3u8"
  ours=$("$bench" ours --url "$url" --seconds "$limit" --pace "$pace")
  peer=$("$bench" peer --url "$url" --seconds "$limit")
  echo "$ours"
  echo "$peer"
  if [ -n "$writer_pid" ]; then kill "$writer_pid"; wait "$writer_pid" 2>/dev/null || true; writer_pid=; fi
  origin=$(cat "$dir"/*.ts | wc -c)
  python3 - "$cell" "$ours" "$peer" "$origin" <<'PY'
import json, sys
cell, o, p, origin = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), int(sys.argv[4])
def per(r):  # CPU per Mbit read
    return r["cpu_s"] / max(r["bytes"] * 8 / 1e6, 1e-9)
ratio = per(o) / max(per(p), 1e-12)
print("%-10s %12.5f %12.5f %8.2f %12.1f %12.1f" % (cell, per(o), per(p), ratio, o["first_ms"], p["first_ms"]))
if o["cc_errors"]:
    print("  continuity errors in ours: %d" % o["cc_errors"])
# ffmpeg re-multiplexes (its own tables); ours passes the origin's segments through.
if cell.startswith("vod") and o["bytes"] != origin:
    print("  ours read %d bytes, the origin's segments hold %d" % (o["bytes"], origin))
    sys.exit(1)
PY
done
