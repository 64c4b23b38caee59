#!/usr/bin/env bash
# make-run-streams.sh <dir>: short streams made by ffmpeg for the table road's run test, each
# with ffprobe's programs and streams (<name>.json), once per build (stream-cache.sh of the
# media layer's test streams); without ffmpeg the directory stays empty and the test skips.
#   first.ts   programs 1, 2, 3 (PMT PIDs 0x1000-0x1002), tables version 1
#   other.ts   programs 11, 12 on other PMT and stream PIDs: a PAT change
#   again.ts   first.ts's programs and PIDs with tables version 6
set -euo pipefail
dir=$1
source "$(dirname "$0")/../../../../../platform/vireo/tests/streams/stream-cache.sh" "$dir"
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
video="-f lavfi -i testsrc=size=96x54:rate=25:duration=3"
audio="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3"

three() {  # <version> <output>
  ff $video $audio -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a \
    -c:v:0 libx264 -c:v:1 mpeg2video -c:v:2 mpeg2video -c:a:0 aac -c:a:1 mp2 -c:a:2 ac3 \
    -program title=One:program_num=1:st=0:st=1 -program title=Two:program_num=2:st=2:st=3 \
    -program title=Three:program_num=3:st=4:st=5 \
    -mpegts_transport_stream_id 0x51 -tables_version "$1" -f mpegts "$2"
}
three 1 "$dir/first.ts"
three 6 "$dir/again.ts"
ff $video $audio -map 0:v -map 1:a -map 0:v -map 1:a \
  -c:v:0 mpeg2video -c:v:1 libx264 -c:a:0 mp2 -c:a:1 aac \
  -streamid 0:0x301 -streamid 1:0x302 -streamid 2:0x401 -streamid 3:0x402 \
  -program title=Eleven:program_num=11:st=0:st=1 -program title=Twelve:program_num=12:st=2:st=3 \
  -mpegts_pmt_start_pid 0x1A0 -mpegts_transport_stream_id 0x52 -tables_version 2 -f mpegts "$dir/other.ts"

for ts in "$dir"/*.ts; do
  ffprobe -v error -show_programs -show_streams -of json "$ts" > "${ts%.ts}.json"
done
stream_cache_done
