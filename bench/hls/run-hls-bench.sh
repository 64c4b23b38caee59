#!/usr/bin/env bash
# The HLS benchmark: nginx on a loopback port serves HLS that ffmpeg writes from CBR files
# made once (5 and 20 Mbit/s, 20 also AES-128); the HLS input (hls_bench ours) and ffmpeg
# (hls_bench peer) read the same playlist.
#   run-hls-bench.sh <build dir> [seconds] [cells] [rounds]
# cells: "vod:5 vod:20 vod:20aes live:5 live:20 live:20aes".
#   vod:  ENDLIST, `seconds` of stream read as fast as each reader can, one reader after the
#         other (the order alternates between rounds): CPU per Mbit of the origin's segments.
#   live: ffmpeg -re writes the playlist; both readers at the same time for `seconds`, the
#         input paced by DTS: CPU per second of reading. Then 10 starts of each, alternating,
#         at random moments: spawn to first packet, median and p90.
# Prints one JSON line per reader and round, then the table of medians with the ratios
# (ours / ffmpeg). Fails on a continuity error of ours, or when a VOD read of ours does not
# hold the origin's bytes (with AES, the segments' clear bytes).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
cells=${3:-"vod:5 vod:20 vod:20aes live:5 live:20 live:20aes"}
rounds=${4:-3}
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
port=$("$bench" port)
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
results="$work/results.jsonl"
: > "$results"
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
    printf 'http://127.0.0.1:%s/%s/k.bin\n%s\n' "$port" "$cell" "$dir/k.bin" > "$work/$cell.keyinfo"
    opts+=(-hls_key_info_file "$work/$cell.keyinfo")
  fi
  url="http://127.0.0.1:$port/$cell/index.m3u8"
  if [ "$kind" = vod ]; then
    ffmpeg -nostdin -loglevel error -stream_loop -1 -i "$src" -t "$seconds" -c copy -f hls "${opts[@]}" \
      -hls_playlist_type vod "$dir/index.m3u8"
    if [ "$form" = "$rate" ]; then
      origin=$(cat "$dir"/*.ts | wc -c)
    else  # the clear bytes: each segment decrypted with its sequence number as the IV
      key=$(od -An -tx1 "$dir/k.bin" | tr -d ' \n')
      origin=0
      sequence=0
      for segment in $(grep -v '^#' "$dir/index.m3u8"); do
        clear=$(openssl aes-128-cbc -d -K "$key" -iv "$(printf '%032x' "$sequence")" -in "$dir/$segment" | wc -c)
        origin=$(( origin + clear ))
        sequence=$(( sequence + 1 ))
      done
    fi
    for round in $(seq 1 "$rounds"); do
      if [ $(( round % 2 )) = 1 ]; then order="ours peer"; else order="peer ours"; fi
      for who in $order; do
        "$bench" "$who" --url "$url" --seconds $(( seconds * 10 )) --pace 0 \
          --tag "\"cell\": \"$cell\", \"round\": $round, \"origin\": $origin" | tee -a "$results"
      done
    done
  else
    ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i "$src" -c copy -f hls "${opts[@]}" -hls_list_size 6 \
      -hls_flags delete_segments "$dir/index.m3u8" &
    writer_pid=$!
    sleep 7
    for round in $(seq 1 "$rounds"); do
      tag="\"cell\": \"$cell\", \"round\": $round"
      "$bench" ours --url "$url" --seconds "$seconds" --pace 1 --tag "$tag" > "$work/ours.json" &
      ours_pid=$!
      "$bench" peer --url "$url" --seconds "$seconds" --tag "$tag" | tee -a "$results"
      wait "$ours_pid"
      tee -a "$results" < "$work/ours.json"
    done
    "$bench" startup --url "$url" --runs 10 --tag "\"cell\": \"$cell\"" | tee -a "$results"
    kill "$writer_pid"
    wait "$writer_pid" 2>/dev/null || true
    writer_pid=
  fi
done
python3 - "$results" "$rounds" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
failed = False
print("\nmedians of %s rounds (ratio = ours / ffmpeg). ours whole: the process's CPU; running: without loading"
      " the plug-in and making the input (once per unit); path: running less the input's status schedule thread"
      " (the framework's timed waits poll)" % sys.argv[2])
print("%-11s %-11s %9s %9s %9s %9s %7s %7s %7s" % ("cell", "CPU", "ours", "running", "path", "ffmpeg", "whole",
                                                 "running", "path"))
cells = list(dict.fromkeys(r["cell"] for r in rows))
for cell in cells:
    got = [r for r in rows if r["cell"] == cell]
    vod = cell.startswith("vod")
    def cost(r, key="cpu_s"):  # CPU s per Mbit of the origin's segments (vod), per second of reading (live)
        cpu = r["cpu_running_s"] - r["cpu_schedule_s"] if key == "path" else r[key]
        return cpu / (r["origin"] * 8 / 1e6) if vod else cpu / max(r["reading_s"], 1e-9)
    def med(key, reader="ours"):
        return statistics.median(cost(r, key) for r in got if r["reader"] == reader)
    ours, running, path, peer = med("cpu_s"), med("cpu_running_s"), med("path"), med("cpu_s", "ffmpeg")
    print("%-11s %-11s %9.5f %9.5f %9.5f %9.5f %7.2f %7.2f %7.2f" % (
        cell, "s/Mbit" if vod else "s/stream s", ours, running, path, peer, ours / peer, running / peer, path / peer))
    for r in got:
        if r["reader"] != "ours":
            continue
        if r["cc_errors"]:
            print("  %s round %d: %d continuity errors in ours" % (cell, r["round"], r["cc_errors"]))
            failed = True
        # ffmpeg re-multiplexes (its own tables); ours passes the origin's segments through.
        if vod and r["bytes"] != r["origin"]:
            print("  %s round %d: ours read %d bytes, the origin's segments hold %d" % (cell, r["round"], r["bytes"], r["origin"]))
            failed = True
starts = [r for r in rows if r["reader"] == "startup"]
if starts:
    print("\nstart-up, ms (median / p90): spawn to first packet; ours activated: from the input's activation, the"
          " plug-in loaded and the input made, as in a running unit")
    print("%-11s %15s %15s %15s %7s %9s" % ("cell", "ours", "ours activated", "ffmpeg", "ratio", "activated"))
    for r in starts:
        print("%-11s %6.0f / %-6.0f %6.0f / %-6.0f %6.0f / %-6.0f %7.2f %9.2f" % (
            r["cell"], r["ours_median_ms"], r["ours_p90_ms"], r["ours_activation_median_ms"],
            r["ours_activation_p90_ms"], r["ffmpeg_median_ms"], r["ffmpeg_p90_ms"],
            r["ours_median_ms"] / r["ffmpeg_median_ms"], r["ours_activation_median_ms"] / r["ffmpeg_median_ms"]))
sys.exit(1 if failed else 0)
PY
