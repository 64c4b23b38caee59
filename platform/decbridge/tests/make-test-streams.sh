#!/usr/bin/env bash
# Makes the short transport streams the A/V library layer's tests read, with ffprobe's
# account of each (<name>.json), into the directory given. Made once per build: a stamp
# holding this script's checksum keeps them until the script changes. Without ffmpeg it
# makes nothing and the tests that need the streams skip.
set -euo pipefail
out=${1:?usage: make-test-streams.sh <directory>}
stamp="$out/.stamp"
sum=$(sha256sum "$0" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then
  exit 0
fi
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "ffmpeg or ffprobe missing: no test streams" >&2
  exit 0
fi
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
tone="sine=frequency=440:sample_rate=48000"

ff -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "$tone" -t 2 -map 0 -map 1 \
   -c:v mpeg2video -b:v 4M -flags +ilme+ildct -top 1 -aspect 4:3 -c:a mp2 -b:a 192k \
   -f mpegts "$work/mpeg2_576i.ts"
ff -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "$tone" -t 2 -map 0 -map 1 \
   -c:v mpeg2video -b:v 8M -flags +ilme+ildct -top 1 -aspect 16:9 -c:a ac3 -ac 6 -b:a 384k \
   -f mpegts "$work/mpeg2_1080i.ts"
ff -f lavfi -i testsrc2=size=1280x720:rate=50 -f lavfi -i "$tone" -t 2 -map 0 -map 1 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
   -f mpegts "$work/h264_720p.ts"
# Interlaced H.264 with anamorphic pixels (1440 x 1080, 4:3 samples: 16:9), AAC in LATM.
ff -f lavfi -i testsrc2=size=1440x1080:rate=25 -f lavfi -i "$tone" -t 1 -map 0 -map 1 \
   -vf setsar=4/3 -c:v libx264 -preset ultrafast -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p \
   -c:a aac -ac 2 -b:a 96k -mpegts_flags latm -f mpegts "$work/h264_1080i.ts"
# 10 bits where the encoder offers it.
pix=yuv420p
if ffmpeg -hide_banner -h encoder=libx265 2>/dev/null | grep -q yuv420p10le; then pix=yuv420p10le; fi
ff -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "$tone" -t 1 -map 0 -map 1 \
   -c:v libx265 -preset ultrafast -pix_fmt "$pix" -x265-params log-level=error -c:a eac3 -b:a 192k \
   -f mpegts "$work/hevc_1080p.ts"
# Nine programs of one small picture each; the first has a name longer than a record holds.
inputs=(); programs=()
for i in 1 2 3 4 5 6 7 8 9; do
  inputs+=(-f lavfi -i testsrc2=size=64x64:rate=25)
  name="Channel_$i"
  [[ $i == 1 ]] && name="Channel_1_with_a_service_name_much_longer_than_the_sixty_four_byte_field"
  programs+=(-map $((i - 1)) -program "program_num=$i:title=$name:st=$((i - 1))")
done
ff "${inputs[@]}" -t 1 "${programs[@]}" -c:v mpeg2video -b:v 200k -f mpegts "$work/programs9.ts"

for ts in "$work"/*.ts; do
  ffprobe -v error -show_programs -show_streams -count_packets -of json "$ts" > "${ts%.ts}.json"
done
echo "$sum" > "$work/.stamp"
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
