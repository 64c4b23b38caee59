#!/usr/bin/env bash
# make-large-streams.sh <dir>: streams made by ffmpeg for the table road's run test that go
# past one-packet tables and a few programs, each with ffprobe's programs and streams
# (<name>.json), once per build (stream-cache.sh); without ffmpeg the directory stays empty.
#   many16.ts, many40.ts  16 and 40 programs (MPEG-2 + MPEG-1 audio each): an SDT of
#                         several packets
#   sdt10.ts              10 services whose names run the SDT to 5 packets
#   bigpmt.ts             one program of 60 audio streams with languages: a 4-packet PMT
#   moved.ts              sdt10.ts's tables with every PMT on other PIDs, contents unchanged
#   order.ts              programs 10, 2, 7 in that PAT order
set -euo pipefail
dir=$1
source "$(dirname "$0")/../../../../../platform/vireo/tests/streams/stream-cache.sh" "$dir"
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
video="-f lavfi -i testsrc=size=64x36:rate=25:duration=2"
audio="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2"

# programs <count> <name prefix> <output> [more ffmpeg options]: program n (1..count) of one
# MPEG-2 video and one MPEG-1 audio stream, named "<prefix> n".
programs() {
  local count=$1 prefix=$2 out=$3
  shift 3
  local args=()
  for ((n = 1; n <= count; n++)); do
    args+=(-map 0:v -map 1:a "-program" "title=$prefix $n:program_num=$n:st=$((2 * n - 2)):st=$((2 * n - 1))")
  done
  ff $video $audio "${args[@]}" -c:v mpeg2video -b:v 30k -c:a mp2 -b:a 32k "$@" -f mpegts "$out"
}
programs 16 "Kestrel test service with a long name" "$dir/many16.ts"
programs 40 "Svc" "$dir/many40.ts"  # one SDT section holds 1,021 bytes: shorter names
long="Service name long enough to fill most of a transport packet on its own"
programs 10 "$long" "$dir/sdt10.ts" -mpegts_pmt_start_pid 0x1000
programs 10 "$long" "$dir/moved.ts" -mpegts_pmt_start_pid 0x1100

args=(-map 0:v)
for ((n = 0; n < 60; n++)); do args+=(-map 1:a "-metadata:s:a:$n" "language=l$(printf '%02d' $n)"); done
ff $video $audio "${args[@]}" -c:v mpeg2video -b:v 30k -c:a mp2 -b:a 32k -f mpegts "$dir/bigpmt.ts"

ff $video $audio -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a -c:v mpeg2video -c:a mp2 \
  -program title=Ten:program_num=10:st=0:st=1 -program title=Two:program_num=2:st=2:st=3 \
  -program title=Seven:program_num=7:st=4:st=5 -f mpegts "$dir/order.ts"

for ts in "$dir"/*.ts; do
  ffprobe -v error -show_programs -show_streams -of json "$ts" > "${ts%.ts}.json"
done
stream_cache_done
