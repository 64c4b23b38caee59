#!/usr/bin/env bash
# make-streams.sh <dir>: short transport streams made by ffmpeg for the table tests, each
# with ffprobe's view of its programs and streams (<name>.json). Made once per build: the
# directory keeps a stamp of this script and is remade when the script changes. Without
# ffmpeg the directory stays empty and the tests that need it skip.
set -euo pipefail
dir=$1
source "$(dirname "$0")/stream-cache.sh" "$dir"

video="-f lavfi -i testsrc=size=128x72:rate=10:duration=1"
a48="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1"
a24="-f lavfi -i sine=frequency=330:sample_rate=24000:duration=1"
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
x265="-x265-params log-level=error"

# One program: MPEG-2 video, MPEG-1 Layer II audio, a UTF-8 service name, table version 5.
ff $video $a48 -map 0:v -map 1:a -c:v mpeg2video -g 5 -c:a mp2 \
  -metadata service_name='Café $1' -metadata service_provider='Prov' -tables_version 5 \
  -f mpegts "$dir/single.ts"

# Three programs with chosen PMT and stream PIDs: H.264 + AAC, HEVC + AC-3, MPEG-2 + E-AC-3.
ff $video $a48 -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a \
  -c:v:0 libx264 -c:v:1 libx265 $x265 -c:v:2 mpeg2video -c:a:0 aac -c:a:1 ac3 -c:a:2 eac3 \
  -streamid 0:0x201 -streamid 1:0x202 -streamid 2:0x301 -streamid 3:0x302 -streamid 4:0x401 -streamid 5:0x402 \
  -program title=News:program_num=10:st=0:st=1 \
  -program title=Sport:program_num=20:st=2:st=3 \
  -program title=Movies:program_num=30:st=4:st=5 \
  -mpegts_pmt_start_pid 0x1F0 -metadata:p:0 service_provider='Kestrel Labs' \
  -f mpegts "$dir/three.ts"

# Eight programs of one stream each, DVB signalling of AC-3 and E-AC-3 (system B), MPEG-2
# audio at 24 kHz.
ff $video $a48 $a24 -map 0:v -map 0:v -map 0:v -map 1:a -map 1:a -map 1:a -map 2:a -map 1:a \
  -c:v:0 mpeg2video -c:v:1 libx264 -c:v:2 libx265 $x265 \
  -c:a:0 mp2 -c:a:1 aac -c:a:2 ac3 -c:a:3 mp2 -c:a:4 eac3 \
  -program title=P1:program_num=1:st=0 -program title=P2:program_num=2:st=1 \
  -program title=P3:program_num=3:st=2 -program title=P4:program_num=4:st=3 \
  -program title=P5:program_num=5:st=4 -program title=P6:program_num=6:st=5 \
  -program title=P7:program_num=7:st=6 -program title=P8:program_num=8:st=7 \
  -mpegts_flags system_b -f mpegts "$dir/eight.ts"

# AAC in LATM.
ff $video $a48 -map 0:v -map 1:a -c:v libx264 -c:a aac -mpegts_flags latm -f mpegts "$dir/latm.ts"

for ts in "$dir"/*.ts; do
  ffprobe -v error -show_programs -show_streams -of json "$ts" > "${ts%.ts}.json"
  # Every time stamp of the first video stream's packets, for the PES header parser.
  ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=pts,dts -of csv=p=0 "$ts" |
    grep -v '^$' | cut -d, -f1,2 > "${ts%.ts}.video-times.csv"
done
stream_cache_done
